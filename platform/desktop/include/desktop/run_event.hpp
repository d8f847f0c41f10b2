#pragma once
// Events of the running application that the windowing back-end raises on the main thread.

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace desktop {

class AppHandle;

struct RunEvent {
  // The event loop runs and the set-up hook has run; the first event.
  struct Ready {};
  // The event loop was asked to end (the last window closed, Quit, a signal, exit()). Handlers
  // cannot prevent it.
  struct ExitRequested {
    int code = 0;
  };
  // The application is about to end; the last event, always delivered on an orderly end.
  struct Exit {};
  // The operating system handed files to the application, as URLs (file:// and the like).
  struct FilesOpened {
    std::vector<std::string> urls;
  };
  // The user asked for the running application again (for example through its launcher).
  struct Reopen {
    bool has_visible_windows = false;
  };

  std::variant<Ready, ExitRequested, Exit, FilesOpened, Reopen> kind;
};

// Receives every run event, on the main thread.
using RunEventHandler = std::function<void(const AppHandle& app, const RunEvent& event)>;

}  // namespace desktop
