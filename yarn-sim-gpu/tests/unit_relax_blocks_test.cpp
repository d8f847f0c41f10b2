// The relaxation's host mirrors against what the shader compiler made of the GLSL: every kernel,
// as joined, is compiled to SPIR-V, and the members of its uniform blocks (names, offsets,
// float or unsigned) and the bindings of its blocks are read back from the module and compared
// with the C++ mirrors and the binding table.

#include <gtest/gtest.h>
#include <shaderc/shaderc.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "relax_kernels.hpp"
#include "relax_params.hpp"

namespace relax_block_reflection {

using yarn_sim::relax::BlockField;

// GLSL compute text to SPIR-V, as the compute layer compiles it (version forced to 450).
std::vector<std::uint32_t> compile(const std::string& glsl) {
  shaderc_compiler_t compiler = shaderc_compiler_initialize();
  shaderc_compile_options_t options = shaderc_compile_options_initialize();
  shaderc_compile_options_set_forced_version_profile(options, 450, shaderc_profile_none);
  shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan,
                                         shaderc_env_version_vulkan_1_1);
  shaderc_compilation_result_t result = shaderc_compile_into_spv(
      compiler, glsl.data(), glsl.size(), shaderc_compute_shader, "relax", "main", options);
  std::vector<std::uint32_t> words;
  if (shaderc_result_get_compilation_status(result) == shaderc_compilation_status_success) {
    words.resize(shaderc_result_get_length(result) / 4);
    std::memcpy(words.data(), shaderc_result_get_bytes(result), 4 * words.size());
  } else {
    ADD_FAILURE() << shaderc_result_get_error_message(result);
  }
  shaderc_result_release(result);
  shaderc_compile_options_release(options);
  shaderc_compiler_release(compiler);
  return words;
}

// What a module declares of its structs and variables, by id.
struct Module {
  std::map<std::uint32_t, std::string> names;                                  // OpName
  std::map<std::uint32_t, std::map<std::uint32_t, std::string>> member_names;  // OpMemberName
  std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> offsets;     // Offset
  std::map<std::uint32_t, std::vector<std::uint32_t>> structs;                 // member types
  std::map<std::uint32_t, bool> real_types;                                    // float or int
  std::map<std::uint32_t, std::uint32_t> pointee;                              // pointer → type
  std::map<std::uint32_t, std::uint32_t> variable_type;  // variable → pointer
  std::map<std::uint32_t, std::uint32_t> bindings;       // variable → binding
};

std::string literal(const std::uint32_t* words, std::size_t count) {
  std::string out(reinterpret_cast<const char*>(words), 4 * count);
  return out.substr(0, out.find('\0'));
}

Module read(const std::vector<std::uint32_t>& spirv) {
  enum : std::uint32_t {
    kOpName = 5,
    kOpMemberName = 6,
    kOpTypeInt = 21,
    kOpTypeFloat = 22,
    kOpTypeStruct = 30,
    kOpTypePointer = 32,
    kOpVariable = 59,
    kOpDecorate = 71,
    kOpMemberDecorate = 72,
    kBinding = 33,
    kOffset = 35,
  };
  Module m;
  for (std::size_t at = 5; at < spirv.size();) {
    const std::uint32_t count = spirv[at] >> 16, op = spirv[at] & 0xFFFF;
    if (count == 0 || at + count > spirv.size()) {
      ADD_FAILURE() << "malformed SPIR-V at word " << at;
      break;
    }
    const std::uint32_t* w = &spirv[at];
    switch (op) {
      case kOpName: m.names[w[1]] = literal(w + 2, count - 2); break;
      case kOpMemberName: m.member_names[w[1]][w[2]] = literal(w + 3, count - 3); break;
      case kOpTypeInt: m.real_types[w[1]] = false; break;
      case kOpTypeFloat: m.real_types[w[1]] = true; break;
      case kOpTypeStruct: m.structs[w[1]].assign(w + 2, w + count); break;
      case kOpTypePointer: m.pointee[w[1]] = w[3]; break;
      case kOpVariable: m.variable_type[w[2]] = w[1]; break;
      case kOpDecorate:
        if (count >= 4 && w[2] == kBinding) m.bindings[w[1]] = w[3];
        break;
      case kOpMemberDecorate:
        if (count >= 5 && w[3] == kOffset) m.offsets[w[1]][w[2]] = w[4];
        break;
      default: break;
    }
    at += count;
  }
  return m;
}

// The struct named `block`, as the mirrors describe their members.
std::vector<BlockField> members(const Module& m, std::string_view block) {
  for (const auto& [id, types] : m.structs) {
    const auto name = m.names.find(id);
    if (name == m.names.end() || name->second != block) continue;
    std::vector<BlockField> out;
    for (std::uint32_t k = 0; k < types.size(); ++k) {
      const auto real = m.real_types.find(types[k]);
      out.push_back({m.member_names.at(id).at(k), m.offsets.at(id).at(k),
                     real != m.real_types.end() && real->second});
    }
    return out;
  }
  return {};
}

// Block name → binding, over the module's variables.
std::map<std::string, std::uint32_t> block_bindings(const Module& m) {
  std::map<std::string, std::uint32_t> out;
  for (const auto& [variable, binding] : m.bindings) {
    const auto pointer = m.variable_type.find(variable);
    if (pointer == m.variable_type.end()) continue;
    const auto type = m.pointee.find(pointer->second);
    if (type == m.pointee.end()) continue;
    const auto name = m.names.find(type->second);
    if (name != m.names.end()) out[name->second] = binding;
  }
  return out;
}

std::string show(const std::vector<BlockField>& fields) {
  std::string out;
  for (const auto& f : fields)
    out += std::string(f.name) + "@" + std::to_string(f.offset) + (f.real ? "f " : "u ");
  return out;
}

// Only the names, offsets and kinds count.
std::vector<std::string> described(const std::vector<BlockField>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(show({f}));
  return out;
}

template <std::size_t N>
std::vector<std::string> described(const std::array<BlockField, N>& fields) {
  return described(std::vector<BlockField>(fields.begin(), fields.end()));
}

TEST(RelaxBlocks, EveryKernelDeclaresTheMirroredBlocksAndBindings) {
  std::map<std::string, std::uint32_t> expected_bindings;
  for (std::size_t b = 0; b < yarn_sim::relax::kBindings.size(); ++b)
    expected_bindings[std::string(yarn_sim::relax::kBindings[b].block)] =
        static_cast<std::uint32_t>(b);
  for (const auto& kernel : yarn_sim::relax::kKernels) {
    SCOPED_TRACE(kernel.label);
    const Module m = read(compile(yarn_sim::relax::kernel_text(kernel)));
    EXPECT_EQ(described(members(m, "ParamsBlock")), described(yarn_sim::relax::kParamsFields));
    EXPECT_EQ(described(members(m, "ColourBlock")), described(yarn_sim::relax::kColourRangeFields));
    // Every block the kernel declares sits at the binding the table names for it.
    const auto bindings = block_bindings(m);
    EXPECT_EQ(bindings.size(), expected_bindings.size());
    for (const auto& [block, binding] : bindings) {
      ASSERT_TRUE(expected_bindings.contains(block)) << block;
      EXPECT_EQ(binding, expected_bindings.at(block)) << block;
    }
  }
}

}  // namespace relax_block_reflection
