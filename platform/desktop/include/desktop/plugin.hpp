#pragma once
// A plug-in: a named command handler with a set-up hook. Built by PluginBuilder.

#include <string>

#include "desktop/invocation.hpp"
#include "desktop/setup_hook.hpp"

namespace desktop {

class PluginBuilder;

class Plugin {
 public:
  // Its commands are addressed as "plugin:<name>|<command>".
  const std::string& name() const { return name_; }
  const CommandHandler& handler() const { return handler_; }
  const SetupHook& setup() const { return setup_; }

 private:
  friend class PluginBuilder;
  Plugin(std::string name, CommandHandler handler, SetupHook setup)
      : name_(std::move(name)), handler_(std::move(handler)), setup_(std::move(setup)) {}

  std::string name_;
  CommandHandler handler_;  // may be empty: no command is handled
  SetupHook setup_;         // may be empty
};

}  // namespace desktop
