/*
 * Checks the application context built from the compiled asset table. The tests cover the
 * configuration values, the updater plugin setting and its embedded public key, the package
 * identity, the default window icon, and the fact that the context owns the asset table and the
 * authority. One context is built on first use and shared by every test. Base64 decoding goes
 * through libsodium, which is initialised before the key test decodes.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <set>

#include "app/context.hpp"

namespace {

// The function-local static builds the context on the first call and returns that same object to
// every later test.
const app::ApplicationContext& context() {
  static const app::ApplicationContext built = app::main::inner(app::compiled_asset_table());
  return built;
}

std::optional<std::string> base64_decode(const std::string& text) {
  // Base64 text never decodes to more bytes than it has characters, so this size bounds the
  // output; the string is cut to the decoded length afterwards.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  // Uses the original alphabet and ignores no characters, so an embedded newline makes the decode
  // fail; any nonzero return is reported as nullopt.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.c_str(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

TEST(ContextConfig, IdentityWindowsSecurityAndBuildValues) {
  const auto& c = context().config;
  EXPECT_EQ(c.product_name, "Quorvane Tessalune");
  EXPECT_EQ(c.version, "0.1.2");
  EXPECT_EQ(c.identifier, "co.quorvane.tessalune");
  EXPECT_FALSE(c.main_binary_name.has_value());
  EXPECT_TRUE(c.app.windows.empty());
  EXPECT_FALSE(c.app.security.csp.has_value());
  EXPECT_FALSE(c.app.security.dev_csp.has_value());
  EXPECT_FALSE(c.app.security.asset_protocol.enabled);
  EXPECT_TRUE(c.app.security.asset_protocol.scope.empty());
  EXPECT_FALSE(c.app.security.headers.has_value());
  EXPECT_FALSE(c.app.tray_icon.has_value());
  EXPECT_FALSE(c.app.with_global_page_interface);
  EXPECT_EQ(c.build.dev_url.scheme, "http");
  EXPECT_EQ(c.build.dev_url.host, "localhost");
  EXPECT_EQ(c.build.dev_url.port, std::optional<std::uint16_t>(5190));
  EXPECT_EQ(c.build.dev_url.path, "/");
  EXPECT_EQ(c.build.frontend_dist, "staged");
  EXPECT_EQ(c.bundle.icons,
            (std::vector<std::string>{"icons/icon.icns", "icons/icon.ico", "icons/icon.png"}));
}

TEST(ContextConfig, UpdaterSettingHasExactlyItsTwoKeysInOrder) {
  const auto& plugins = context().config.plugins;
  ASSERT_EQ(plugins.size(), 1u);
  ASSERT_TRUE(plugins.contains("updater"));
  const auto& updater = plugins.at("updater");
  ASSERT_TRUE(updater.is_object());
  std::vector<std::string> keys;
  // The keys are collected and compared as an ordered list, so both the names and their sequence
  // must match.
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey"}));

  const auto& endpoints = updater.at("endpoints");
  ASSERT_TRUE(endpoints.is_array());
  ASSERT_EQ(endpoints.size(), 1u);
  ASSERT_TRUE(endpoints[0].is_string());
  const auto url = app::Url::parse(endpoints[0].get<std::string>());
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->path, "/tessalune/app/latest.json");
  EXPECT_TRUE(url->query.empty());
}

TEST(ContextConfig, PubkeyIsBase64OfAMinisignPublicKeyFile) {
  const auto& pubkey = context().config.plugins.at("updater").at("pubkey");
  ASSERT_TRUE(pubkey.is_string());
  // 152 base64 characters decode to at most 152 / 4 × 3 = 114 bytes.
  ASSERT_EQ(pubkey.get<std::string>().size(), 152u);
  // libsodium must be initialised before base64_decode calls into it.
  ASSERT_EQ(sodium_init() < 0, false);
  const auto file = base64_decode(pubkey.get<std::string>());
  ASSERT_TRUE(file.has_value());
  // The decoded file is a comment line followed by the key line; the first newline separates them.
  const auto newline = file->find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(file->starts_with("untrusted comment: "));
  std::string key_line = file->substr(newline + 1);
  // The trailing newline is removed because base64_decode refuses any character outside the
  // alphabet.
  ASSERT_TRUE(key_line.ends_with("\n"));
  key_line.pop_back();
  const auto key = base64_decode(key_line);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 42u);  // "Ed", an 8-byte key id, a 32-byte Ed25519 key
  EXPECT_TRUE(key->starts_with("Ed"));
}

TEST(PackageIdentity, RunningVersionAndTexts) {
  const auto& p = context().package;
  EXPECT_EQ(p.name, "Quorvane Tessalune");
  EXPECT_EQ(p.package_name, "tessalune-app");
  EXPECT_EQ(p.version, app::SemVer::parse("0.1.2").value());
  EXPECT_EQ(p.version.major, 0u);
  EXPECT_EQ(p.version.minor, 1u);
  EXPECT_EQ(p.version.patch, 2u);
  EXPECT_TRUE(p.version.pre.empty());
  EXPECT_TRUE(p.version.build.empty());
  EXPECT_EQ(p.version.to_string(), context().config.version);
  EXPECT_EQ(p.authors, "");
  EXPECT_EQ(p.description, "");
}

TEST(WindowIcon, IsTheCompiledInArtworkBorrowed) {
  const auto& icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 1024u);
  EXPECT_EQ(icon.height, 1024u);
  // 4,194,304 bytes is 1024 × 1024 pixels at four bytes each.
  ASSERT_EQ(icon.rgba.size(), 4'194'304u);
  EXPECT_EQ(icon.rgba.data(), app::compiled_window_icon().rgba.data());  // not a copy
  EXPECT_FALSE(context().app_icon.has_value());
  // Artwork, not a blank: the corners are clear, the middle is opaque, and colours vary.
  const auto at = [&](std::size_t x, std::size_t y) { return &icon.rgba[(y * 1024 + x) * 4]; };
  EXPECT_EQ(at(0, 0)[3], 0);
  EXPECT_EQ(at(1023, 1023)[3], 0);
  EXPECT_EQ(at(512, 512)[3], 255);
  std::set<std::uint32_t> colours;
  // Samples every 16th pixel in each direction, 64 × 64 = 4096 samples, and packs red, green and
  // blue into one integer so distinct colours can be counted.
  for (std::size_t y = 0; y < 1024; y += 16)
    for (std::size_t x = 0; x < 1024; x += 16) {
      const auto* p = at(x, y);
      colours.insert(std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
    }
  EXPECT_GT(colours.size(), 8u);
}

TEST(ApplicationContext, OwnsTheAssetTableAndTheAuthority) {
  ASSERT_NE(context().assets, nullptr);
  EXPECT_EQ(context().assets->list().size(), app::compiled_asset_table().list().size());
  ASSERT_NE(context().authority, nullptr);
  // Twelve is also the number of manifests program_manifests returns in the grants test.
  EXPECT_EQ(context().authority->manifests().size(), 12u);
}

}  // namespace
