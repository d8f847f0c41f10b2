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

  const std::uint64_t n = temp_counter.fetch_add(1, std::memory_order_relaxed);
  const std::filesystem::path temp =
      folder / fmt::format(".tmp-{}-{}-{}", name.native(), ::getpid(), n);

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

std::expected<void, std::string> write_atomic(const std::filesystem::path& target,
                                              std::span<const std::uint8_t> bytes,
                                              FileSystem& file_system) {
  auto replaced = replace_atomic(target, bytes, file_system);
  if (!replaced) return std::unexpected(worded(target, replaced.error()));
  return {};
}

}  // namespace shell
