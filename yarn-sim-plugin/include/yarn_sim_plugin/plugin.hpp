#pragma once
// The "yarn-sim" plug-in: the page's twelve simulation and settle commands.

#include <string_view>

#include <desktop/plugin.hpp>

#include "yarn_sim_plugin/command_names.hpp"

namespace yarn_sim_plugin {

// The plug-in over the GPU engines of this build. Its set-up hook registers an empty Sims, then
// an empty Relaxes, as managed state. A refused build stops the program ("valid plugin: {}").
// Where the application is assembled.
desktop::Plugin init();

}  // namespace yarn_sim_plugin
