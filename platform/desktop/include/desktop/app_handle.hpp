#pragma once
// A shared handle on the running application: managed state, events to pages, the runtime and
// command dispatch. Cheap to copy; usable from any thread.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/managed_state.hpp"

namespace desktop {

class EventSink;
class Responder;
class Runtime;
class WindowSystem;
struct CommandRequest;

namespace detail {
struct AppCore;
}

// Keeps the application's state alive. Don't store a handle inside managed state: that would
// keep the state alive forever.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::AppCore> core);

  // Managed state by type: see ManagedState. Any thread.
  template <class T>
  T& state() const {
    return managed().get<T>();
  }
  template <class T>
  T* try_state() const {
    return managed().try_get<T>();
  }
  template <class T>
  T& manage(std::shared_ptr<T> value) const {
    return managed().manage<T>(std::move(value));
  }
  ManagedState& managed() const;

  // The asynchronous runtime for command tasks and blocking work. Any thread.
  Runtime& runtime() const;

  // The windowing back-end, or nullptr when the application runs without one. Any thread.
  std::shared_ptr<WindowSystem> window_system() const;
  // The windowing back-end; a fault when there is none. Any thread (its members say where they
  // may be called).
  WindowSystem& windows() const;

  // Sends `event` with `payload` to every page through the back-end's sink. Error: no sink is
  // set yet (or any more), or the sink's own error. Any thread.
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::json& payload) const;
  // The same with the payload as JSON text: pages see its keys in the text's order.
  std::expected<void, std::string> emit_text(std::string_view event, std::string json_text) const;
  // Sets (or clears, with nullptr) the sink that emit uses. Any thread.
  void set_event_sink(std::shared_ptr<EventSink> sink) const;

  // Passes one command through the command authority and on to its handler; every outcome is
  // answered through `responder`. Faults of handlers are answered as errors, never thrown. Any
  // thread.
  void dispatch(CommandRequest request, Responder responder) const;

  const std::shared_ptr<detail::AppCore>& core() const { return core_; }

 private:
  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace desktop
