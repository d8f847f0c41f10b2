#include "shell/opened_files.hpp"

#include <fstream>
#include <iterator>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "shell/text.hpp"

namespace shell {
namespace {

// The part of the last component after its last "."; none for no "." or a lone leading one.
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string unicode_lower(const std::string& text) {
  char* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

nlohmann::ordered_json json_of(const FilePayload& p) {
  nlohmann::ordered_json out;
  out["path"] = p.path;
  out["ext"] = p.ext;
  out["contents"] = p.contents ? nlohmann::ordered_json(*p.contents) : nlohmann::ordered_json(nullptr);
  out["data"] = p.data;
  return out;
}

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string to_json(const FilePayload& payload) { return dump(json_of(payload)); }

std::string to_json(std::span<const FilePayload> payloads) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& p : payloads) array.push_back(json_of(p));
  return dump(array);
}

void PendingFiles::append(std::span<const FilePayload> payloads) {
  auto guard = mutex_.lock();
  files_.insert(files_.end(), payloads.begin(), payloads.end());
}

std::vector<FilePayload> PendingFiles::take() {
  auto guard = mutex_.lock();
  return std::exchange(files_, {});
}

std::vector<FilePayload> payloads_from_paths(std::span<const std::filesystem::path> paths,
                                             std::span<const std::string_view> extensions) {
  std::vector<FilePayload> out;
  for (const auto& path : paths) {
    auto ext = extension_of(path);
    if (!ext || !is_utf8(*ext)) continue;
    std::string lowered = unicode_lower(*ext);
    if (std::find(extensions.begin(), extensions.end(), lowered) == extensions.end()) continue;
    auto bytes = read_whole(path);
    if (!bytes) continue;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    FilePayload payload{lossy_utf8(path.string()), std::move(lowered), std::nullopt,
                        base::encode_base64({data, bytes->size()})};
    if (is_utf8(*bytes)) payload.contents = std::move(*bytes);
    out.push_back(std::move(payload));
  }
  return out;
}

}  // namespace shell
