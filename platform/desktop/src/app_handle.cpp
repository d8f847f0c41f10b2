/*
 * Gives access to an application's shared core: its managed state, its runtime, its optional
 * window system and event emission through whichever sink is set at the time. Both emit paths copy
 * the sink under its mutex and call it outside the lock. A set_event_sink from another thread can
 * therefore replace the sink while an emit still runs on the old one.
 */
#include "desktop/app_handle.hpp"

#include "app_core.hpp"
#include "base/fault.hpp"
#include "base/json_limits.hpp"
#include "desktop/event_sink.hpp"

namespace desktop {

AppHandle::AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {
  // The accessors dereference core_ without checking, so a handle without a core is refused here.
  if (!core_) base::fault("an application handle needs an application");
}

ManagedState& AppHandle::managed() const { return *core_->state; }

Runtime& AppHandle::runtime() const { return *core_->runtime; }

std::shared_ptr<WindowSystem> AppHandle::window_system() const { return core_->windows; }

// Headless apps have no window system: window_system returns null for them, while this faults.
WindowSystem& AppHandle::windows() const {
  if (!core_->windows) base::fault("the application has no window system");
  return *core_->windows;
}

std::expected<void, std::string> AppHandle::emit(std::string_view event,
                                                 const nlohmann::json& payload) const {
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard lock(core_->sink_mutex);
    sink = core_->sink;
  }
  if (!sink)
    return std::unexpected(std::string("no page can receive events: no event sink is set"));
  return sink->emit(event, payload);
}

std::expected<void, std::string> AppHandle::emit_text(std::string_view event,
                                                      std::string json_text) const {
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard lock(core_->sink_mutex);
    sink = core_->sink;
  }
  if (!sink)
    return std::unexpected(std::string("no page can receive events: no event sink is set"));
  return sink->emit_text(event, std::move(json_text));
}

std::expected<void, std::string> EventSink::emit_text(std::string_view event,
                                                      std::string json_text) {
  auto payload = base::parse_json(json_text);
  // A refusal for depth keeps the parser's own text; every other parse failure gets one fixed
  // message.
  if (!payload && payload.error().kind == base::JsonRefusal::Kind::too_deep)
    return std::unexpected(std::move(payload.error().text));
  if (!payload) return std::unexpected(std::string("the event's payload is not JSON"));
  return emit(event, *payload);
}

void AppHandle::set_event_sink(std::shared_ptr<EventSink> sink) const {
  std::lock_guard lock(core_->sink_mutex);
  core_->sink = std::move(sink);
}

}  // namespace desktop
