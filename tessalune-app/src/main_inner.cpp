/*
 * Builds the application context from compiled-in values: identity, development address, bundle
 * icons, updater plugin settings, package identity and the command authority. Every compiled-in
 * text that has to parse goes through must, which calls base::fault with the reason instead of
 * handing back an error.
 */
#include <base/fault.hpp>
#include <fmt/format.h>

#include "app/context.hpp"
#include "app/program_grants.hpp"
#include "app_build_settings.hpp"

namespace app::main {
namespace {

constexpr std::string_view name_text = "Quorvane Tessalune";
constexpr std::string_view version_text = "0.1.2";

template <class T>
T must(std::expected<T, std::string> value, std::string_view what) {
  if (!value)
    base::fault(fmt::format("the compiled-in {} does not parse: {}", what, value.error()));
  return std::move(*value);
}

void set_identity(ContextConfig& c) {
  c.product_name = name_text;
  c.version = version_text;
  c.identifier = "co.quorvane.tessalune";
}

void set_build_and_bundle(ContextConfig& c) {
  c.build.dev_url = must(Url::parse("http://localhost:5190/"), "development address");
  c.build.frontend_dist = "staged";
  c.bundle.icons = {"icons/icon.icns", "icons/icon.ico", "icons/icon.png"};
}

void set_plugins(ContextConfig& c) {
  // An ordered object keeps the keys in insertion order, endpoints before pubkey.
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  updater["endpoints"] =
      nlohmann::ordered_json::array({std::string(build_settings::updater_endpoint)});
  updater["pubkey"] = std::string(build_settings::updater_pubkey);
  c.plugins.emplace("updater", std::move(updater));
}

PackageIdentity package_identity() {
  return {std::string(name_text), must(SemVer::parse(version_text), "version"), "", "",
          "tessalune-app"};
}

std::shared_ptr<const GrantAuthority> command_authority() {
  auto manifests = program_manifests();
  // The manifests are built once and used twice: here to resolve the capability, then given to the
  // authority together with the table.
  auto grants = must(resolve_capability(manifests, program_capability()), "command grants");
  return std::make_shared<GrantAuthority>(std::move(manifests), std::move(grants));
}

}  // namespace

ApplicationContext inner(EmbeddedAssetTable assets) {
  ApplicationContext context;
  set_identity(context.config);
  set_build_and_bundle(context.config);
  set_plugins(context.config);
  // The context owns the table through a pointer to const, so nothing after start-up can change
  // the assets.
  context.assets = std::make_unique<const EmbeddedAssetTable>(std::move(assets));
  context.default_window_icon = compiled_window_icon();
  context.package = package_identity();
  context.authority = command_authority();
  return context;
}

std::string_view product_name() { return name_text; }
std::string_view product_version() { return version_text; }

}  // namespace app::main
