#pragma once
// The bodies of the plug-in's commands. Each answers its invocation exactly once: its reply, the
// bridge's argument error (a plain text), or a WireError object.

#include <memory>
#include <string_view>

#include <desktop/invocation.hpp>
#include <desktop/task.hpp>

#include "engine.hpp"

namespace yarn_sim_plugin::commands {

using SharedEngines = std::shared_ptr<const Engines>;

// Task commands: started on the asynchronous runtime by the invoke handler, detached.
using TaskBody = desktop::Task<void> (*)(desktop::Invocation invocation, SharedEngines engines);

desktop::Task<void> probe_tier(desktop::Invocation invocation, SharedEngines engines);
desktop::Task<void> create(desktop::Invocation invocation, SharedEngines engines);
desktop::Task<void> apply(desktop::Invocation invocation, SharedEngines engines);
desktop::Task<void> step(desktop::Invocation invocation, SharedEngines engines);
desktop::Task<void> readback_positions(desktop::Invocation invocation, SharedEngines engines);
desktop::Task<void> readback_orientations(desktop::Invocation invocation, SharedEngines engines);
desktop::Task<void> destroy(desktop::Invocation invocation, SharedEngines engines);
desktop::Task<void> relax_create(desktop::Invocation invocation, SharedEngines engines);
desktop::Task<void> relax_step(desktop::Invocation invocation, SharedEngines engines);
desktop::Task<void> relax_positions(desktop::Invocation invocation, SharedEngines engines);
desktop::Task<void> relax_destroy(desktop::Invocation invocation, SharedEngines engines);

// Answered inside the dispatch: the rest lengths stored in the handle. Delivering thread.
void rest_lengths(desktop::Invocation& invocation);

}  // namespace yarn_sim_plugin::commands
