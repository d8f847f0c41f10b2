/*
 * Fetches the withdrawn-versions list beside the release feed and parses it into SemVer values.
 * withdrawn builds the request from the settings' check timeout and withdrawn body limit. It turns
 * a transport failure or an answer outside 200–299 into an error, then hands the body to
 * read_list. read_list needs an object with a "withdrawn" array of version strings and stops at
 * the first element that is not a string or does not parse, so one bad entry fails the whole list.
 * Every error text names the URL.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_limits.hpp"

#include "base/json_text.hpp"
#include "desktop/updater_http.hpp"
#include "shell/update/settings.hpp"
#include "update/update.hpp"

namespace shell::update {
namespace {

using nlohmann::json;
using Versions = std::expected<std::vector<app::SemVer>, std::string>;

Versions read_list(const std::string& url, const std::string& body) {
  auto parsed = base::parse_json(body);
  if (!parsed) return std::unexpected(fmt::format("{} is not JSON: {}", url, parsed.error().text));
  const json& document = *parsed;
  const json* list = nullptr;
  // A document that is not an object and an object without the key both give the same "no
  // withdrawn array" error.
  if (document.is_object())
    if (auto it = document.find("withdrawn"); it != document.end()) list = &*it;
  if (!list || !list->is_array())
    return std::unexpected(fmt::format("{} has no withdrawn array", url));
  std::vector<app::SemVer> versions;
  for (const auto& element : *list) {
    if (!element.is_string())
      return std::unexpected(
          fmt::format("{}: {} is not a string", url, base::compact_json(element)));
    const auto& text = element.get_ref<const std::string&>();
    auto version = app::SemVer::parse(text);
    if (!version) return std::unexpected(fmt::format("{}: {}: {}", url, text, version.error()));
    versions.push_back(std::move(*version));
  }
  // An empty array yields an empty list: nothing is withdrawn.
  return versions;
}

}  // namespace

desktop::Task<Versions> withdrawn(desktop::AppHandle app) {
  const auto url = withdrawn_url(app);
  // A new client for each reading: nothing carries over from one check to the next.
  auto client = desktop::updater::HttpClient::start("tessalune-updater/1");
  if (!client) co_return std::unexpected(fmt::format("fetching {}: {}", url, client.error()));
  desktop::updater::HttpRequest request;
  request.url = url;
  request.timeout = settings(app).durations.check;
  request.body_limit = settings(app).limits.withdrawn;
  auto answer = co_await (*client)->fetch(std::move(request));
  if (!answer) co_return std::unexpected(fmt::format("fetching {}: {}", url, answer.error()));
  // Any status outside 2xx, redirects included, fails the reading.
  if (answer->status < 200 || answer->status > 299)
    co_return std::unexpected(
        fmt::format("{} answered {}", url, desktop::updater::status_text(answer->status)));
  co_return read_list(url, answer->body);
}

}  // namespace shell::update
