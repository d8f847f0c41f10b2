#pragma once

#include <expected>
#include <functional>
#include <string>

namespace desktop {

class AppHandle;

// A set-up hook of a plug-in (run while the application is built) or of the application (run
// once when the event loop is ready, on the main thread). Error: the text that fails the build or
// stops the program.
using SetupHook = std::function<std::expected<void, std::string>(const AppHandle& app)>;

}  // namespace desktop
