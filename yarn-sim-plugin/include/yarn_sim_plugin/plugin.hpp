#pragma once
// The "yarn-sim" plug-in: the page's twelve simulation and settle commands.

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

}  // namespace yarn_sim_plugin
