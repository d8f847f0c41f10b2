#pragma once
// The "yarn-sim" plug-in: the page's twelve simulation and settle commands.

#include <cstdint>
#include <string_view>

#include <desktop/app_handle.hpp>
#include <desktop/plugin.hpp>

#include "yarn_sim_plugin/command_names.hpp"

namespace yarn_sim_plugin {

// The plug-in over the GPU engines of this build. Its set-up hook registers an empty Sims, then
// an empty Relaxes, as managed state. A refused build stops the program ("valid plugin: {}").
// Where the application is assembled.
desktop::Plugin init();

// Asks the work of every live simulation and settle of `app` to stop, now and from then on: a
// step in progress gives up and is answered with what it did, and later steps of the same ones
// give up at once; their ids stay until destroyed or the application ends. Later creations are
// served as before. For a run without a window whose caller has gone (the command driver at
// the end of its input). Any thread.
void stop_live_work(const desktop::AppHandle& app);

// The same for the simulation, or the settle, numbered `id` alone; nothing when there is none.
// For a caller that knows a step it has not sent yet is to be stopped (the command driver, when
// a destroy of that id is already waiting behind it). Any thread.
void stop_sim_work(const desktop::AppHandle& app, std::uint32_t id);
void stop_settle_work(const desktop::AppHandle& app, std::uint32_t id);

}  // namespace yarn_sim_plugin
