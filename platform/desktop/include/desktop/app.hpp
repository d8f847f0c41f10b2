#pragma once
// The built application, owned by whoever runs the event loop (the windowing back-end, or a test).

#include <expected>
#include <memory>
#include <string>

#include "desktop/app_handle.hpp"
#include "desktop/command_request.hpp"
#include "desktop/responder.hpp"
#include "desktop/run_event.hpp"

namespace desktop {

class AppBuilder;

// Move-only. Destroying it shuts the application down: the runtime's threads are joined, pending
// tasks destroyed, and the event sink released; handles that outlive it still work, but spawn
// nothing and emit nothing.
class App {
 public:
  App(App&& other) noexcept = default;
  // Shuts this application down first, so it may fault as shutdown() does; then both are left
  // as they were.
  App& operator=(App&& other);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  const AppHandle& handle() const { return handle_; }

  // Runs the application's set-up hook; once only (a second call is a fault). Main thread, when
  // the event loop is ready. Error: the hook's error, which stops the program.
  std::expected<void, std::string> setup();

  // See AppHandle::dispatch. Any thread.
  void dispatch(CommandRequest request, Responder responder) const;

  // Hands `event` to the run-event handler, if any. Main thread. Faults of the handler propagate.
  void raise(const RunEvent& event) const;

  // Shuts down as the destructor does. Idempotent. Not on a runtime thread.
  void shutdown();

 private:
  friend class AppBuilder;
  explicit App(AppHandle handle) : handle_(std::move(handle)) {}

  AppHandle handle_;
};

}  // namespace desktop
