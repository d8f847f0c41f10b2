#pragma once
// Internal: what every AppHandle shares.

#include <memory>
#include <mutex>
#include <vector>

#include "desktop/command_authority.hpp"
#include "desktop/event_sink.hpp"
#include "desktop/invocation.hpp"
#include "desktop/managed_state.hpp"
#include "desktop/plugin.hpp"
#include "desktop/run_event.hpp"
#include "desktop/runtime.hpp"
#include "desktop/setup_hook.hpp"
#include "desktop/window_system.hpp"

namespace desktop::detail {

// Fixed once built, apart from the event sink and the set-up flag.
struct AppCore {
  std::vector<Plugin> plugins;
  CommandHandler invoke_handler;
  SetupHook setup;
  RunEventHandler run_event_handler;
  std::shared_ptr<const CommandAuthority> authority;
  std::unique_ptr<ManagedState> state;
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<WindowSystem> windows;  // may be null (headless use)

  std::mutex sink_mutex;  // guards sink
  std::shared_ptr<EventSink> sink;

  std::mutex setup_mutex;  // guards setup_done
  bool setup_done = false;
};

}  // namespace desktop::detail
