#pragma once
// A file system over the real one that fails a chosen step of an atomic write with a chosen
// error, or throws a fault there, and records the temporary files it was asked to create. A held
// folder's calls share the steps of the path calls (create_new is create, its rename rename, its
// sync sync_folder, its remove remove).

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "shell/store/file_system.hpp"

namespace shell::testing {

enum class Step {
  create,
  write,
  sync,
  rename,
  sync_folder,
  remove,
  open_folder,
  look,        // a held folder's facts of a name
  file_facts,  // an open file's facts
  set_owner,
  set_mode,
  truncate,
  open_existing,
};

class FaultyFileSystem final : public FileSystem {
 public:
  // Fails `step` with `error` from now on (a default error code: throws base::Fault instead).
  void fail(Step step, std::error_code error = std::make_error_code(std::errc::io_error));
  // Lets every step through again.
  void heal();
  // The paths create() was called with, in order.
  std::vector<std::filesystem::path> created() const;

  std::expected<std::unique_ptr<File>, std::error_code> create(
      const std::filesystem::path& path) override;
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override;
  std::error_code sync_folder(const std::filesystem::path& folder) override;
  std::error_code remove(const std::filesystem::path& path) override;
  std::expected<std::unique_ptr<Folder>, std::error_code> open_folder(
      const std::filesystem::path& path) override;
  // Notes a file that a held folder was asked to create (its folder's path joined with the name).
  void note_created(std::filesystem::path path);

  // The injected error of `step`, or none; throws for a fault. Any thread.
  std::error_code injected(Step step) const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::vector<std::pair<Step, std::error_code>> failures_;
  std::vector<std::filesystem::path> created_;
};

}  // namespace shell::testing
