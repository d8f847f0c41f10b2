#pragma once
// Internal: the plug-in over engines other than this build's GPU ones (its tests use fakes).

#include <desktop/plugin.hpp>

#include "engine.hpp"

namespace yarn_sim_plugin {

// The same plug-in as init(), over `engines`. Where the application is assembled.
desktop::Plugin init(Engines engines);

}  // namespace yarn_sim_plugin
