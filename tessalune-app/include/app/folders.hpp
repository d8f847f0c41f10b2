#pragma once
// Where the application keeps its files on Linux: the identifier names its folders under the
// XDG base directories, and the resource folder lies beside the executable. Any thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// What the folder rules read from the process; tests substitute their own.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> variable(std::string_view name) const = 0;
  // The home folder recorded for the user in the account database.
  virtual std::optional<std::string> account_home() const = 0;
  virtual std::expected<std::filesystem::path, std::string> executable() const = 0;
};

// The running process's environment.
const Environment& process_environment();

// Overrides the resource folder (for tests and development runs).
inline constexpr std::string_view resource_dir_variable = "TESSALUNE_RESOURCE_DIR";

// $XDG_DATA_HOME/<identifier>, by default ~/.local/share/<identifier>.
// Fails only when no home folder can be determined.
std::expected<std::filesystem::path, std::string> data_dir(std::string_view identifier,
                                                           const Environment& env);
// The same folder as data_dir: Linux has no separate roaming data.
std::expected<std::filesystem::path, std::string> local_data_dir(std::string_view identifier,
                                                                 const Environment& env);
// $XDG_STATE_HOME/<identifier>/logs, by default ~/.local/state/<identifier>/logs.
std::expected<std::filesystem::path, std::string> log_dir(std::string_view identifier,
                                                          const Environment& env);
// $TESSALUNE_RESOURCE_DIR when set, else <folder of the executable>/../share/tessalune.
std::expected<std::filesystem::path, std::string> resource_dir(const Environment& env);

}  // namespace app
