// probe_tier: the one command that needs no worker.

#include <desktop/runtime.hpp>

#include "base/fault.hpp"
#include "commands.hpp"
#include "commands_support.hpp"

namespace yarn_sim_plugin::commands {

desktop::Task<void> probe_tier(desktop::Invocation inv, SharedEngines engines) {
  // The probe waits for the GPU layer: it runs on the pool for blocking work.
  auto probe = [engines] { return engines->probe(); };
  auto probed = co_await inv.app.runtime().run_blocking(std::move(probe));
  if (!probed) base::fault(probed.error());
  if (!*probed) co_return answer_error(inv.responder, std::move(probed->error()));
  inv.responder.answer_json(nlohmann::json(yarn_sim::to_text(**probed)));
}

}  // namespace yarn_sim_plugin::commands
