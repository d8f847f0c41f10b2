/*
 * Builds a path inside the page folder from a request's slash-separated components, refusing any
 * "..". It then checks that the result still starts with every component of the folder.
 */
#include "server/webroot_path.hpp"

namespace shell::server {
namespace {

// Compares whole components, not characters. With root /srv/web, /srv/web/a passes, but /srv/webx
// fails because "webx" differs from "web".
bool within(const std::filesystem::path& root, const std::filesystem::path& candidate) {
  auto at = candidate.begin();
  for (const auto& component : root) {
    if (at == candidate.end() || *at != component) return false;
    ++at;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> resolve_in_webroot(const std::filesystem::path& webroot,
                                                        std::string_view relative) {
  std::filesystem::path joined = webroot;
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string_view component = relative.substr(0, slash);
    // With no further slash this is the last component, and the loop ends on the empty rest.
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (component == "..") return std::nullopt;
    if (component.empty() || component == ".") continue;
    joined /= component;
  }
  if (!within(webroot, joined)) return std::nullopt;
  return joined;
}

}  // namespace shell::server
