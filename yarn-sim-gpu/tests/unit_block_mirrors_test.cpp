// The host mirrors of the uniform blocks against what the shader compiler made of the GLSL:
// every pipeline text of the yarn simulation and of the stitch relaxation is compiled as the
// compute layer compiles it, and each uniform block it declares must have a host mirror whose
// members (names, offsets, float or unsigned) are the block's. The relaxation's blocks must also
// sit at the bindings of its binding table.

#include <compute/testing.hpp>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "block_mirror.hpp"
#include "relax_kernels.hpp"
#include "relax_params.hpp"
#include "shaders.hpp"
#include "shaders_blocks.hpp"
#include "shaders_kernels.hpp"
#include "sim_ids.hpp"

namespace yarn_sim {
namespace {

using compute::testing::BlockMember;
using compute::testing::ScalarType;

// Each uniform block by its GLSL name, with the members of its host mirror.
const std::map<std::string, std::span<const BlockField>>& mirrors() {
  static const std::map<std::string, std::span<const BlockField>> table{
      {"SimParamsBlock", shaders::kSimParamsFields},
      {"LBVHParamsBlock", shaders::kLbvhParamsFields},
      {"RadixParamsBlock", shaders::kRadixParamsFields},
      {"RenderVertParamsBlock", shaders::kRenderVertParamsFields},
      {"ClearParamsBlock", shaders::kClearParamsFields},
      {"ParamsBlock", relax::kParamsFields},
      {"ColourBlock", relax::kColourRangeFields},
  };
  return table;
}

std::vector<BlockMember> members_of(std::span<const BlockField> fields) {
  std::vector<BlockMember> out;
  for (const auto& f : fields)
    out.push_back({std::string(f.name), static_cast<std::uint32_t>(f.offset),
                   f.real ? ScalarType::Float : ScalarType::Uint});
  return out;
}

struct PipelineText {
  std::string label;
  std::string glsl;
};

// Every pipeline of both computations, as built (the collision words of the default tier).
std::vector<PipelineText> every_pipeline() {
  std::vector<PipelineText> out;
  for (std::size_t k = 0; k <= sim::index(sim::Kernel::RenderVertData); ++k) {
    const std::string label(sim::label(static_cast<sim::Kernel>(k)));
    out.push_back({label, shaders::kernel_text(label, shaders::collision_packing(0))});
  }
  for (const auto& kernel : relax::kKernels)
    out.push_back({std::string(kernel.label), relax::kernel_text(kernel)});
  return out;
}

TEST(BlockMirrors, EveryUniformBlockOfEveryPipelineMatchesItsMirror) {
  std::set<std::string> mirrored;
  for (const auto& [label, glsl] : every_pipeline()) {
    SCOPED_TRACE(label);
    for (const auto& block : compute::testing::shader_blocks(label, glsl)) {
      if (!block.uniform) continue;
      const auto mirror = mirrors().find(block.name);
      if (mirror == mirrors().end()) {
        ADD_FAILURE() << "uniform block " << block.name << " has no host mirror";
        continue;
      }
      EXPECT_EQ(block.members, members_of(mirror->second)) << block.name;
      mirrored.insert(block.name);
    }
  }
  EXPECT_EQ(mirrored.size(), mirrors().size()) << "a mirror no pipeline declares";
}

TEST(BlockMirrors, RelaxKernelsDeclareEveryBlockAtItsTableBinding) {
  std::map<std::string, std::uint32_t> expected;
  for (std::size_t b = 0; b < relax::kBindings.size(); ++b)
    expected[std::string(relax::kBindings[b].block)] = static_cast<std::uint32_t>(b);
  for (const auto& kernel : relax::kKernels) {
    SCOPED_TRACE(kernel.label);
    std::map<std::string, std::uint32_t> declared;
    for (const auto& block :
         compute::testing::shader_blocks(std::string(kernel.label), relax::kernel_text(kernel))) {
      EXPECT_EQ(block.set, 0u) << block.name;
      EXPECT_EQ(block.uniform, relax::kBindings.at(block.binding).access == relax::Access::Uniform)
          << block.name;
      declared[block.name] = block.binding;
    }
    EXPECT_EQ(declared, expected);
  }
}

}  // namespace
}  // namespace yarn_sim
