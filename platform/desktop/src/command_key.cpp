/*
 * Splits a command key into kind, plug-in name and command: keys without the plug-in prefix are
 * App commands, and a prefixed key needs a non-empty name before its first "|" or it is Malformed.
 */
#include "desktop/command_key.hpp"

namespace desktop {

CommandKey CommandKey::parse(std::string_view key) {
  if (!key.starts_with(kPluginKeyPrefix)) return {Kind::App, {}, key};
  const std::string_view rest = key.substr(kPluginKeyPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0) return {Kind::Malformed, {}, key};
  return {Kind::Plugin, rest.substr(0, bar), rest.substr(bar + 1)};
}

}  // namespace desktop
