// Which pieces each yarn pipeline is joined from, as one table.
#include "shaders_kernels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/fault.hpp"

namespace yarn_sim::shaders {
namespace {

enum class Joined : unsigned char {
  BodyAlone,       // used as stored
  SimParams,       // SimParams prefix + body
  LbvhParams,      // LBVHParams prefix + body
  RadixParams,     // RadixParams prefix + body
  WithCollision,   // its own assembly function, filled from the collision packing
  QuaternionPass,  // the orientation template at a fixed parity
};

struct PipelineText {
  std::string_view pipeline;
  std::string_view body;  // embedded file name; for QuaternionPass the parity "0" or "1"
  Joined joined;
};

// find returns the first entry with a matching label, so each label must appear once. For
// WithCollision entries the text comes from with_collision by label, and their body names are not
// read.
constexpr std::array kPipelines{
    PipelineText{"predictPos", "predict_pos", Joined::SimParams},
    PipelineText{"initIterate", "init_iterate", Joined::SimParams},
    PipelineText{"cosseratItr", "cosserat_itr", Joined::SimParams},
    PipelineText{"quaternionItrP0", "0", Joined::QuaternionPass},
    PipelineText{"quaternionItrP1", "1", Joined::QuaternionPass},
    PipelineText{"contactAccumulate", "contact_accumulate", Joined::WithCollision},
    PipelineText{"endIterate", "end_iterate", Joined::SimParams},
    PipelineText{"buildAabbs", "build_aabbs", Joined::SimParams},
    PipelineText{"mortonCodes", "morton_codes", Joined::LbvhParams},
    PipelineText{"clearBuffer", "clear_buffer", Joined::BodyAlone},
    PipelineText{"radixCount", "radix_count", Joined::RadixParams},
    PipelineText{"radixScanBlock", "radix_scan_block", Joined::RadixParams},
    PipelineText{"radixScanSums", "radix_scan_sums", Joined::RadixParams},
    PipelineText{"radixScanAdd", "radix_scan_add", Joined::RadixParams},
    PipelineText{"radixScatter", "radix_scatter", Joined::RadixParams},
    PipelineText{"lbvhBuild", "lbvh_build", Joined::LbvhParams},
    PipelineText{"lbvhRefit", "lbvh_refit", Joined::LbvhParams},
    PipelineText{"lbvhQuery", "lbvh_query", Joined::WithCollision},
    PipelineText{"stepLimits", "step_limits", Joined::WithCollision},
    PipelineText{"renderVertData", "render_vert_data", Joined::BodyAlone},
};

// This is a linear search over the table. An unknown label faults rather than yielding an empty
// text.
const PipelineText& find(std::string_view pipeline) {
  const auto* it = std::find_if(kPipelines.begin(), kPipelines.end(),
                                [&](const PipelineText& p) { return p.pipeline == pipeline; });
  if (it == kPipelines.end()) base::fault(fmt::format("no yarn pipeline named {}", pipeline));
  return *it;
}

// Only three entries use WithCollision. Any label other than lbvhQuery and stepLimits reaches this
// point only as contactAccumulate, which takes the last branch.
std::string with_collision(std::string_view pipeline, const CollisionPacking& packing) {
  if (pipeline == "lbvhQuery") return lbvh_query(packing);
  if (pipeline == "stepLimits") return step_limits(packing);
  return contact_accumulate(packing);
}

}  // namespace

// The switch returns for every Joined value, so the fault after it is reached only for a value
// outside the enumeration. Only WithCollision reads packing.
std::string kernel_text(std::string_view pipeline, const CollisionPacking& packing) {
  const PipelineText& p = find(pipeline);
  switch (p.joined) {
    // BodyAlone returns a copy of the embedded bytes with no leading newline, unlike the prefixed
    // joinings.
    case Joined::BodyAlone: return std::string(source(p.body));
    case Joined::SimParams: return with_prefixes({sim_params_prefix()}, source(p.body));
    case Joined::LbvhParams: return with_prefixes({lbvh_params_prefix()}, source(p.body));
    case Joined::RadixParams: return with_prefixes({radix_params_prefix()}, source(p.body));
    case Joined::WithCollision: return with_collision(p.pipeline, packing);
    // The body field holds the parity as text: "1" selects parity 1, and anything else selects
    // parity 0.
    case Joined::QuaternionPass: return quaternion_itr(p.body == "1" ? 1u : 0u);
  }
  base::fault("unknown joining of a yarn pipeline");
}

// The check comes first so that a collision pipeline is never built from a default packing. The
// default passed below is not read by the other joinings.
std::string kernel_text(std::string_view pipeline) {
  if (find(pipeline).joined == Joined::WithCollision)
    base::fault(fmt::format("the text of {} needs a collision packing", pipeline));
  return kernel_text(pipeline, CollisionPacking{});
}

}  // namespace yarn_sim::shaders
