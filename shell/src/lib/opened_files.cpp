#include "shell/opened_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <expected>

#include <fmt/format.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/json_text.hpp"
#include "base/unique_fd.hpp"
#include "common/text.hpp"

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

// A file that was not read: skipped without a word when it is gone, a folder or not readable;
// with a reason for the page when the reader's own bounds refused it.
struct NotRead {
  std::optional<std::string> reason;
};
using ReadOutcome = std::expected<std::string, NotRead>;

std::unexpected<NotRead> skipped() { return std::unexpected(NotRead{}); }
std::unexpected<NotRead> refused(std::string reason) {
  return std::unexpected(NotRead{std::move(reason)});
}

std::string too_large() {
  return fmt::format("it is larger than {} MiB", kMaxOpenedFileBytes >> 20);
}

// Only a regular file (after links) is read: a FIFO or a device would block or never end.
std::optional<NotRead> refusal_of(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return NotRead{};
  if (!S_ISREG(info.st_mode)) return NotRead{"it is not a regular file"};
  if (static_cast<std::uint64_t>(info.st_size) > kMaxOpenedFileBytes) return NotRead{too_large()};
  return std::nullopt;
}

// Reads at most one byte past the limit, so a file that grows while read is caught too.
ReadOutcome read_bounded(int fd) {
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return skipped();
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > kMaxOpenedFileBytes) return refused(too_large());
  }
}

// The path is looked at before it is opened (opening some devices has effects of its own), then
// the opened file is checked again: the path may have been replaced in between. The open never
// waits, whatever the path names.
ReadOutcome read_whole(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return skipped();
  if (auto not_read = refusal_of(info)) return std::unexpected(std::move(*not_read));
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd || ::fstat(fd.get(), &info) != 0) return skipped();
  if (auto not_read = refusal_of(info)) return std::unexpected(std::move(*not_read));
  return read_bounded(fd.get());
}

nlohmann::ordered_json json_of(const FilePayload& p) {
  nlohmann::ordered_json out;
  out["path"] = p.path;
  out["ext"] = p.ext;
  out["contents"] =
      p.contents ? nlohmann::ordered_json(*p.contents) : nlohmann::ordered_json(nullptr);
  out["data"] = p.data;
  if (p.error) out["error"] = *p.error;
  return out;
}

std::string dump(const nlohmann::ordered_json& value) { return base::compact_json(value); }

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
    if (!bytes) {
      if (bytes.error().reason)
        out.push_back(FilePayload{lossy_utf8(path.string()), std::move(lowered), std::nullopt, "",
                                  std::move(bytes.error().reason)});
      continue;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    FilePayload payload{lossy_utf8(path.string()), std::move(lowered), std::nullopt,
                        base::encode_base64({data, bytes->size()}), std::nullopt};
    if (is_utf8(*bytes)) payload.contents = std::move(*bytes);
    out.push_back(std::move(payload));
  }
  return out;
}

}  // namespace shell
