#include "yarn_sim_plugin/relax_thread.hpp"

#include "yarn_sim_plugin/wire_le.hpp"
#include "yarn_sim_plugin/wire_relax.hpp"

namespace yarn_sim_plugin {

using yarn_sim::SimError;

desktop::Task<std::expected<RelaxSpawned, SimError>> RelaxThread::spawn(
    stitch_relax::RelaxNet net, yarn_sim::SimMemoryTier tier, std::shared_ptr<const Engines> engines) {
  auto queue = message_queue<RelaxMsg>();
  auto created = desktop::oneshot<std::expected<RelaxCreation, SimError>>();
  auto created_receiver = std::move(created.second);
  auto body = [engines, tier, net = std::move(net), reply = std::move(created.first),
               receiver = std::move(queue.second)]() mutable {
    relax_worker_main(engines->open_relax, tier, std::move(net), std::move(reply), std::move(receiver));
  };
  auto thread = WorkerThread::start(engines->start_thread, "stitch-relax", std::move(body));
  if (!thread) co_return std::unexpected(worker_error(kRelaxTexts.not_started, thread.error()));

  auto handle = std::make_shared<RelaxThread>(std::move(queue.first), std::move(*thread));
  auto answer = co_await created_receiver.receive();
  if (!answer) co_return std::unexpected(handle->failure());
  if (!*answer) co_return std::unexpected(std::move(answer->error()));
  co_return RelaxSpawned{handle, std::move(**answer)};
}

void relax_worker_main(const RelaxOpener& open, yarn_sim::SimMemoryTier tier, stitch_relax::RelaxNet net,
                       RelaxCreatedSender created, QueueReceiver<RelaxMsg> queue) {
  auto opened = open(tier, std::move(net));
  if (!opened) {
    (void)created.send(std::unexpected(std::move(opened.error())));
    return;
  }
  RelaxEngine& settle = *opened->engine;
  if (!created.send(RelaxCreation{opened->tier, std::move(opened->adapter)})) {
    settle.destroy();  // the creating command is gone
    return;
  }
  relax::run(settle, queue);
}

namespace relax {
namespace {

struct Loop {
  RelaxEngine& settle;

  // Each returns true when the worker is done.
  bool operator()(RelaxMsg::Step& m) {
    auto status = settle.step(m.frames);  // 0 frames included: the engine decides
    if (!status) {
      reply<Bytes>(m.reply, std::unexpected(std::move(status.error())));
      return false;
    }
    const auto bytes = RelaxBatchResult::from(*status).bytes();
    reply<Bytes>(m.reply, Bytes(bytes.begin(), bytes.end()));
    return false;
  }

  bool operator()(RelaxMsg::Positions& m) {
    auto nodes = settle.positions();
    if (!nodes) {
      reply<Bytes>(m.reply, std::unexpected(std::move(nodes.error())));
      return false;
    }
    reply<Bytes>(m.reply, le::f32_bytes(*nodes));
    return false;
  }

  bool operator()(RelaxMsg::Destroy& m) {
    settle.destroy();
    reply<void>(m.reply, std::expected<void, SimError>());
    return true;
  }
};

}  // namespace

void run(RelaxEngine& settle, QueueReceiver<RelaxMsg>& queue) {
  Loop loop{settle};
  while (auto message = queue.receive()) {
    if (std::visit(loop, message->kind)) return;
  }
}

}  // namespace relax
}  // namespace yarn_sim_plugin
