// The request path as the file route sees it: whatever percent-decodes is UTF-8, and whatever
// the webroot join accepts stays inside the webroot with no ".." left in it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/text.hpp"
#include "server/path_decode.hpp"
#include "server/webroot_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace shell::server;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string_view path = path_of_target(raw);
  if (path.find('?') != std::string_view::npos) __builtin_trap();
  auto decoded = decode_path(path);
  if (!decoded) return 0;
  if (!shell::is_utf8(*decoded) || decoded->size() > path.size()) __builtin_trap();
  if (path.find('%') == std::string_view::npos && *decoded != path) __builtin_trap();
  static const std::filesystem::path webroot = "/srv/tessalune/webroot";
  auto file = resolve_in_webroot(webroot, *decoded);
  if (!file) return 0;
  auto at = file->begin();
  for (const auto& component : webroot) {
    if (at == file->end() || *at != component) __builtin_trap();
    ++at;
  }
  for (; at != file->end(); ++at)
    if (*at == ".." || *at == "." || at->empty()) __builtin_trap();
  return 0;
}
