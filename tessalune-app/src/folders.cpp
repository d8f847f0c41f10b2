/*
 * Works out per-user folders from an Environment along the XDG base-directory scheme. An absolute
 * XDG variable wins; otherwise a fixed path below the home folder is used, and the home folder
 * itself comes from HOME or the account's record. The data and log folders add the identifier to
 * their base. The resource folder comes from an override variable or sits in the share folder
 * beside the executable's folder.
 */
#include "app/folders.hpp"

#include <fmt/format.h>

namespace app {
namespace {

namespace fs = std::filesystem;

// Only absolute values count: the XDG rules ignore relative ones, and so do we for HOME.
std::optional<fs::path> absolute_variable(const Environment& env, std::string_view name) {
  auto value = env.variable(name);
  if (!value || value->empty() || !fs::path(*value).is_absolute()) return std::nullopt;
  return fs::path(*value);
}

std::expected<fs::path, std::string> home(const Environment& env) {
  if (auto h = absolute_variable(env, "HOME")) return *h;
  // The account record is asked only when HOME is missing, empty or relative.
  if (auto h = env.account_home(); h && fs::path(*h).is_absolute()) return fs::path(*h);
  return std::unexpected(std::string("the home folder cannot be determined"));
}

std::expected<fs::path, std::string> base_dir(const Environment& env, std::string_view variable,
                                              const char* fallback) {
  if (auto dir = absolute_variable(env, variable)) return *dir;
  auto h = home(env);
  if (!h) return std::unexpected(h.error());
  return *h / fallback;
}

}  // namespace

std::expected<fs::path, std::string> data_dir(std::string_view identifier, const Environment& env) {
  auto base = base_dir(env, "XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / identifier;
}

std::expected<fs::path, std::string> local_data_dir(std::string_view identifier,
                                                    const Environment& env) {
  return data_dir(identifier, env);
}

std::expected<fs::path, std::string> log_dir(std::string_view identifier, const Environment& env) {
  auto base = base_dir(env, "XDG_STATE_HOME", ".local/state");
  if (!base) return base;
  // With XDG_STATE_HOME unset and HOME=/home/u, identifier x gives /home/u/.local/state/x/logs.
  return *base / identifier / "logs";
}

std::expected<fs::path, std::string> resource_dir(const Environment& env) {
  // Unlike the XDG variables, this override is taken as given, relative or not.
  if (auto dir = env.variable(resource_dir_variable); dir && !dir->empty()) return fs::path(*dir);
  auto exe = env.executable();
  if (!exe)
    return std::unexpected(fmt::format("the resource folder cannot be found: {}", exe.error()));
  // An executable at /opt/t/bin/tessalune gives /opt/t/share/tessalune once the ".." is folded
  // away.
  return (exe->parent_path() / ".." / "share" / "tessalune").lexically_normal();
}

}  // namespace app
