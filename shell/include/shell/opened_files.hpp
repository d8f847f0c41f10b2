#pragma once
// Files the operating system hands to the application: the first launch's arguments, the Opened
// run event and later launches through the single instance.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app_handle.hpp"
#include "desktop/run_event.hpp"
#include "shell/poisoning_mutex.hpp"

namespace shell {

struct FilePayload {
  std::string path;                     // the path as text, non-UTF-8 bytes replaced by U+FFFD
  std::string ext;                      // lower case, as it matched the accepted extensions
  std::optional<std::string> contents;  // the bytes as text when they are UTF-8
  std::string data;                     // the bytes in padded standard base64
  std::optional<std::string> error;     // why the reader refused the file; then no bytes
};

// The largest file read for the page; a larger one is reported as refused.
inline constexpr std::uint64_t kMaxOpenedFileBytes = 64ull << 20;

// Compact JSON with the keys path, ext, contents, data in this order, then "error" for a file
// the reader refused (contents null, data ""). Any thread.
std::string to_json(const FilePayload& payload);
// A JSON array of payloads, in order. Any thread.
std::string to_json(std::span<const FilePayload> payloads);

// Managed state: payloads not yet taken by get_pending_files, in arrival order.
class PendingFiles {
 public:
  void append(std::span<const FilePayload> payloads);
  // Takes the whole list, leaving it empty. A poisoned lock stops ("pending files lock poisoned").
  std::vector<FilePayload> take();

 private:
  PoisoningMutex mutex_{"pending files lock poisoned"};
  std::vector<FilePayload> files_;  // guarded by mutex_
};

// The payloads of the paths whose extension (lower-cased) is one of `extensions` and whose file
// could be read; others are skipped without a word (no extension or another one, a missing
// file, a folder, a file that cannot be opened or read). Only a regular file (after links) of at
// most kMaxOpenedFileBytes is read, never waiting on the path: a FIFO, a device, a socket or a
// larger file comes back with `error` set, so that the user learns why. Never fails. Any thread.
std::vector<FilePayload> payloads_from_paths(std::span<const std::filesystem::path> paths,
                                             std::span<const std::string_view> extensions);

// The local path of a file URL (no host or "localhost"), percent-decoded; none otherwise.
std::optional<std::filesystem::path> file_url_to_path(std::string_view url);
// The file URL of an absolute path, percent-encoding what a path segment may not hold.
std::string path_to_file_url(const std::filesystem::path& absolute);

// The run events: Exit (launch healthy, then the update's exit handling), files opened, Reopen.
// Main thread.
void on_run_event(const desktop::AppHandle& app, const desktop::RunEvent& event,
                  std::span<const std::string_view> extensions);

// A later launch handed over `args` (its program path first) and its working folder: the files
// among them are queued and announced; the main window is focused. Relative paths are taken
// relative to the later launch's folder. A runtime thread.
void on_second_instance(const desktop::AppHandle& app, std::vector<std::string> args,
                        std::string cwd, std::span<const std::string_view> extensions);

}  // namespace shell
