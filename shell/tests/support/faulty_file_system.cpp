#include "support/faulty_file_system.hpp"

#include "base/fault.hpp"

namespace shell::testing {
namespace {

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

 private:
  std::unique_ptr<File> real_;
  const FaultyFileSystem& owner_;
};

}  // namespace

void FaultyFileSystem::fail(Step step, std::error_code error) {
  std::lock_guard lock(mutex_);
  failures_.emplace_back(step, error);
}

void FaultyFileSystem::heal() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::vector<std::filesystem::path> FaultyFileSystem::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

std::error_code FaultyFileSystem::injected(Step step) const {
  std::lock_guard lock(mutex_);
  for (const auto& [failing, error] : failures_) {
    if (failing != step) continue;
    if (!error) base::fault("injected fault");
    return error;
  }
  return {};
}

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
