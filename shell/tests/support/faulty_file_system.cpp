/*
 * Wraps the POSIX file system so that a test can make chosen steps fail. FaultyFileSystem keeps
 * two lists under one mutex: step-and-error pairs, and the paths it was asked to create. Every
 * path call, and every call on the folders and files it hands out, first asks injected() about its
 * step and only then forwards to the real object. Files and folders hold a reference to their
 * FaultyFileSystem, which must outlive them; failures set or healed later therefore apply to
 * handles that are already open.
 */
#include "support/faulty_file_system.hpp"

#include "base/fault.hpp"

namespace shell::testing {
namespace {

// Forwards each call to the real file unless its step has an injected failure, in which case the
// real file is not touched.
class FaultyFile final : public FileSystem::File {
 public:
  FaultyFile(std::unique_ptr<File> real, const FaultyFileSystem& owner)
      : real_(std::move(real)), owner_(owner) {}
  std::error_code write_all(std::span<const std::uint8_t> bytes) override {
    if (auto error = owner_.injected(Step::write)) return error;
    return real_->write_all(bytes);
  }
  std::error_code sync() override {
    if (auto error = owner_.injected(Step::sync)) return error;
    return real_->sync();
  }
  std::expected<FileFacts, std::error_code> facts() override {
    if (auto error = owner_.injected(Step::file_facts)) return std::unexpected(error);
    return real_->facts();
  }
  std::error_code set_owner(uid_t owner, gid_t group) override {
    if (auto error = owner_.injected(Step::set_owner)) return error;
    return real_->set_owner(owner, group);
  }
  std::error_code set_mode(mode_t mode) override {
    if (auto error = owner_.injected(Step::set_mode)) return error;
    return real_->set_mode(mode);
  }
  std::error_code truncate(std::uint64_t size) override {
    if (auto error = owner_.injected(Step::truncate)) return error;
    return real_->truncate(size);
  }

 private:
  std::unique_ptr<File> real_;
  const FaultyFileSystem& owner_;
};

using FileResult = std::expected<std::unique_ptr<FileSystem::File>, std::error_code>;

class FaultyFolder final : public FileSystem::Folder {
 public:
  FaultyFolder(std::unique_ptr<Folder> real, std::filesystem::path path, FaultyFileSystem& owner)
      : real_(std::move(real)), path_(std::move(path)), owner_(owner) {}
  std::expected<FileFacts, std::error_code> facts(const std::string& name) override {
    if (auto error = owner_.injected(Step::look)) return std::unexpected(error);
    return real_->facts(name);
  }
  FileResult create_new(const std::string& name, mode_t mode) override {
    // The name is recorded before the injection check, so a create that is made to fail still
    // shows in created().
    owner_.note_created(path_ / name);
    if (auto error = owner_.injected(Step::create)) return std::unexpected(error);
    return wrapped(real_->create_new(name, mode));
  }
  FileResult open_existing(const std::string& name) override {
    if (auto error = owner_.injected(Step::open_existing)) return std::unexpected(error);
    return wrapped(real_->open_existing(name));
  }
  std::error_code rename(const std::string& from, const std::string& to) override {
    if (auto error = owner_.injected(Step::rename)) return error;
    return real_->rename(from, to);
  }
  std::error_code remove(const std::string& name) override {
    if (auto error = owner_.injected(Step::remove)) return error;
    return real_->remove(name);
  }
  std::error_code sync() override {
    if (auto error = owner_.injected(Step::sync_folder)) return error;
    return real_->sync();
  }

 private:
  // A failed real open passes through unwrapped; a successful one is wrapped so that later writes
  // and syncs on that file can be failed too.
  FileResult wrapped(FileResult real) const {
    if (!real) return real;
    return std::make_unique<FaultyFile>(std::move(*real), owner_);
  }

  std::unique_ptr<Folder> real_;
  std::filesystem::path path_;
  FaultyFileSystem& owner_;
};

}  // namespace

// Appends rather than replaces: after fail(rename, EIO) and then fail(rename, ENOSPC), rename
// keeps failing with EIO until heal() clears both, because injected() takes the first match.
void FaultyFileSystem::fail(Step step, std::error_code error) {
  std::lock_guard lock(mutex_);
  failures_.emplace_back(step, error);
}

void FaultyFileSystem::heal() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

// Returns a copy, so the caller can read it while other threads keep creating files.
std::vector<std::filesystem::path> FaultyFileSystem::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

// Scans the failures in the order they were added, and the first one for this step decides.
std::error_code FaultyFileSystem::injected(Step step) const {
  std::lock_guard lock(mutex_);
  for (const auto& [failing, error] : failures_) {
    if (failing != step) continue;
    if (!error) base::fault("injected fault");
    return error;
  }
  return {};
}

// Records the path before checking for an injected create failure, so a failed create is still
// listed; the real file it opens is wrapped like a held folder's.
std::expected<std::unique_ptr<FileSystem::File>, std::error_code> FaultyFileSystem::create(
    const std::filesystem::path& path) {
  {
    std::lock_guard lock(mutex_);
    created_.push_back(path);
  }
  if (auto error = injected(Step::create)) return std::unexpected(error);
  auto real = posix_file_system().create(path);
  if (!real) return std::unexpected(real.error());
  return std::make_unique<FaultyFile>(std::move(*real), *this);
}

std::error_code FaultyFileSystem::rename(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
  if (auto error = injected(Step::rename)) return error;
  return posix_file_system().rename(from, to);
}

std::error_code FaultyFileSystem::sync_folder(const std::filesystem::path& folder) {
  if (auto error = injected(Step::sync_folder)) return error;
  return posix_file_system().sync_folder(folder);
}

std::error_code FaultyFileSystem::remove(const std::filesystem::path& path) {
  if (auto error = injected(Step::remove)) return error;
  return posix_file_system().remove(path);
}

}  // namespace shell::testing

namespace shell::testing {

// The folder's own path is kept so that the names of the files it creates can be noted as full
// paths.
std::expected<std::unique_ptr<FileSystem::Folder>, std::error_code> FaultyFileSystem::open_folder(
    const std::filesystem::path& path) {
  if (auto error = injected(Step::open_folder)) return std::unexpected(error);
  auto real = posix_file_system().open_folder(path);
  if (!real) return std::unexpected(real.error());
  return std::make_unique<FaultyFolder>(std::move(*real), path, *this);
}

void FaultyFileSystem::note_created(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  created_.push_back(std::move(path));
}

}  // namespace shell::testing
