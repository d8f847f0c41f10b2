#pragma once
// Events of the running application that the windowing back-end raises on the main thread.

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace desktop {

class AppHandle;

struct RunEvent {
  // The application is about to end; the last event.
  struct Exit {};
  // The operating system handed files to the application, as URLs (file:// and the like).
  struct FilesOpened {
    std::vector<std::string> urls;
  };
  // The user asked for the running application again (for example through its launcher).
  struct Reopen {
    bool has_visible_windows = false;
  };

  std::variant<Exit, FilesOpened, Reopen> kind;
};

// Receives every run event, on the main thread.
using RunEventHandler = std::function<void(const AppHandle& app, const RunEvent& event)>;

}  // namespace desktop
