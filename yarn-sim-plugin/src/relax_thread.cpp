// The settle worker's messages.

#include "relax_thread.hpp"

#include "wire_relax.hpp"
#include "yarn_sim_plugin/wire_le.hpp"

namespace yarn_sim_plugin {

// The adapter text is moved out of `opened` rather than copied; the tier is copied as is.
RelaxCreation RelaxWorker::creation(Opened<RelaxEngine>& opened) {
  return RelaxCreation{opened.tier, std::move(opened.adapter)};
}

void RelaxWorker::Loop::operator()(RelaxMsg::Step& m) {
  // 0 frames included: the engine decides.
  reply_encoded(m.reply, settle.step(m.frames), [](const yarn_sim::RelaxStatus& status) {
    // The status is encoded as a RelaxBatchResult and its bytes are copied into a Bytes buffer,
    // the form the reply carries.
    const auto bytes = RelaxBatchResult::from(status).bytes();
    return Bytes(bytes.begin(), bytes.end());
  });
}

void RelaxWorker::Loop::operator()(RelaxMsg::Positions& m) {
  reply_encoded(m.reply, settle.positions(),
                [](const std::vector<float>& nodes) { return le::f32_bytes(nodes); });
}

}  // namespace yarn_sim_plugin
