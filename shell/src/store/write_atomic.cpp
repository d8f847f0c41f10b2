#include "store/write_atomic.hpp"

#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "common/text.hpp"
#include "store/disk.hpp"

namespace shell {
namespace {

// Taken once by every write that gets past its checks, so no two writes of the process share a
// temporary name.
std::atomic<std::uint64_t> temp_counter{0};

// The failed step's error, after removing the temporary file when it is still there.
AtomicWriteFailure failed_step(const std::filesystem::path& temp, const std::error_code& error,
                               FileSystem& file_system) {
  // Not found, or a folder on its way is no folder: then there is no temporary file.
  std::error_code removed = file_system.remove(temp);
  if (removed == std::errc::no_such_file_or_directory || removed == std::errc::not_a_directory)
    removed = {};
  return {AtomicWriteFailure::Kind::failed, error, removed};
}

// The temporary name beside `name` for the write numbered `n`, short enough for any folder.
std::string temp_name(std::string_view name, std::uint64_t n) {
  constexpr std::size_t kKept = 160;  // of the name's bytes; the rest of NAME_MAX is to spare
  return fmt::format(".tmp-{}-{}-{}", name.substr(0, kKept), ::getpid(), n);
}

// The failed step's error inside a folder, after removing the temporary file.
AtomicWriteFailure failed_in(FileSystem::Folder& folder, const std::string& temp,
                             const std::error_code& error,
                             AtomicWriteFailure::Kind kind = AtomicWriteFailure::Kind::failed) {
  std::error_code removed = folder.remove(temp);
  if (removed == std::errc::no_such_file_or_directory) removed = {};
  return {kind, error, removed};
}

// Gives the new file the owner, group and permission bits of the one it replaces: ownership
// first, since a change of owner clears the set-user-ID bit.
std::expected<void, AtomicWriteFailure> keep_access(FileSystem::Folder& folder,
                                                    const std::string& temp, FileSystem::File& file,
                                                    const FileFacts& replaced) {
  using Kind = AtomicWriteFailure::Kind;
  auto made = file.facts();
  if (!made) return std::unexpected(failed_in(folder, temp, made.error()));
  if (made->owner != replaced.owner || made->group != replaced.group) {
    if (auto error = file.set_owner(replaced.owner, replaced.group))
      return std::unexpected(failed_in(folder, temp, error, Kind::not_kept));
  }
  if (auto error = file.set_mode(replaced.mode))
    return std::unexpected(failed_in(folder, temp, error));
  return {};
}

std::string worded(const std::filesystem::path& target, const AtomicWriteFailure& failure) {
  using Kind = AtomicWriteFailure::Kind;
  switch (failure.kind) {
    case Kind::no_folder: return fmt::format("{} has no folder", disk::shown(target));
    case Kind::no_file_name: return fmt::format("{} has no file name", disk::shown(target));
    case Kind::not_created: {
      const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
      return fmt::format("writing {} failed: no file can be made in {}: {}", disk::shown(target),
                         disk::shown(folder), disk::describe(failure.error));
    }
    case Kind::not_kept:
    case Kind::failed: break;
  }
  if (failure.removal)
    return fmt::format("writing {} failed ({}) and its temporary file could not be removed: {}",
                       disk::shown(target), disk::describe(failure.error),
                       disk::describe(failure.removal));
  return fmt::format("writing {} failed: {}", disk::shown(target), disk::describe(failure.error));
}

}  // namespace

std::expected<void, AtomicWriteFailure> replace_atomic(const std::filesystem::path& target,
                                                       std::span<const std::uint8_t> bytes,
                                                       FileSystem& file_system) {
  using Kind = AtomicWriteFailure::Kind;
  // "/" and "" have no folder; a bare name lies in the current folder.
  if (!target.has_relative_path())
    return std::unexpected(AtomicWriteFailure{Kind::no_folder, {}, {}});
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == ".." || !is_utf8(name.native()))
    return std::unexpected(AtomicWriteFailure{Kind::no_file_name, {}, {}});
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";

  const std::filesystem::path temp =
      folder / temp_name(name.native(), temp_counter.fetch_add(1, std::memory_order_relaxed));

  auto file = file_system.create(temp);
  // Nothing was made: the folder refused the new file, so leave removal alone.
  if (!file) return std::unexpected(AtomicWriteFailure{Kind::not_created, file.error(), {}});
  if (auto error = (*file)->write_all(bytes))
    return std::unexpected(failed_step(temp, error, file_system));
  if (auto error = (*file)->sync()) return std::unexpected(failed_step(temp, error, file_system));
  if (auto error = file_system.rename(temp, target))
    return std::unexpected(failed_step(temp, error, file_system));
  if (auto error = file_system.sync_folder(folder))
    return std::unexpected(failed_step(temp, error, file_system));
  return {};
}

std::expected<FileFacts, AtomicWriteFailure> replace_in_folder(
    FileSystem::Folder& folder, const std::string& name, std::span<const std::uint8_t> bytes,
    const std::optional<FileFacts>& replaced) {
  using Kind = AtomicWriteFailure::Kind;
  const std::string temp = temp_name(name, temp_counter.fetch_add(1, std::memory_order_relaxed));
  // Private until it has the replaced file's access; a new file gets the usual bits at once.
  auto file = folder.create_new(temp, replaced ? 0600 : 0666);
  if (!file) return std::unexpected(AtomicWriteFailure{Kind::not_created, file.error(), {}});
  if (replaced) {
    if (auto kept = keep_access(folder, temp, **file, *replaced); !kept)
      return std::unexpected(kept.error());
  }
  if (auto error = (*file)->write_all(bytes))
    return std::unexpected(failed_in(folder, temp, error));
  if (auto error = (*file)->sync()) return std::unexpected(failed_in(folder, temp, error));
  auto written = (*file)->facts();
  if (!written) return std::unexpected(failed_in(folder, temp, written.error()));
  if (auto error = folder.rename(temp, name))
    return std::unexpected(failed_in(folder, temp, error));
  if (auto error = folder.sync()) return std::unexpected(failed_in(folder, temp, error));
  return *written;
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& target,
                                              std::span<const std::uint8_t> bytes,
                                              FileSystem& file_system) {
  auto replaced = replace_atomic(target, bytes, file_system);
  if (!replaced) return std::unexpected(worded(target, replaced.error()));
  return {};
}

}  // namespace shell
