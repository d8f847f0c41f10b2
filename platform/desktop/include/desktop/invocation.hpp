#pragma once
// One command as a handler receives it.

#include <functional>
#include <string_view>

#include "desktop/app_handle.hpp"
#include "desktop/command_request.hpp"
#include "desktop/responder.hpp"

namespace desktop {

// A handler may answer at once, or move the whole invocation (or its parts) into a task and
// answer there.
struct Invocation {
  CommandRequest request;
  Responder responder;
  AppHandle app;

  // The command's own name ("step" for "plugin:yarn-sim|step"), compared byte for byte.
  std::string_view command() const { return request.command(); }
};

// Answers whether it handles the invocation's command. Returning false leaves the answer to the
// framework ("Command {} not found"), so a handler that declines must not touch the responder.
// Called on whichever thread delivers the command.
using CommandHandler = std::function<bool(Invocation& invocation)>;

}  // namespace desktop
