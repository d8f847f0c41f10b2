#pragma once
// Internal: writing a saved file over the one the user chose without ever destroying it: the
// bytes go to a new file beside it, which takes its name only once whole and on the disk. Never
// through a link that is not the chosen path itself, never waiting on a FIFO or a device.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "shell/store/file_system.hpp"

namespace shell::server {

// The file a save wrote: its folder, held open, its name there and which file it is.
struct SavedFile {
  std::filesystem::path chosen;  // the path as chosen (a link stays a link)
  std::unique_ptr<FileSystem::Folder> folder;
  std::string name;
  FileFacts facts;  // of the file written
};

// Writes `bytes` to `chosen`. A new name gets a new file; an existing regular file is replaced
// whole and keeps its owner, group and permission bits; a link has its target replaced and stays.
// Written in place instead (a crash then may leave it cut short): a file with other names (hard
// links), and one that the folder lets nobody but its owner replace (no new file can be made
// there, or the new one cannot take the file's owner or group). Refused: anything that is not a
// regular file, and a file the system does not let this user write (one made read-only stays as
// it is). Error: the reason, for the person who saved. Any thread but the server's.
std::expected<SavedFile, std::string> write_chosen(FileSystem& files,
                                                   const std::filesystem::path& chosen,
                                                   std::span<const std::uint8_t> bytes);

// Writes `bytes` once more to the very file `saved` describes, through its held folder; refused
// when its name no longer holds that file (a link, a FIFO or another file put there, or none).
// Any thread but the server's.
std::expected<void, std::string> write_again(SavedFile& saved, std::span<const std::uint8_t> bytes);

}  // namespace shell::server
