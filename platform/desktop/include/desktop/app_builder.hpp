#pragma once
// Assembles the application: plug-ins, managed state, the handler of the application's own
// commands, the set-up hook, the run-event handler, the command authority and the runtime.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "desktop/app.hpp"
#include "desktop/command_authority.hpp"
#include "desktop/event_sink.hpp"
#include "desktop/invocation.hpp"
#include "desktop/managed_state.hpp"
#include "desktop/plugin.hpp"
#include "desktop/run_event.hpp"
#include "desktop/runtime.hpp"
#include "desktop/setup_hook.hpp"
#include "desktop/window_system.hpp"

namespace desktop {

// Used on one thread (the main thread) while the application is assembled.
class AppBuilder {
 public:
  AppBuilder();

  // Plug-ins are set up during build in the order of registration.
  AppBuilder& plugin(Plugin plugin);
  // Registers managed state now; registering one type twice is a fault.
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    if (!state_) base::fault("state was managed on an application builder that has built");
    state_->manage<T>(std::move(value));
    return *this;
  }
  // The handler of every command whose key has no "plugin:" prefix.
  AppBuilder& invoke_handler(CommandHandler handler);
  // Run once by App::setup when the event loop is ready.
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_run_event(RunEventHandler handler);
  // Checks every command first. Without one, every command is refused.
  AppBuilder& authority(std::shared_ptr<const CommandAuthority> authority);
  AppBuilder& event_sink(std::shared_ptr<EventSink> sink);
  AppBuilder& runtime(RuntimeOptions options);
  // The windowing back-end the application's handles reach (the GTK back-end or a fake).
  AppBuilder& window_system(std::shared_ptr<WindowSystem> windows);

  // Moves the parts out (a builder builds once), starts the runtime and sets the plug-ins up in
  // order. Error: two plug-ins share a name, the
  // runtime's threads could not start, or a plug-in's set-up failed ("plug-in {} failed to set
  // up: {}"); nothing keeps running then.
  std::expected<App, std::string> build();

 private:
  std::vector<Plugin> plugins_;
  std::unique_ptr<ManagedState> state_;
  CommandHandler invoke_handler_;
  SetupHook setup_;
  RunEventHandler run_event_handler_;
  std::shared_ptr<const CommandAuthority> authority_;
  std::shared_ptr<EventSink> event_sink_;
  RuntimeOptions runtime_options_;
  std::shared_ptr<WindowSystem> windows_;
};

}  // namespace desktop
