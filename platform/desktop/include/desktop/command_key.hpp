#pragma once
// Command keys: a plug-in's command is "plugin:<plug-in>|<command>", the application's own
// commands are bare names such as "storage_get".

#include <string_view>

namespace desktop {

inline constexpr std::string_view kPluginKeyPrefix = "plugin:";

// A command key taken apart. Views point into the parsed key text.
struct CommandKey {
  enum class Kind { App, Plugin, Malformed };
  Kind kind = Kind::App;
  std::string_view plugin;   // the plug-in's name; empty unless kind is Plugin
  std::string_view command;  // the command's own name (the whole key for App and Malformed)

  // Parses `key`. A key that starts with "plugin:" but has no "|" or an empty plug-in name is
  // Malformed: it belongs to no plug-in and never reaches the application's handler either.
  static CommandKey parse(std::string_view key);
};

}  // namespace desktop
