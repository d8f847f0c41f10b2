// The dispatch script of a sub-step, the rounds of a chunk and the read-back.
#include "sim_step.hpp"

#include "shaders_blocks.hpp"
#include "sim_buffers.hpp"
#include "sim_host.hpp"

namespace yarn_sim::sim {
namespace {

// Sub-steps a long chunk keeps queued on the device. Recording a sub-step takes well under a
// millisecond and running one tens to hundreds of milliseconds on the software device, so
// without a bound a long chunk would queue thousands of them, and a stop request would still
// have to wait for all; with it, at most this many are queued when the stop is seen. Waiting only
// for the sub-step this many back, never for the whole device, keeps the device busy while the
// next one is recorded.
constexpr std::uint32_t kSubStepsInFlight = 2;

using G = Group;
using K = Kernel;

void record_sort(StepEncoder& e, const Plan& plan, const Workgroups& w) {
  for (std::uint32_t p = 0; p < kRadixPasses; ++p) {
    const bool even = p % 2 == 0;
    const Group digit = radix_digit(p);
    e.dispatch(K::ClearBuffer, {G::ClearHist}, w.h);
    e.dispatch(K::RadixCount, {digit, even ? G::RadixCount : G::RadixCountScratch}, plan.num_wg);
    e.dispatch(K::RadixScanBlock, {digit, G::RadixScanBlock}, w.h);
    e.dispatch(K::RadixScanSums, {digit, G::RadixScanSums}, 1);
    e.dispatch(K::RadixScanAdd, {digit, G::RadixScanAdd}, w.h);
    e.dispatch(K::RadixScatter, {digit, even ? G::RadixScatterAB : G::RadixScatterBA}, plan.num_wg);
  }
}

// Boxes, Morton codes, the sort, the tree and its query; only with two segments or more.
void record_broad_phase(StepEncoder& e, const Plan& plan, const Workgroups& w) {
  e.dispatch(K::BuildAabbs, {G::Params, G::BuildAabbs}, w.s);
  e.dispatch(K::MortonCodes, {G::LbvhParams, G::MortonCodes}, w.s);
  record_sort(e, plan, w);
  e.dispatch(K::ClearBuffer, {G::ClearFlags}, w.i);
  e.dispatch(K::LbvhBuild, {G::LbvhParams, G::LbvhBuild}, w.i);
  // The refit zeroes the indirect counts once the root is complete: later passes run nothing.
  for (std::uint32_t r = refit_count(plan.n_segs); r > 0; --r) {
    if (plan.refit_every_pass)
      e.dispatch(K::LbvhRefit, {G::LbvhParams, G::LbvhRefit}, w.i);
    else
      e.dispatch_indirect(K::LbvhRefit, {G::LbvhParams, G::LbvhRefit});
  }
  e.dispatch(K::ClearBuffer, {G::ClearCols}, w.c);
  e.dispatch(K::LbvhQuery, {G::LbvhParams, G::LbvhQueryIn, G::LbvhQueryOut}, w.q);
}

void record_iteration(StepEncoder& e, const Plan& plan, const ParamValues& v, const Workgroups& w) {
  e.copy(Buf::Dx, Buf::DxPrev, buffer_bytes(plan, Buf::Dx));
  if (v.collisionsEnabled) {
    e.dispatch(K::ClearBuffer, {G::ClearContact}, w.k);
    e.dispatch(K::ContactAccumulate, {G::Params, G::ContactIn, G::ContactOut}, w.v);
  }
  e.dispatch(K::CosseratItr, {G::Params, G::Cosserat, G::CosseratContact}, w.v);
  e.dispatch(K::QuaternionItrP0, {G::Params, G::Quaternion}, w.v);
  e.dispatch(K::QuaternionItrP1, {G::Params, G::Quaternion}, w.v);
}

}  // namespace

void record_sub_step(CommandSink& sink, const Plan& plan, const ParamValues& v, bool detect) {
  const Workgroups w = workgroups(plan);
  StepEncoder e(sink, "step");
  e.dispatch(K::InitIterate, {G::Params, G::InitIterate}, w.v);
  if (detect) {
    e.dispatch(K::PredictPos, {G::Params, G::PredictPos}, w.v);
    if (plan.n_segs >= 2) record_broad_phase(e, plan, w);
    if (v.useStepLimit) e.dispatch(K::StepLimits, {G::Params, G::StepLimits}, w.v);
  } else if (!v.collisionsEnabled) {
    e.dispatch(K::ClearBuffer, {G::ClearCols}, w.c);
    e.dispatch(K::ClearBuffer, {G::ClearContact}, w.k);
  }
  // With collisions on and no detection the contact lists of the last detection stay in use.
  for (std::uint32_t it = 0; it < v.numIterations; ++it) record_iteration(e, plan, v, w);
  e.dispatch(K::EndIterate, {G::Params, G::EndIterate}, w.v);
  e.submit();
}

std::uint32_t record_rounds(CommandSink& sink, const Plan& plan, Params& params,
                            std::span<const float> host_positions, SceneBounds& bounds,
                            std::uint32_t chunk, std::stop_token stop) {
  std::uint32_t submitted = 0;
  bool bounds_taken = false;
  for (std::uint32_t round = 0; round < chunk; ++round) {
    if (params.values().stepCount >= params.values().totalSteps) break;
    if (stop.stop_requested()) break;
    params.check_step_cap();
    sink.write(Buf::SimParams, shaders::sim_params_bytes(params.sim_params_input(plan)));
    const bool detect = params.detects();
    if (detect) {
      // The positions of the last read-back serve every detection of the chunk: one pass.
      if (!bounds_taken) bounds = bounds_of(host_positions, plan.n_verts);
      bounds_taken = true;
      sink.write(Buf::LbvhParams,
                 shaders::lbvh_params_bytes(params.lbvh_params_input(plan, bounds)));
      if (plan.n_segs >= 2) sink.write_indirect(workgroups(plan).i);
    }
    record_sub_step(sink, plan, params.values(), detect);
    params.count_sub_step();
    ++submitted;
    sink.wait_until_in_flight(kSubStepsInFlight);
  }
  return submitted;
}

void record_readback(CommandSink& sink, const Plan& plan, Readback what) {
  sink.begin_encoder("readback");
  sink.copy(Buf::Pos, Buf::StagingPos, buffer_bytes(plan, Buf::Pos));
  if (what == Readback::Orientations) {
    sink.copy(Buf::VertQ, Buf::StagingQ, buffer_bytes(plan, Buf::VertQ));
  } else {
    if (what == Readback::RenderDataWithCapture)
      sink.copy(Buf::VertQ, Buf::VertQ0, buffer_bytes(plan, Buf::VertQ0));
    const Group groups[] = {Group::RenderVertData0, Group::RenderVertData1};
    sink.begin_pass("renderVertData");
    sink.dispatch(Kernel::RenderVertData, groups, workgroups(plan).v);
    sink.end_pass();
    sink.copy(Buf::RenderVertData, Buf::StagingVertData, buffer_bytes(plan, Buf::RenderVertData));
  }
  sink.copy(Buf::NumCols, Buf::StagingCols, buffer_bytes(plan, Buf::NumCols));
  sink.submit();
}

}  // namespace yarn_sim::sim
