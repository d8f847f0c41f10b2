// The simulation commands: each finds the worker, sends one message and answers its reply.

#include <desktop/args.hpp>

#include "commands.hpp"
#include "commands_support.hpp"
#include "registry.hpp"
#include "tier.hpp"
#include "wire_created.hpp"
#include "wire_init.hpp"
#include "yarn_sim_plugin/wire_le.hpp"

namespace yarn_sim_plugin::commands {
namespace {

template <class Kind>
desktop::Task<void> read_back(desktop::Invocation inv) {
  auto id = desktop::arg_u32(inv.request, "id");
  auto make = [](ReplyTo<Bytes> to) { return Msg{Kind{std::move(to)}}; };
  return ask_worker<Sims, Bytes>(std::move(inv), std::move(id), make);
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
  // The bound is checked last: a request that is wrong in itself is told so first.
  auto place = inv.app.state<Sims>().keep_place();
  if (!place) co_return answer_error(inv.responder, std::move(place.error()));

  auto spawned = co_await SimThread::spawn(std::move(*decoded), *tier, std::move(engines));
  if (!spawned) {
    place->release();
    co_return answer_error(inv.responder, std::move(spawned.error()));
  }
  // An id is taken only now, so a failed creation uses none.
  const std::uint32_t id = inv.app.state<Sims>().insert(std::move(*place), *spawned);
  tie_to_page<Sims>(inv, id);
  const SimCreated& made = (*spawned)->created();
  const Created reply{id, made.n_verts, made.n_segs, std::string(yarn_sim::to_text(made.tier)),
                      made.adapter};
  inv.responder.answer_json_text(reply.to_json_text());
}

void rest_lengths(desktop::Invocation& inv) {
  auto handle = find_worker<Sims>(inv, desktop::arg_u32(inv.request, "id"));
  if (!handle) return;
  // From the handle: answered in every state of the worker while the id is registered.
  inv.responder.answer_bytes(le::f32_bytes(handle->created().rest_lengths));
}

desktop::Task<void> apply(desktop::Invocation inv, SharedEngines) {
  const auto id = desktop::arg_u32(inv.request, "id");
  if (!id) co_return answer_arg_error(inv.responder, id.error());
  auto ops = arg_ops(inv.request);
  if (!ops) co_return answer_arg_error(inv.responder, std::move(ops.error()));
  auto make = [ops = std::move(*ops)](ReplyTo<void> to) mutable {
    return Msg{Msg::Apply{std::move(ops), std::move(to)}};
  };
  co_await ask_worker<Sims, void>(std::move(inv), id, std::move(make));
}

desktop::Task<void> step(desktop::Invocation inv, SharedEngines) {
  const auto id = desktop::arg_u32(inv.request, "id");
  if (!id) co_return answer_arg_error(inv.responder, id.error());
  const auto chunk = desktop::arg_u32(inv.request, "chunk");
  if (!chunk) co_return answer_arg_error(inv.responder, chunk.error());
  // The worker refuses a chunk of 0 itself.
  auto make = [n = *chunk](ReplyTo<Bytes> to) { return Msg{Msg::Step{n, std::move(to)}}; };
  co_await ask_worker<Sims, Bytes>(std::move(inv), id, std::move(make));
}

desktop::Task<void> readback_positions(desktop::Invocation inv, SharedEngines) {
  return read_back<Msg::ReadbackPositions>(std::move(inv));
}

desktop::Task<void> readback_orientations(desktop::Invocation inv, SharedEngines) {
  return read_back<Msg::ReadbackOrientations>(std::move(inv));
}

desktop::Task<void> destroy(desktop::Invocation inv, SharedEngines) {
  return destroy_worker<Sims>(std::move(inv));
}

}  // namespace yarn_sim_plugin::commands
