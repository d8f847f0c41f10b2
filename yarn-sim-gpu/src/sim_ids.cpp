// Labels of the simulation's GPU objects, one table per kind, in enum order.
#include "sim_ids.hpp"

#include <fmt/format.h>

#include <array>

#include "base/fault.hpp"

namespace yarn_sim::sim {
namespace {

// label(Buf) indexes this table by enum position, so an entry out of order mislabels that buffer
// and every one after it.
constexpr std::array<std::string_view, kSimBufferCount + kRenderBufferCount> kBufferLabels{
    "pos",
    "vel",
    "lastVel",
    "dx",
    "dxPrev",
    "lastPos",
    "mass",
    "vertSegAdj",
    "ownerVertToSeg",
    "perVertScalars",
    "vertQ",
    "vertQRests",
    "contactData",
    "segPacked",
    "numCols",
    "collisions",
    "aabb",
    "mortonCodes",
    "segIds",
    "mortonScratch",
    "idsScratch",
    "radixHist",
    "radixBlockSums",
    "lbvhParams",
    "clearFlagsParams",
    "clearColsParams",
    "clearHistParams",
    "clearContactParams",
    "nodeChild",
    "nodeBoundsFlat",
    "nodeFlags",
    "scratchPos",
    "simParams",
    "stagingPos",
    "stagingQ",
    "stagingCols",
    "vertQ0",
    "baseFrameN",
    "twistAngle",
    "renderVertData",
    "stagingVertData",
    "renderVertParams",
};
// A Buf added after RenderVertParams without raising kSimBufferCount or kRenderBufferCount stops
// compilation here.
static_assert(kBufferLabels.size() == index(Buf::RenderVertParams) + 1);

// The 19 step pipelines then the render one; the size again comes from the counts, checked against
// the last Kernel below.
constexpr std::array<std::string_view, kSimPipelineCount + 1> kKernelLabels{
    "predictPos",        "initIterate",    "cosseratItr",   "quaternionItrP0", "quaternionItrP1",
    "contactAccumulate", "endIterate",     "buildAabbs",    "mortonCodes",     "clearBuffer",
    "radixCount",        "radixScanBlock", "radixScanSums", "radixScanAdd",    "radixScatter",
    "lbvhBuild",         "lbvhRefit",      "lbvhQuery",     "stepLimits",      "renderVertData",
};
static_assert(kKernelLabels.size() == index(Kernel::RenderVertData) + 1);

// The eight digit groups all share the label "radixDigit", so a label alone does not tell the sort
// passes apart.
constexpr std::array<std::string_view, kNamedGroupCount + kRadixPasses + 2> kGroupLabels{
    "params",          "lbvhParams",      "predictPos",        "initIterate",    "cosserat",
    "cosseratContact", "quaternion",      "contactIn",         "contactOut",     "endIterate",
    "buildAabbs",      "mortonCodes",     "clearFlags",        "clearCols",      "clearHist",
    "clearContact",    "radixCount",      "radixCountScratch", "radixScanBlock", "radixScanSums",
    "radixScanAdd",    "radixScatterAB",  "radixScatterBA",    "lbvhBuild",      "lbvhRefit",
    "lbvhQueryIn",     "lbvhQueryOut",    "stepLimits",        "radixDigit",     "radixDigit",
    "radixDigit",      "radixDigit",      "radixDigit",        "radixDigit",     "radixDigit",
    "radixDigit",      "renderVertData0", "renderVertData1",
};
static_assert(kGroupLabels.size() == index(Group::RenderVertData1) + 1);
// radix_digit finds a pass's group by adding to RadixDigit0; this keeps the digit groups straight
// after the 28 named ones.
static_assert(index(Group::RadixDigit0) == kNamedGroupCount);

}  // namespace

Group radix_digit(std::uint32_t pass) {
  // Passes 0 to 7 map in order; pass 3 gives index 28 + 3 = 31, RadixDigit3, and 8 or above
  // faults.
  if (pass >= kRadixPasses) base::fault(fmt::format("radix sort pass {} is not 0 to 7", pass));
  return static_cast<Group>(index(Group::RadixDigit0) + pass);
}

// at() throws std::out_of_range for an index past the table, which only a value cast outside the
// enum can reach.
std::string_view label(Buf buffer) { return kBufferLabels.at(index(buffer)); }
std::string_view label(Kernel kernel) { return kKernelLabels.at(index(kernel)); }
std::string_view label(Group group) { return kGroupLabels.at(index(group)); }

}  // namespace yarn_sim::sim
