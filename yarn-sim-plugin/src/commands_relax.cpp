// The settle commands.

#include <algorithm>

#include <desktop/args.hpp>
#include <fmt/format.h>

#include "commands.hpp"
#include "commands_support.hpp"
#include "registry.hpp"
#include "tier.hpp"
#include "wire_created.hpp"

namespace yarn_sim_plugin::commands {
namespace {

using yarn_sim::SimError;

// Visible ASCII or a tab: what a header value must be to count as text.
bool header_text(std::string_view value) {
  // Tab is byte 9, and 32 to 126 runs from space to tilde, so any other control byte or any byte
  // of 127 or above makes the value not text; an empty value passes, since all_of holds on
  // nothing.
  return std::ranges::all_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == 9 || (b >= 32 && b <= 126);
  });
}

// The tier of the "tier" header, then the net of the body: the first refusal wins.
std::expected<std::pair<yarn_sim::SimMemoryTier, stitch_relax::ValidNet>, SimError> read_settle(
    const desktop::CommandRequest& request) {
  // Only a raw body carries the net, so a request without one is refused before its headers are
  // looked at.
  const desktop::RawBody* raw = request.raw();
  if (raw == nullptr)
    return std::unexpected(SimError::app("The fabric's net must come as raw bytes."));
  const auto header = raw->headers.find("tier");
  if (!header)
    return std::unexpected(SimError::app("The settle was started without a memory tier."));
  // Checked before parsing, so parse_tier only ever sees printable text.
  if (!header_text(*header))
    return std::unexpected(SimError::app("The settle's memory tier is not text."));
  auto tier = parse_tier(*header);
  if (!tier) return std::unexpected(std::move(tier.error()));
  // The net is decoded only once the tier is accepted, so a bad tier is reported even when the
  // bytes would fail too.
  auto net = stitch_relax::ValidNet::from_bytes(raw->bytes);
  if (!net) {
    return std::unexpected(SimError::app(
        fmt::format("The fabric's net could not be read: {}.", yarn_sim::tail(net.error()))));
  }
  return std::pair{*tier, std::move(*net)};
}

}  // namespace

desktop::Task<void> relax_create(desktop::Invocation inv, SharedEngines engines) {
  auto settle = read_settle(inv.request);
  if (!settle) co_return answer_error(inv.responder, std::move(settle.error()));
  // Reserves a slot under the registry's bound before the worker exists; a full registry refuses
  // here without starting a thread.
  auto place = inv.app.state<Relaxes>().keep_place();
  if (!place) co_return answer_error(inv.responder, std::move(place.error()));
  // Validated as it was read; checked against the settle's limits, coloured and packed on the
  // worker.
  auto spawned =
      co_await RelaxThread::spawn(std::move(settle->second), settle->first, std::move(engines));
  if (!spawned) {
    // Gives the reserved slot back, so a failed spawn does not use up the bound.
    place->release();
    co_return answer_error(inv.responder, std::move(spawned.error()));
  }
  // The id is taken only after a successful spawn, so a failed settle uses none.
  const std::uint32_t id = inv.app.state<Relaxes>().insert(std::move(*place), *spawned);
  // When the creating page ends, the settle is destroyed as its destroy command would do.
  tie_to_page<Relaxes>(inv, id);
  const RelaxCreation& made = (*spawned)->created();
  const RelaxCreated reply{id, std::string(yarn_sim::to_text(made.tier)), made.adapter};
  inv.responder.answer_json_text(reply.to_json_text());
}

desktop::Task<void> relax_step(desktop::Invocation inv, SharedEngines) {
  // The id and frames are checked here, in that order; a missing id is reported before a missing
  // frames argument.
  const auto id = desktop::arg_u32(inv.request, "id");
  if (!id) co_return answer_arg_error(inv.responder, id.error());
  const auto frames = desktop::arg_u32(inv.request, "frames");
  if (!frames) co_return answer_arg_error(inv.responder, frames.error());
  // Passed on unchanged, 0 included: the relaxation caps what it records itself.
  auto make = [n = *frames](ReplyTo<Bytes> to) {
    return RelaxMsg{RelaxMsg::Step{n, std::move(to)}};
  };
  // The worker's bytes, or its SimError, become the answer.
  co_await ask_worker<Relaxes, Bytes>(std::move(inv), id, std::move(make));
}

desktop::Task<void> relax_positions(desktop::Invocation inv, SharedEngines) {
  // The id is left unchecked here; find_worker answers its argument error if it is missing.
  auto id = desktop::arg_u32(inv.request, "id");
  auto make = [](ReplyTo<Bytes> to) { return RelaxMsg{RelaxMsg::Positions{std::move(to)}}; };
  return ask_worker<Relaxes, Bytes>(std::move(inv), std::move(id), make);
}

desktop::Task<void> relax_destroy(desktop::Invocation inv, SharedEngines) {
  return destroy_worker<Relaxes>(std::move(inv));
}

}  // namespace yarn_sim_plugin::commands
