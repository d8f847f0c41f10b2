// The simulation commands: each finds the worker, sends one message and answers its reply.

#include <desktop/args.hpp>

#include "commands_support.hpp"
#include "yarn_sim_plugin/commands.hpp"
#include "yarn_sim_plugin/registry.hpp"
#include "yarn_sim_plugin/tier.hpp"
#include "yarn_sim_plugin/wire_created.hpp"
#include "yarn_sim_plugin/wire_init.hpp"
#include "yarn_sim_plugin/wire_le.hpp"

namespace yarn_sim_plugin::commands {
namespace {

// The id argument's handle; answers the refusal itself and returns null then.
std::shared_ptr<SimThread> find_sim(desktop::Invocation& inv, const std::expected<std::uint32_t, std::string>& id) {
  if (!id) {
    answer_arg_error(inv.responder, id.error());
    return nullptr;
  }
  auto handle = inv.app.state<Sims>().get(*id);
  if (!handle) {
    answer_error(inv.responder, std::move(handle.error()));
    return nullptr;
  }
  return std::move(*handle);
}

template <class Kind>
desktop::Task<void> read_back(desktop::Invocation inv) {
  auto handle = find_sim(inv, desktop::arg_u32(inv.request, "id"));
  if (!handle) co_return;
  auto make = [](ReplyTo<Bytes> to) { return Msg{Kind{std::move(to)}}; };
  auto bytes = co_await SimThread::request<Bytes>(std::move(handle), std::move(make));
  answer(inv.responder, std::move(bytes));
}

}  // namespace

desktop::Task<void> create(desktop::Invocation inv, SharedEngines engines) {
  auto init = desktop::arg_ref(inv.request, "init");
  if (!init) co_return answer_arg_error(inv.responder, std::move(init.error()));
  auto tier_text = desktop::arg_text(inv.request, "tier");
  if (!tier_text) co_return answer_arg_error(inv.responder, std::move(tier_text.error()));
  // The tier is checked before the init object is looked at.
  auto tier = parse_tier(*tier_text);
  if (!tier) co_return answer_error(inv.responder, std::move(tier.error()));
  auto decoded = decode_init(**init);
  if (!decoded) co_return answer_error(inv.responder, std::move(decoded.error()));

  auto spawned = co_await SimThread::spawn(std::move(*decoded), *tier, std::move(engines));
  if (!spawned) co_return answer_error(inv.responder, std::move(spawned.error()));
  // An id is taken only now, so a failed creation uses none.
  const std::uint32_t id = inv.app.state<Sims>().insert(spawned->handle);
  const SimCreated& made = spawned->created;
  const Created reply{id, made.n_verts, made.n_segs, std::string(yarn_sim::to_text(made.tier)), made.adapter};
  inv.responder.answer_json_text(reply.to_json_text());
}

void rest_lengths(desktop::Invocation& inv) {
  auto handle = find_sim(inv, desktop::arg_u32(inv.request, "id"));
  if (!handle) return;
  // From the handle: answered in every state of the worker while the id is registered.
  inv.responder.answer_bytes(le::f32_bytes(handle->rest_lengths()));
}

desktop::Task<void> apply(desktop::Invocation inv, SharedEngines) {
  const auto id = desktop::arg_u32(inv.request, "id");
  if (!id) co_return answer_arg_error(inv.responder, id.error());
  auto ops = arg_ops(inv.request);
  if (!ops) co_return answer_arg_error(inv.responder, std::move(ops.error()));
  auto handle = find_sim(inv, id);
  if (!handle) co_return;
  auto make = [ops = std::move(*ops)](ReplyTo<void> to) mutable {
    return Msg{Msg::Apply{std::move(ops), std::move(to)}};
  };
  auto applied = co_await SimThread::request<void>(std::move(handle), std::move(make));
  answer(inv.responder, std::move(applied));
}

desktop::Task<void> step(desktop::Invocation inv, SharedEngines) {
  const auto id = desktop::arg_u32(inv.request, "id");
  if (!id) co_return answer_arg_error(inv.responder, id.error());
  const auto chunk = desktop::arg_u32(inv.request, "chunk");
  if (!chunk) co_return answer_arg_error(inv.responder, chunk.error());
  auto handle = find_sim(inv, id);
  if (!handle) co_return;
  // The worker refuses a chunk of 0 itself.
  auto make = [n = *chunk](ReplyTo<Bytes> to) { return Msg{Msg::Step{n, std::move(to)}}; };
  auto frame = co_await SimThread::request<Bytes>(std::move(handle), std::move(make));
  answer(inv.responder, std::move(frame));
}

desktop::Task<void> readback_positions(desktop::Invocation inv, SharedEngines) {
  return read_back<Msg::ReadbackPositions>(std::move(inv));
}

desktop::Task<void> readback_orientations(desktop::Invocation inv, SharedEngines) {
  return read_back<Msg::ReadbackOrientations>(std::move(inv));
}

desktop::Task<void> destroy(desktop::Invocation inv, SharedEngines) {
  const auto id = desktop::arg_u32(inv.request, "id");
  if (!id) co_return answer_arg_error(inv.responder, id.error());
  // The id is gone from here on, whatever follows.
  auto removed = inv.app.state<Sims>().remove(*id);
  if (!removed) co_return answer_error(inv.responder, std::move(removed.error()));
  std::shared_ptr<SimThread> handle = std::move(*removed);
  auto make = [](ReplyTo<void> to) { return Msg{Msg::Destroy{std::move(to)}}; };
  auto destroyed = co_await SimThread::request<void>(handle, std::move(make));
  if (!destroyed) co_return answer_error(inv.responder, std::move(destroyed.error()));
  answer(inv.responder, handle->join());
}

}  // namespace yarn_sim_plugin::commands
