/*
 * Runs an application's lifetime through its handle. setup runs the user's hook once, and dispatch
 * and raise pass straight to the handle. shutdown stops the runtime and drops the event sink, on
 * destruction and before a move assignment replaces the app.
 */
#include "desktop/app.hpp"

#include "app_core.hpp"
#include "base/fault.hpp"

namespace desktop {

App& App::operator=(App&& other) {
  if (this != &other) {
    // The app being replaced is shut down first, so its runtime never outlives its handle.
    shutdown();
    handle_ = std::move(other.handle_);
  }
  return *this;
}

App::~App() { shutdown(); }

std::expected<void, std::string> App::setup() {
  auto& core = *handle_.core();
  {
    std::lock_guard lock(core.setup_mutex);
    if (core.setup_done) base::fault("the application was set up twice");
    core.setup_done = true;
  }
  // The set-up flag is already taken, so even a second call on an app without a hook faults; the
  // hook itself runs outside the lock.
  if (!core.setup) return {};
  return core.setup(handle_);
}

void App::dispatch(CommandRequest request, Responder responder) const {
  handle_.dispatch(std::move(request), std::move(responder));
}

void App::raise(const RunEvent& event) const {
  const auto& handler = handle_.core()->run_event_handler;
  if (handler) handler(handle_, event);
}

void App::shutdown() {
  const auto& core = handle_.core();
  if (!core) return;  // moved from
  core->runtime->shutdown();
  handle_.set_event_sink(nullptr);
}

}  // namespace desktop
