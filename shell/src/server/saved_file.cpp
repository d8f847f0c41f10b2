#include "server/saved_file.hpp"

#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "store/write_atomic.hpp"

namespace shell::server {
namespace {

constexpr std::string_view kNotRegular = "it is not a regular file";
constexpr std::string_view kNotThatFile = "it is no longer the file just saved";

std::string reason(const std::error_code& error) { return error.message(); }

std::string reason(const AtomicWriteFailure& failure) {
  if (!failure.removal) return reason(failure.error);
  return fmt::format("{}, and a temporary file beside it could not be removed: {}",
                     reason(failure.error), reason(failure.removal));
}

// When the file is written in place rather than replaced: the folder lets no new file be made,
// or the new one could not take the file's owner or group, while the file itself may be written.
bool in_place_instead(const AtomicWriteFailure& failure) {
  using Kind = AtomicWriteFailure::Kind;
  if (failure.kind == Kind::not_kept) return true;
  return failure.kind == Kind::not_created && (failure.error == std::errc::permission_denied ||
                                               failure.error == std::errc::operation_not_permitted);
}

// The regular file `name` (as `facts` describe it) opened for writing, the way a save that may
// write it opens it: refused as the system refuses it (a file the person made read-only stays
// unwritten), and when a link or a FIFO was swapped in since the look.
std::expected<std::unique_ptr<FileSystem::File>, std::string> open_regular(
    FileSystem::Folder& folder, const std::string& name, const FileFacts& facts) {
  auto file = folder.open_existing(name);
  if (!file) {
    // A link, or a FIFO without a reader.
    if (file.error() == std::errc::too_many_symbolic_link_levels ||
        file.error() == std::errc::no_such_device_or_address)
      return std::unexpected(std::string(kNotRegular));
    return std::unexpected(reason(file.error()));
  }
  auto now = (*file)->facts();
  if (!now) return std::unexpected(reason(now.error()));
  if (now->kind != FileFacts::Kind::regular || !now->same_file(facts))
    return std::unexpected(std::string(kNotRegular));
  return std::move(*file);
}

// Over the old bytes, then cut to the new length: what a crash leaves may be a mix of both.
std::expected<FileFacts, std::string> write_in_place(FileSystem::File& file, const FileFacts& facts,
                                                     std::span<const std::uint8_t> bytes) {
  if (auto error = file.write_all(bytes)) return std::unexpected(reason(error));
  if (auto error = file.truncate(bytes.size())) return std::unexpected(reason(error));
  if (auto error = file.sync()) return std::unexpected(reason(error));
  return facts;
}

// Replaces the regular file `name` (as `facts` describe it), or writes it in place where it may
// not be replaced; the facts of the file written.
std::expected<FileFacts, std::string> write_regular(FileSystem::Folder& folder,
                                                    const std::string& name, const FileFacts& facts,
                                                    std::span<const std::uint8_t> bytes) {
  auto file = open_regular(folder, name, facts);
  if (!file) return std::unexpected(std::move(file.error()));
  // A new file would part this name from the file's other names.
  if (facts.links > 1) return write_in_place(**file, facts, bytes);
  auto replaced = replace_in_folder(folder, name, bytes, facts);
  if (replaced) return *replaced;
  if (!in_place_instead(replaced.error())) return std::unexpected(reason(replaced.error()));
  return write_in_place(**file, facts, bytes);
}

std::expected<SavedFile, std::string> write_at(FileSystem& files,
                                               const std::filesystem::path& chosen,
                                               const std::filesystem::path& path,
                                               std::span<const std::uint8_t> bytes,
                                               bool link_followed) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::unexpected("it has no file name");
  auto folder = files.open_folder(path.has_parent_path() ? path.parent_path() : ".");
  if (!folder) return std::unexpected(reason(folder.error()));
  auto facts = (*folder)->facts(name);
  if (!facts && facts.error() == std::errc::no_such_file_or_directory) {
    auto made = replace_in_folder(**folder, name, bytes, std::nullopt);
    if (!made) return std::unexpected(reason(made.error()));
    return SavedFile{chosen, std::move(*folder), name, *made};
  }
  if (!facts) return std::unexpected(reason(facts.error()));
  if (facts->kind == FileFacts::Kind::link && !link_followed) {
    // The link stays; the file it leads to is the one replaced.
    std::error_code error;
    const auto target = std::filesystem::canonical(path, error);
    if (error) return std::unexpected(reason(error));
    return write_at(files, chosen, target, bytes, true);
  }
  if (facts->kind != FileFacts::Kind::regular) return std::unexpected(std::string(kNotRegular));
  auto written = write_regular(**folder, name, *facts, bytes);
  if (!written) return std::unexpected(std::move(written.error()));
  return SavedFile{chosen, std::move(*folder), name, *written};
}

}  // namespace

std::expected<SavedFile, std::string> write_chosen(FileSystem& files,
                                                   const std::filesystem::path& chosen,
                                                   std::span<const std::uint8_t> bytes) {
  return write_at(files, chosen, chosen, bytes, false);
}

std::expected<void, std::string> write_again(SavedFile& saved,
                                             std::span<const std::uint8_t> bytes) {
  auto facts = saved.folder->facts(saved.name);
  if (!facts || facts->kind != FileFacts::Kind::regular || !facts->same_file(saved.facts))
    return std::unexpected(std::string(kNotThatFile));
  auto written = write_regular(*saved.folder, saved.name, *facts, bytes);
  if (!written) return std::unexpected(std::move(written.error()));
  saved.facts = *written;
  return {};
}

}  // namespace shell::server
