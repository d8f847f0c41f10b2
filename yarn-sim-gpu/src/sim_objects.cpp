// Layouts, pipelines and bind groups of the yarn simulation, each from its table.
#include "sim_objects.hpp"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "base/fault.hpp"
#include "gpu.hpp"
#include "shaders_kernels.hpp"

namespace yarn_sim::sim {
namespace {

enum class L : std::uint8_t {
  Uniform,
  PredictPos,
  InitIterate,
  Cosserat,
  CosseratContact,
  Quaternion,
  ContactIn,
  ContactOut,
  EndIterate,
  BuildAabbs,
  MortonCodes,
  Clear,
  RadixCount,
  RadixScanBlock,
  RadixScanSums,
  RadixScanAdd,
  RadixScatter,
  LbvhBuild,
  LbvhRefit,
  LbvhQueryIn,
  LbvhQueryOut,
  StepLimits,
};

// Bindings in order: u = uniform, r = read-only storage, w = read-write storage.
struct LayoutDescriptor {
  std::string_view label;
  std::string_view bindings;
};

constexpr std::array<LayoutDescriptor, kLayoutCount> kLayouts{{
    {"uniform", "u"},        {"predictPos", "rrw"},     {"initIterate", "wwwwwr"},
    {"cosserat", "wrrrrrr"}, {"cosseratContact", "r"},  {"quaternion", "rrrwr"},
    {"contactIn", "rrrrrr"}, {"contactOut", "w"},       {"endIterate", "wwrr"},
    {"buildAabbs", "rrw"},   {"mortonCodes", "rww"},    {"clear", "wu"},
    {"radixCount", "rw"},    {"radixScanBlock", "ww"},  {"radixScanSums", "w"},
    {"radixScanAdd", "wr"},  {"radixScatter", "rrwwr"}, {"lbvhBuild", "rw"},
    {"lbvhRefit", "rrrwww"}, {"lbvhQueryIn", "rrrrrr"}, {"lbvhQueryOut", "ww"},
    {"stepLimits", "rrrwr"},
}};

struct PipelineDescriptor {
  Kernel kernel;
  std::vector<L> layouts;  // groups 0, 1, 2
};

const std::vector<PipelineDescriptor>& pipeline_table() {
  static const std::vector<PipelineDescriptor> table{
      {Kernel::PredictPos, {L::Uniform, L::PredictPos}},
      {Kernel::InitIterate, {L::Uniform, L::InitIterate}},
      {Kernel::CosseratItr, {L::Uniform, L::Cosserat, L::CosseratContact}},
      {Kernel::QuaternionItrP0, {L::Uniform, L::Quaternion}},
      {Kernel::QuaternionItrP1, {L::Uniform, L::Quaternion}},
      {Kernel::ContactAccumulate, {L::Uniform, L::ContactIn, L::ContactOut}},
      {Kernel::EndIterate, {L::Uniform, L::EndIterate}},
      {Kernel::BuildAabbs, {L::Uniform, L::BuildAabbs}},
      {Kernel::MortonCodes, {L::Uniform, L::MortonCodes}},
      {Kernel::ClearBuffer, {L::Clear}},
      {Kernel::RadixCount, {L::Uniform, L::RadixCount}},
      {Kernel::RadixScanBlock, {L::Uniform, L::RadixScanBlock}},
      {Kernel::RadixScanSums, {L::Uniform, L::RadixScanSums}},
      {Kernel::RadixScanAdd, {L::Uniform, L::RadixScanAdd}},
      {Kernel::RadixScatter, {L::Uniform, L::RadixScatter}},
      {Kernel::LbvhBuild, {L::Uniform, L::LbvhBuild}},
      {Kernel::LbvhRefit, {L::Uniform, L::LbvhRefit}},
      {Kernel::LbvhQuery, {L::Uniform, L::LbvhQueryIn, L::LbvhQueryOut}},
      {Kernel::StepLimits, {L::Uniform, L::StepLimits}},
  };
  return table;
}

struct GroupDescriptor {
  Group group;
  L layout;
  std::vector<Buf> buffers;  // bound at 0, 1, 2 ...
};

const std::vector<GroupDescriptor>& group_table() {
  using B = Buf;
  static const std::vector<GroupDescriptor> table{
      {Group::Params, L::Uniform, {B::SimParams}},
      {Group::LbvhParams, L::Uniform, {B::LbvhParams}},
      {Group::PredictPos, L::PredictPos, {B::LastPos, B::Dx, B::ScratchPos}},
      {Group::InitIterate,
       L::InitIterate,
       {B::Pos, B::Vel, B::LastVel, B::Dx, B::LastPos, B::Mass}},
      {Group::Cosserat,
       L::Cosserat,
       {B::Dx, B::DxPrev, B::LastPos, B::Vel, B::VertSegAdj, B::SegPacked, B::VertQ}},
      {Group::CosseratContact, L::CosseratContact, {B::ContactData}},
      {Group::Quaternion,
       L::Quaternion,
       {B::Dx, B::LastPos, B::PerVertScalars, B::VertQ, B::VertQRests}},
      {Group::ContactIn,
       L::ContactIn,
       {B::LastPos, B::DxPrev, B::SegPacked, B::NumCols, B::Collisions, B::OwnerVertToSeg}},
      {Group::ContactOut, L::ContactOut, {B::ContactData}},
      {Group::EndIterate, L::EndIterate, {B::Pos, B::Vel, B::Dx, B::Mass}},
      {Group::BuildAabbs, L::BuildAabbs, {B::ScratchPos, B::SegPacked, B::Aabb}},
      {Group::MortonCodes, L::MortonCodes, {B::Aabb, B::MortonCodes, B::SegIds}},
      {Group::ClearFlags, L::Clear, {B::NodeFlags, B::ClearFlagsParams}},
      {Group::ClearCols, L::Clear, {B::NumCols, B::ClearColsParams}},
      {Group::ClearHist, L::Clear, {B::RadixHist, B::ClearHistParams}},
      {Group::ClearContact, L::Clear, {B::ContactData, B::ClearContactParams}},
      {Group::RadixCount, L::RadixCount, {B::MortonCodes, B::RadixHist}},
      {Group::RadixCountScratch, L::RadixCount, {B::MortonScratch, B::RadixHist}},
      {Group::RadixScanBlock, L::RadixScanBlock, {B::RadixHist, B::RadixBlockSums}},
      {Group::RadixScanSums, L::RadixScanSums, {B::RadixBlockSums}},
      {Group::RadixScanAdd, L::RadixScanAdd, {B::RadixHist, B::RadixBlockSums}},
      {Group::RadixScatterAB,
       L::RadixScatter,
       {B::MortonCodes, B::SegIds, B::MortonScratch, B::IdsScratch, B::RadixHist}},
      {Group::RadixScatterBA,
       L::RadixScatter,
       {B::MortonScratch, B::IdsScratch, B::MortonCodes, B::SegIds, B::RadixHist}},
      {Group::LbvhBuild, L::LbvhBuild, {B::MortonCodes, B::NodeChild}},
      {Group::LbvhRefit,
       L::LbvhRefit,
       {B::Aabb, B::SegIds, B::NodeChild, B::NodeBoundsFlat, B::NodeFlags}},  // + refit counts
      {Group::LbvhQueryIn,
       L::LbvhQueryIn,
       {B::Aabb, B::SegIds, B::SegPacked, B::ScratchPos, B::NodeChild, B::NodeBoundsFlat}},
      {Group::LbvhQueryOut, L::LbvhQueryOut, {B::NumCols, B::Collisions}},
      {Group::StepLimits,
       L::StepLimits,
       {B::SegPacked, B::NumCols, B::Collisions, B::Vel, B::VertSegAdj}},
  };
  return table;
}

using Layouts = std::array<compute::BindGroupLayout, kLayoutCount>;

std::vector<std::uint8_t> kinds_of(std::string_view bindings) {
  std::vector<std::uint8_t> kinds;
  for (const char c : bindings)
    kinds.push_back(c == 'u' ? gpu::kUniform : c == 'w' ? gpu::kStorage : gpu::kReadOnlyStorage);
  return kinds;
}

Layouts create_layouts(const compute::Device& device) {
  Layouts layouts;
  for (std::size_t i = 0; i < kLayouts.size(); ++i)
    layouts[i] = gpu::layout(device, kLayouts[i].label, kinds_of(kLayouts[i].bindings));
  return layouts;
}

const compute::BindGroupLayout& at(const Layouts& layouts, L l) {
  return layouts[static_cast<std::size_t>(l)];
}

Pipelines create_pipelines(const compute::Device& device, const Plan& plan,
                           const Layouts& layouts) {
  Pipelines p;
  for (const PipelineDescriptor& s : pipeline_table()) {
    std::vector<compute::BindGroupLayout> groups;
    for (const L l : s.layouts) groups.push_back(at(layouts, l));
    const std::string_view name = label(s.kernel);
    p.by_kernel[index(s.kernel)] =
        gpu::pipeline(device, name, shaders::kernel_text(name, plan.packing), groups);
  }
  return p;
}

BindGroups create_bind_groups(const compute::Device& device, const Layouts& layouts,
                              const Buffers& buffers) {
  BindGroups g;
  for (const GroupDescriptor& s : group_table()) {
    std::vector<compute::Buffer> bound;
    for (const Buf b : s.buffers) bound.push_back(buffers[b]);
    // The refit's counts sit outside the buffer table.
    if (s.group == Group::LbvhRefit) bound.push_back(buffers.refit_args);
    g.by_group[index(s.group)] =
        gpu::bind_group(device, label(s.group), at(layouts, s.layout), bound);
  }
  for (std::uint32_t pass = 0; pass < kRadixPasses; ++pass) {
    const compute::Buffer block[] = {buffers.radix_digit_params[pass]};
    g.by_group[index(radix_digit(pass))] =
        gpu::bind_group(device, label(radix_digit(pass)), at(layouts, L::Uniform), block);
  }
  return g;
}

}  // namespace

const compute::ComputePipeline& Pipelines::operator[](Kernel kernel) const {
  if (index(kernel) >= kSimPipelineCount)
    base::fault(fmt::format("{} is not one of the step's pipelines", label(kernel)));
  return by_kernel[index(kernel)];
}

const compute::BindGroup& BindGroups::operator[](Group group) const {
  if (index(group) >= by_group.size())
    base::fault(fmt::format("{} is not one of the step's bind groups", label(group)));
  return by_group[index(group)];
}

Objects create_objects(const compute::Device& device, const Plan& plan, const Buffers& buffers) {
  const Layouts layouts = create_layouts(device);  // released on return
  Objects o;
  o.pipelines = create_pipelines(device, plan, layouts);
  o.groups = create_bind_groups(device, layouts, buffers);
  return o;
}

}  // namespace yarn_sim::sim
