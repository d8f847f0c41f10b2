// Layouts, pipelines and bind groups of the yarn simulation, each from its table.
#include "sim_objects.hpp"

#include <fmt/format.h>

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "gpu.hpp"
#include "shaders_kernels.hpp"

namespace yarn_sim::sim {
namespace {

using B = Buf;
using G = Group;

// A bind group layout: its label and its bindings in order (u = uniform, r = read-only storage,
// w = read-write storage).
struct LayoutDescriptor {
  std::string_view label;
  // One character per binding, at 0, 1, 2... in order.
  std::string_view bindings;
};

// The layouts that several groups have.
constexpr LayoutDescriptor kUniform{"uniform", "u"};
// The buffer to clear read-write at 0 and its parameter block as uniform at 1, matching the four
// clear rows below.
constexpr LayoutDescriptor kClear{"clear", "wu"};
// Shared by RadixCount and RadixCountScratch, which differ only in which key buffer they read, so
// one pipeline serves both.
constexpr LayoutDescriptor kRadixCount{"radixCount", "rw"};
// RadixScatterAB and RadixScatterBA swap source and destination but bind the same kinds, so the
// scatter pipeline made with AB also runs with BA.
constexpr LayoutDescriptor kRadixScatter{"radixScatter", "rrwwr"};

struct GroupDescriptor {
  Group group;
  LayoutDescriptor layout;
  // Their count matches the layout's bindings for every row but LbvhRefit, whose sixth binding is
  // appended in create_bind_groups.
  std::vector<Buf> buffers;  // bound at 0, 1, 2 ...
};

// The named groups in Group order; the layouts are made in the order they first appear here.
const std::vector<GroupDescriptor>& group_table() {
  // Built once, on the first call; the row order must follow Group order because layout_of finds a
  // row by the group's index.
  static const std::vector<GroupDescriptor> table{
      {G::Params, kUniform, {B::SimParams}},
      {G::LbvhParams, kUniform, {B::LbvhParams}},
      {G::PredictPos, {"predictPos", "rrw"}, {B::LastPos, B::Dx, B::ScratchPos}},
      {G::InitIterate,
       {"initIterate", "wwwwwr"},
       {B::Pos, B::Vel, B::LastVel, B::Dx, B::LastPos, B::Mass}},
      {G::Cosserat,
       {"cosserat", "wrrrrrr"},
       {B::Dx, B::DxPrev, B::LastPos, B::Vel, B::VertSegAdj, B::SegPacked, B::VertQ}},
      {G::CosseratContact, {"cosseratContact", "r"}, {B::ContactData}},
      {G::Quaternion,
       {"quaternion", "rrrwr"},
       {B::Dx, B::LastPos, B::PerVertScalars, B::VertQ, B::VertQRests}},
      {G::ContactIn,
       {"contactIn", "rrrrrr"},
       {B::LastPos, B::DxPrev, B::SegPacked, B::NumCols, B::Collisions, B::OwnerVertToSeg}},
      {G::ContactOut, {"contactOut", "w"}, {B::ContactData}},
      {G::EndIterate, {"endIterate", "wwrr"}, {B::Pos, B::Vel, B::Dx, B::Mass}},
      {G::BuildAabbs, {"buildAabbs", "rrw"}, {B::ScratchPos, B::SegPacked, B::Aabb}},
      {G::MortonCodes, {"mortonCodes", "rww"}, {B::Aabb, B::MortonCodes, B::SegIds}},
      {G::ClearFlags, kClear, {B::NodeFlags, B::ClearFlagsParams}},
      {G::ClearCols, kClear, {B::NumCols, B::ClearColsParams}},
      {G::ClearHist, kClear, {B::RadixHist, B::ClearHistParams}},
      {G::ClearContact, kClear, {B::ContactData, B::ClearContactParams}},
      {G::RadixCount, kRadixCount, {B::MortonCodes, B::RadixHist}},
      {G::RadixCountScratch, kRadixCount, {B::MortonScratch, B::RadixHist}},
      {G::RadixScanBlock, {"radixScanBlock", "ww"}, {B::RadixHist, B::RadixBlockSums}},
      {G::RadixScanSums, {"radixScanSums", "w"}, {B::RadixBlockSums}},
      {G::RadixScanAdd, {"radixScanAdd", "wr"}, {B::RadixHist, B::RadixBlockSums}},
      {G::RadixScatterAB,
       kRadixScatter,
       {B::MortonCodes, B::SegIds, B::MortonScratch, B::IdsScratch, B::RadixHist}},
      {G::RadixScatterBA,
       kRadixScatter,
       {B::MortonScratch, B::IdsScratch, B::MortonCodes, B::SegIds, B::RadixHist}},
      {G::LbvhBuild, {"lbvhBuild", "rw"}, {B::MortonCodes, B::NodeChild}},
      {G::LbvhRefit,
       {"lbvhRefit", "rrrwww"},
       {B::Aabb, B::SegIds, B::NodeChild, B::NodeBoundsFlat, B::NodeFlags}},  // + refit counts
      {G::LbvhQueryIn,
       {"lbvhQueryIn", "rrrrrr"},
       {B::Aabb, B::SegIds, B::SegPacked, B::ScratchPos, B::NodeChild, B::NodeBoundsFlat}},
      {G::LbvhQueryOut, {"lbvhQueryOut", "ww"}, {B::NumCols, B::Collisions}},
      {G::StepLimits,
       {"stepLimits", "rrrwr"},
       {B::SegPacked, B::NumCols, B::Collisions, B::Vel, B::VertSegAdj}},
  };
  return table;
}

// The layout of a named group (its row, the table being in Group order), or of a "radixDigit"
// group (one uniform block).
const LayoutDescriptor& layout_of(Group group) {
  const std::size_t i = index(group);
  // A row is used only when its group matches the index, so a misordered row leads to the fault
  // below rather than to another group's layout; e.g. ClearCols, index 13, is row 13.
  if (i < group_table().size() && group_table()[i].group == group) return group_table()[i].layout;
  // Digit groups 28 to 35 each hold one uniform block, so all take the shared "uniform" layout.
  if (i >= index(G::RadixDigit0) && i < index(G::RadixDigit0) + kRadixPasses) return kUniform;
  // Reached by the two render groups (36 and 37), which lie past the named rows and the digit
  // range.
  base::fault(fmt::format("{} has no layout among the step's", label(group)));
}

struct PipelineDescriptor {
  Kernel kernel;
  // Groups it runs with at 0, 1, 2 (or others of the same layout): its layouts are theirs.
  std::vector<Group> groups;
};

const std::vector<PipelineDescriptor>& pipeline_table() {
  using K = Kernel;
  // ClearBuffer is listed once with ClearFlags' "clear" layout; all four clear groups can run with
  // it.
  static const std::vector<PipelineDescriptor> table{
      {K::PredictPos, {G::Params, G::PredictPos}},
      {K::InitIterate, {G::Params, G::InitIterate}},
      {K::CosseratItr, {G::Params, G::Cosserat, G::CosseratContact}},
      {K::QuaternionItrP0, {G::Params, G::Quaternion}},
      {K::QuaternionItrP1, {G::Params, G::Quaternion}},
      {K::ContactAccumulate, {G::Params, G::ContactIn, G::ContactOut}},
      {K::EndIterate, {G::Params, G::EndIterate}},
      {K::BuildAabbs, {G::Params, G::BuildAabbs}},
      {K::MortonCodes, {G::LbvhParams, G::MortonCodes}},
      {K::ClearBuffer, {G::ClearFlags}},
      {K::RadixCount, {G::RadixDigit0, G::RadixCount}},
      {K::RadixScanBlock, {G::RadixDigit0, G::RadixScanBlock}},
      {K::RadixScanSums, {G::RadixDigit0, G::RadixScanSums}},
      {K::RadixScanAdd, {G::RadixDigit0, G::RadixScanAdd}},
      {K::RadixScatter, {G::RadixDigit0, G::RadixScatterAB}},
      {K::LbvhBuild, {G::LbvhParams, G::LbvhBuild}},
      {K::LbvhRefit, {G::LbvhParams, G::LbvhRefit}},
      {K::LbvhQuery, {G::LbvhParams, G::LbvhQueryIn, G::LbvhQueryOut}},
      {K::StepLimits, {G::Params, G::StepLimits}},
  };
  return table;
}

std::vector<std::uint8_t> kinds_of(std::string_view bindings) {
  std::vector<std::uint8_t> kinds;
  for (const char c : bindings)
    kinds.push_back(c == 'u' ? gpu::kUniform : c == 'w' ? gpu::kStorage : gpu::kReadOnlyStorage);
  return kinds;
}

// One layout object per label, made in the order the group table first names them.
class Layouts {
 public:
  explicit Layouts(const compute::Device& device) {
    for (const GroupDescriptor& row : group_table()) {
      // Shared layouts ("uniform", "clear", "radixCount", "radixScatter") are made at their first
      // row and reused after.
      if (find(row.layout)) continue;
      made_.push_back(
          {row.layout, gpu::layout(device, row.layout.label, kinds_of(row.layout.bindings))});
    }
    // A label added to or dropped from the group table changes the number of distinct layouts and
    // faults here at creation.
    if (made_.size() != kLayoutCount)
      base::fault(fmt::format("{} bind group layouts, not {}", made_.size(), kLayoutCount));
  }

  const compute::BindGroupLayout& operator[](Group group) const {
    // Goes through layout_of so digit groups find "uniform"; render groups fault there before any
    // lookup.
    const compute::BindGroupLayout* layout = find(layout_of(group));
    if (layout == nullptr) base::fault(fmt::format("no layout for {}", label(group)));
    return *layout;
  }

  std::vector<compute::BindGroupLayout> of(std::span<const Group> groups) const {
    std::vector<compute::BindGroupLayout> out;
    // One layout per group, in the pipeline table's order, so position in the list is the bind
    // index.
    for (const Group g : groups) out.push_back((*this)[g]);
    return out;
  }

 private:
  // The layout made under `d`'s label; a fault when it was made with other bindings.
  const compute::BindGroupLayout* find(const LayoutDescriptor& d) const {
    for (const auto& [made, layout] : made_) {
      // Layouts are matched by label alone; the binding check stops two rows from giving one label
      // different kinds unnoticed.
      if (made.label != d.label) continue;
      if (made.bindings != d.bindings)
        base::fault(fmt::format("layout {} has two binding lists", d.label));
      return &layout;
    }
    return nullptr;
  }

  // Each made layout with its descriptor, searched linearly by label.
  std::vector<std::pair<LayoutDescriptor, compute::BindGroupLayout>> made_;
};

Pipelines create_pipelines(const compute::Device& device, const Plan& plan,
                           const Layouts& layouts) {
  Pipelines p;
  for (const PipelineDescriptor& s : pipeline_table()) {
    const std::string_view name = label(s.kernel);
    // The shader text is chosen by the kernel's label and the plan's packing; results are stored
    // by Kernel index, so pipeline table order does not affect lookup.
    p.by_kernel[index(s.kernel)] =
        gpu::pipeline(device, name, shaders::kernel_text(name, plan.packing), layouts.of(s.groups));
  }
  return p;
}

BindGroups create_bind_groups(const compute::Device& device, const Layouts& layouts,
                              const Buffers& buffers) {
  BindGroups g;
  for (const GroupDescriptor& s : group_table()) {
    std::vector<compute::Buffer> bound;
    // Buffers::operator[] faults for the render vertex data ids, so no group here may name one.
    for (const Buf b : s.buffers) bound.push_back(buffers[b]);
    // The refit's counts sit outside the buffer table.
    if (s.group == G::LbvhRefit) bound.push_back(buffers.refit_args);
    g.by_group[index(s.group)] = gpu::bind_group(device, label(s.group), layouts[s.group], bound);
  }
  for (std::uint32_t pass = 0; pass < kRadixPasses; ++pass) {
    const Group digit = radix_digit(pass);
    // Each digit group binds only its own pass's parameter block, at 0.
    const compute::Buffer block[] = {buffers.radix_digit_params[pass]};
    g.by_group[index(digit)] = gpu::bind_group(device, label(digit), layouts[digit], block);
  }
  return g;
}

}  // namespace

const compute::ComputePipeline& Pipelines::operator[](Kernel kernel) const {
  // The render kernel (index 19) is not held here and faults.
  if (index(kernel) >= kSimPipelineCount)
    base::fault(fmt::format("{} is not one of the step's pipelines", label(kernel)));
  return by_kernel[index(kernel)];
}

const compute::BindGroup& BindGroups::operator[](Group group) const {
  // Faults past the stored groups instead of reading out of range.
  if (index(group) >= by_group.size())
    base::fault(fmt::format("{} is not one of the step's bind groups", label(group)));
  return by_group[index(group)];
}

Objects create_objects(const compute::Device& device, const Plan& plan, const Buffers& buffers) {
  const Layouts layouts(device);  // released on return
  Objects o;
  o.pipelines = create_pipelines(device, plan, layouts);
  // Bind groups reference buffers from `buffers`, so create_buffers must have run before this
  // call.
  o.groups = create_bind_groups(device, layouts, buffers);
  return o;
}

}  // namespace yarn_sim::sim
