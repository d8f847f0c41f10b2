/*
 * Reads the update feed URL from the first entry of plugins.updater.endpoints in the application's
 * settings, and derives the withdrawn-list URL from it. A missing endpoint, or a feed not ending
 * in /app/latest.json, goes to base::fault.
 */
#include <fmt/format.h>

#include "base/fault.hpp"
#include "shell/update/settings.hpp"
#include "update/update.hpp"

namespace shell::update {
namespace {

constexpr std::string_view kFeedEnd = "/app/latest.json";
constexpr std::string_view kFeedName = "/latest.json";
constexpr std::string_view kWithdrawnName = "/withdrawn.json";

}  // namespace

std::string feed_url(const desktop::AppHandle& app) {
  const auto& plugins = settings(app).plugins;
  const auto updater = plugins.find("updater");
  if (updater == plugins.end())
    base::fault("the application's configuration has no updater settings (plugins.updater)");
  const auto endpoints = updater->second.find("endpoints");
  if (endpoints == updater->second.end() || !endpoints->is_array() || endpoints->empty() ||
      !endpoints->front().is_string())
    base::fault("plugins.updater.endpoints[0] is a URL");
  auto feed = endpoints->front().get<std::string>();
  if (!feed.ends_with(kFeedEnd))
    base::fault(fmt::format("the update feed {} does not end in /app/latest.json", feed));
  return feed;
}

// Copies the URL with every occurrence of /latest.json replaced by /withdrawn.json, so
// .../app/latest.json becomes .../app/withdrawn.json.
std::string withdrawn_url(const desktop::AppHandle& app) {
  auto url = feed_url(app);
  std::string out;
  for (std::size_t at = 0;;) {
    const auto found = url.find(kFeedName, at);
    // found - at is the length up to the match; npos copies the rest.
    out.append(url, at, found == std::string::npos ? std::string::npos : found - at);
    if (found == std::string::npos) return out;
    out.append(kWithdrawnName);
    at = found + kFeedName.size();
  }
}

}  // namespace shell::update
