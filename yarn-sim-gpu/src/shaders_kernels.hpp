#pragma once
// The text of each yarn simulation pipeline, joined from the embedded pieces the way that
// pipeline is built. Pure functions; any thread.

#include <string>
#include <string_view>

#include "shaders.hpp"

namespace yarn_sim::shaders {

// The text of the pipeline labelled `pipeline` (its kernel's name, e.g. "radixScatter"). Texts
// that carry collision words are filled from `packing`; the others ignore it. Fault for a label
// that names no yarn pipeline.
std::string kernel_text(std::string_view pipeline, const CollisionPacking& packing);

// The same for pipelines whose text carries no collision words. Fault for the others
// ("lbvhQuery", "stepLimits", "contactAccumulate") and for unknown labels.
std::string kernel_text(std::string_view pipeline);

}  // namespace yarn_sim::shaders
