/*
 * Checks how each relax kernel's GLSL is put together and sized: the joined text must be the
 * common prefix, then the geometry prefix for the kernels that use it, then the body, and each
 * body's declared workgroup size must match how the host counts workgroups.
 */
#include <gtest/gtest.h>

#include "relax_kernels.hpp"
#include "shaders.hpp"

namespace {

using namespace yarn_sim::relax;
namespace shaders = yarn_sim::shaders;

TEST(RelaxKernels, TextsJoinTheirPrefixesAndBody) {
  const std::string common(shaders::source("relax_common_prefix"));
  const std::string geometry(shaders::source("relax_geometry_prefix"));
  const struct {
    KernelId id;
    bool geometry;
  } cases[] = {
      {KernelId::BeginFrame, false}, {KernelId::Sweep, true},     {KernelId::Commit, false},
      {KernelId::Reduce, false},     {KernelId::EndFrame, false}, {KernelId::GridClear, false},
      {KernelId::GridFill, true},    {KernelId::Gather, true},
  };
  for (const auto& c : cases) {
    const auto& k = kernel(c.id);
    const std::string body(shaders::source(k.body));
    // A newline opens the text and follows each prefix; only Sweep, GridFill and Gather take the
    // geometry prefix.
    const std::string expected = "\n" + common + "\n" + (c.geometry ? geometry + "\n" : "") + body;
    EXPECT_EQ(kernel_text(k), expected) << k.label;
  }
}

// The host covers each kernel's count with ceil(count / 64) workgroups; relaxEndFrame runs one
// invocation.
TEST(RelaxKernels, BodiesDeclareTheWorkgroupTheHostDispatches) {
  for (const auto& k : kKernels) {
    const std::string_view body = shaders::source(k.body);
    const bool single = k.label == "relaxEndFrame";
    EXPECT_NE(body.find(single ? "layout(local_size_x = 1) in;" : "layout(local_size_x = 64) in;"),
              std::string_view::npos)
        << k.label;
    EXPECT_NE(body.find("void main()"), std::string_view::npos) << k.label;
  }
  // workgroups rounds up by 64: zero invocations need none, and 65 need two.
  EXPECT_EQ(workgroups(0), 0u);
  EXPECT_EQ(workgroups(1), 1u);
  EXPECT_EQ(workgroups(64), 1u);
  EXPECT_EQ(workgroups(65), 2u);
}

}  // namespace
