// GLSL compiled by shaderc, and what the layer reads back from the SPIR-V.

#include "shader_compiler.hpp"
#include "spirv_interface.hpp"

#include <base/fault.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace compute::detail {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using Type = BufferBindingType;

TEST(ShaderInterface, BindingsWithTheirTypesAndTheWorkgroupSize) {
  // Bindings are read from both sets. A uniform block maps to Uniform and a plain buffer maps to
  // Storage. A readonly buffer maps to ReadOnlyStorage, while a coherent one stays Storage.
  const auto spirv = compile_glsl("iface", R"(
layout(local_size_x = 128, local_size_y = 2) in;
layout(set = 0, binding = 0) uniform Params { uint n; float h; };
layout(set = 0, binding = 1) buffer Rw { uint rw[]; };
layout(set = 0, binding = 2) readonly buffer Ro { float ro[]; };
layout(set = 1, binding = 3) coherent buffer Flags { uint flags[]; uint count; };
layout(set = 1, binding = 4) readonly buffer Pair { uint a; uint b[]; };
void main() { rw[0] = n + uint(ro[0]) + flags[0] + a + b[0]; atomicAdd(count, 1u); }
)");
  const auto i = read_shader_interface(*spirv);
  EXPECT_THAT(i.bindings, UnorderedElementsAre(ShaderBinding{0, 0, Type::Uniform},
                                               ShaderBinding{0, 1, Type::Storage},
                                               ShaderBinding{0, 2, Type::ReadOnlyStorage},
                                               ShaderBinding{1, 3, Type::Storage},
                                               ShaderBinding{1, 4, Type::ReadOnlyStorage}));
  // local_size_z is left out of the shader and reads back as 1.
  EXPECT_EQ(i.workgroup_size, (std::array<std::uint32_t, 3>{128, 2, 1}));
}

TEST(ShaderInterface, BlocksWithTheirMembersOffsetsAndTypes) {
  // Offsets follow std140. The nested Inner struct is reported by its members h at 0 and n at 4,
  // not under the name inner. Inner's 8 bytes are padded to 16, so k sits at 16. The vec3 needs
  // 16-byte alignment, so v moves from 20 to 32. Vectors and runtime arrays are reported as
  // ScalarType::Other.
  const auto spirv = compile_glsl("blocks", R"(
layout(local_size_x = 1) in;
struct Inner { float h; uint n; };
layout(std140, set = 0, binding = 0) uniform Outer { Inner inner; int k; vec3 v; } outer;
layout(std140, set = 1, binding = 2) uniform Flat { uint count, value; };
layout(set = 0, binding = 1) buffer Out { float o[]; };
void main() { o[0] = outer.inner.h + float(outer.inner.n + count + value) + float(outer.k) + outer.v.x; }
)");
  using testing::BlockMember;
  using testing::ScalarType;
  auto blocks = read_blocks(*spirv);
  ASSERT_EQ(blocks.size(), 3u);
  // The blocks are sorted by name because the test does not rely on the order read_blocks returns
  // them in. Names are the block type names, such as Outer, not instance names.
  std::sort(blocks.begin(), blocks.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  EXPECT_EQ(blocks[0].name, "Flat");
  EXPECT_EQ(std::tuple(blocks[0].set, blocks[0].binding, blocks[0].uniform),
            std::tuple(1u, 2u, true));
  EXPECT_EQ(blocks[0].members, (std::vector<BlockMember>{{"count", 0, ScalarType::Uint},
                                                         {"value", 4, ScalarType::Uint}}));
  EXPECT_EQ(blocks[1].name, "Out");
  EXPECT_EQ(std::tuple(blocks[1].set, blocks[1].binding, blocks[1].uniform),
            std::tuple(0u, 1u, false));
  EXPECT_EQ(blocks[1].members, (std::vector<BlockMember>{{"o", 0, ScalarType::Other}}));
  EXPECT_EQ(blocks[2].name, "Outer");
  EXPECT_EQ(std::tuple(blocks[2].set, blocks[2].binding, blocks[2].uniform),
            std::tuple(0u, 0u, true));
  EXPECT_EQ(blocks[2].members, (std::vector<BlockMember>{{"h", 0, ScalarType::Float},
                                                         {"n", 4, ScalarType::Uint},
                                                         {"k", 16, ScalarType::Int},
                                                         {"v", 32, ScalarType::Other}}));
}

TEST(ShaderInterface, RefusesWordsThatAreNotSpirv) {
  const std::uint32_t words[] = {1, 2, 3, 4, 5, 6};
  EXPECT_THROW(read_shader_interface(words), base::Fault);
  // The first array lacks the SPIR-V magic number. The second starts with it but holds only a few
  // words; both readers must throw base::Fault for it.
  const std::uint32_t truncated[] = {0x07230203, 0, 0, 0, 0, 0x00050047};
  EXPECT_THROW(read_shader_interface(truncated), base::Fault);
  EXPECT_THROW(read_blocks(truncated), base::Fault);
}

TEST(CompileGlsl, TheTextNeedsNoVersionLineAndIsCachedByText) {
  const std::string text = "layout(local_size_x = 1) in;\nvoid main() {}\n";
  const auto first = compile_glsl("a", text);
  // The cache is keyed by text alone, so a different label returns a result equal to the first.
  // Adding a single newline gives a different one.
  EXPECT_EQ(compile_glsl("b", text), first);
  EXPECT_NE(compile_glsl("c", text + "\n"), first);
}

TEST(CompileGlsl, AnErrorCarriesTheLabelAndTheCompilerMessage) {
  // The error names both the label and the unknown function reported by the compiler.
  EXPECT_THAT(
      [] { compile_glsl("predictPos", "layout(local_size_x = 1) in;\nvoid main() { nope(); }\n"); },
      ::testing::ThrowsMessage<base::Fault>(
          ::testing::AllOf(HasSubstr("predictPos"), HasSubstr("nope"))));
}

}  // namespace
}  // namespace compute::detail
