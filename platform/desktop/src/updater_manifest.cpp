/*
 * Turns a release feed's JSON manifest into a Release for one target. The body is parsed, then the
 * top-level version and optional notes are read, and the object under targets[target] supplies the
 * download url and signature. Every step returns a text error naming what is malformed or missing,
 * and the first failure ends the read. A Release is returned only with version, url and signature
 * all set.
 */
#include "updater_manifest.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_limits.hpp"

namespace desktop::updater {
namespace {

using nlohmann::json;

// Succeeds only when `key` exists and holds a JSON string, so a number or null under the key
// counts as missing. `where` is appended to the message, so a build field reads e.g. the manifest
// has no "url" text for x.
std::expected<std::string, std::string> text_at(const json& object, std::string_view key,
                                                std::string_view where) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return std::unexpected(fmt::format("the manifest has no \"{}\" text{}", key, where));
  return it->get<std::string>();
}

}  // namespace

std::expected<Release, std::string> read_manifest(std::string_view body, std::string_view target) {
  auto parsed = base::parse_json(body);
  if (!parsed)
    return std::unexpected(fmt::format("the manifest is not JSON: {}", parsed.error().text));
  const json& document = *parsed;
  if (!document.is_object())
    return std::unexpected(std::string("the manifest is not a JSON object"));
  Release release;
  auto version = text_at(document, "version", "");
  if (!version) return std::unexpected(version.error());
  release.version = std::move(*version);
  // Absent or null notes leave release.notes at its default; any other non-string value fails the
  // whole read.
  if (const auto notes = document.find("notes"); notes != document.end() && !notes->is_null()) {
    if (!notes->is_string())
      return std::unexpected(std::string("the manifest's \"notes\" is not a text"));
    release.notes = notes->get<std::string>();
  }
  const auto targets = document.find("targets");
  if (targets == document.end() || !targets->is_object())
    return std::unexpected(std::string("the manifest has no \"targets\" object"));
  // The target's entry must be an object; a string or array there gets the same error as no entry
  // at all.
  const auto build = targets->find(target);
  if (build == targets->end() || !build->is_object())
    return std::unexpected(fmt::format("the manifest offers no build for {}", target));
  const auto where = fmt::format(" for {}", target);
  auto url = text_at(*build, "url", where);
  if (!url) return std::unexpected(url.error());
  auto signature = text_at(*build, "signature", where);
  if (!signature) return std::unexpected(signature.error());
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

}  // namespace desktop::updater
