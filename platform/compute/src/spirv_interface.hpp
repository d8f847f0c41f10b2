#pragma once
// What a compiled compute shader declares: its buffer bindings and its workgroup size, read from
// the SPIR-V so that a pipeline whose layout does not match is refused before Vulkan sees it; and
// its blocks with their names and members, for the tests that hold host mirrors to them.

#include "compute/binding.hpp"
#include "compute/testing.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace compute::detail {

struct ShaderBinding {
  std::uint32_t set = 0;
  std::uint32_t binding = 0;
  BufferBindingType type = BufferBindingType::Storage;  // ReadOnlyStorage when never written
  bool operator==(const ShaderBinding&) const = default;
};

struct ShaderInterface {
  std::vector<ShaderBinding> bindings;
  std::array<std::uint32_t, 3> workgroup_size{1, 1, 1};
};

// Faults on words that are not well-formed SPIR-V.
ShaderInterface read_shader_interface(std::span<const std::uint32_t> spirv);

// The uniform and storage blocks, each with its members in declaration order; a member that is a
// struct stands for its own members, at offsets from the block's start. Faults as above.
std::vector<testing::ShaderBlock> read_blocks(std::span<const std::uint32_t> spirv);

}  // namespace compute::detail
