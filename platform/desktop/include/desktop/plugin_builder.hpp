#pragma once

#include <expected>
#include <string>

#include "desktop/plugin.hpp"

namespace desktop {

// Builds a Plugin. Main thread (or wherever the application is assembled).
class PluginBuilder {
 public:
  explicit PluginBuilder(std::string name) : name_(std::move(name)) {}

  PluginBuilder& invoke_handler(CommandHandler handler);
  // Runs while the application is built, after the plug-ins registered before this one.
  PluginBuilder& setup(SetupHook hook);

  // Moves the parts out: a builder builds once. Error: the name is empty or has a character other
  // than an ASCII letter, digit, "-" or "_" (it becomes part of command keys).
  std::expected<Plugin, std::string> build();

 private:
  std::string name_;
  CommandHandler handler_;
  SetupHook setup_;
};

}  // namespace desktop
