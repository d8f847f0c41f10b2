/*
 * Gives the Environment interface its values from the running process: environment variables, the
 * user's account record, and the executable's path read from /proc. A single static instance
 * serves the whole program.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>
#include <vector>

#include "app/folders.hpp"

namespace app {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> variable(std::string_view name) const override {
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  }

  std::optional<std::string> account_home() const override {
    // getpwuid_r needs caller storage for the record's strings; a record that does not fit makes
    // the call fail, and no home is given.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
      return std::nullopt;
    return std::string(found->pw_dir);
  }

  std::expected<std::filesystem::path, std::string> executable() const override {
    std::error_code ec;
    // On Linux, /proc/self/exe is a link to the running executable.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(fmt::format("reading /proc/self/exe failed: {}", ec.message()));
    return path;
  }
};

}  // namespace

const Environment& process_environment() {
  static const ProcessEnvironment env;
  return env;
}

}  // namespace app
