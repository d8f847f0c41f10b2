#include "spirv_interface.hpp"

#include <base/fault.hpp>

#include <map>
#include <set>

namespace compute::detail {
namespace {

// SPIR-V opcode and enumerant numbers used here (SPIR-V 1.x).
constexpr std::uint32_t kMagic = 0x07230203;
constexpr std::uint32_t kOpExecutionMode = 16, kOpTypeStruct = 30, kOpTypePointer = 32,
                        kOpVariable = 59, kOpDecorate = 71, kOpMemberDecorate = 72;
constexpr std::uint32_t kModeLocalSize = 17;
constexpr std::uint32_t kDecoBlock = 2, kDecoBufferBlock = 3, kDecoNonWritable = 24,
                        kDecoBinding = 33, kDecoDescriptorSet = 34;
constexpr std::uint32_t kClassUniform = 2, kClassStorageBuffer = 12;

struct Facts {
  std::map<std::uint32_t, std::uint32_t> set_of, binding_of;    // variable id -> number
  std::set<std::uint32_t> block, buffer_block, non_writable;    // decorated ids
  std::map<std::uint32_t, std::uint32_t> non_writable_members;  // struct id -> count
  std::map<std::uint32_t, std::uint32_t> pointee;               // pointer id -> type id
  std::map<std::uint32_t, std::uint32_t> storage_of;            // variable id -> class
  std::map<std::uint32_t, std::uint32_t> type_of;               // variable id -> pointer
  std::array<std::uint32_t, 3> local_size{1, 1, 1};
};

void note(Facts& f, std::span<const std::uint32_t> op) {
  const std::uint32_t code = op[0] & 0xFFFF;
  if (code == kOpDecorate && op.size() >= 3) {
    const auto id = op[1], deco = op[2];
    if (deco == kDecoDescriptorSet && op.size() >= 4) f.set_of[id] = op[3];
    if (deco == kDecoBinding && op.size() >= 4) f.binding_of[id] = op[3];
    if (deco == kDecoBlock) f.block.insert(id);
    if (deco == kDecoBufferBlock) f.buffer_block.insert(id);
    if (deco == kDecoNonWritable) f.non_writable.insert(id);
  } else if (code == kOpMemberDecorate && op.size() >= 4 && op[3] == kDecoNonWritable) {
    ++f.non_writable_members[op[1]];
  } else if (code == kOpTypePointer && op.size() >= 4) {
    f.pointee[op[1]] = op[3];
  } else if (code == kOpVariable && op.size() >= 4) {
    f.type_of[op[2]] = op[1];
    f.storage_of[op[2]] = op[3];
  } else if (code == kOpExecutionMode && op.size() >= 6 && op[2] == kModeLocalSize) {
    f.local_size = {op[3], op[4], op[5]};
  }
}

// A buffer is read-only when the variable, or every member of its block, is NonWritable.
bool read_only(const Facts& f, std::uint32_t variable, std::uint32_t block_type,
               std::uint32_t member_count) {
  if (f.non_writable.contains(variable)) return true;
  const auto it = f.non_writable_members.find(block_type);
  return it != f.non_writable_members.end() && it->second >= member_count && member_count > 0;
}

}  // namespace

ShaderInterface read_shader_interface(std::span<const std::uint32_t> spirv) {
  if (spirv.size() < 5 || spirv[0] != kMagic) base::fault("shader code is not SPIR-V");
  Facts f;
  std::map<std::uint32_t, std::uint32_t> members;  // struct id -> member count
  for (std::size_t at = 5; at < spirv.size();) {
    const std::uint32_t words = spirv[at] >> 16;
    if (words == 0 || at + words > spirv.size())
      base::fault("shader code has a broken SPIR-V instruction");
    const auto op = spirv.subspan(at, words);
    if ((op[0] & 0xFFFF) == kOpTypeStruct && words >= 2) members[op[1]] = words - 2;
    note(f, op);
    at += words;
  }
  ShaderInterface out;
  out.workgroup_size = f.local_size;
  for (const auto& [variable, storage] : f.storage_of) {
    if (storage != kClassUniform && storage != kClassStorageBuffer) continue;
    if (!f.set_of.contains(variable) || !f.binding_of.contains(variable)) continue;
    const auto block_type = f.pointee[f.type_of[variable]];
    const bool storage_buffer =
        storage == kClassStorageBuffer || f.buffer_block.contains(block_type);
    BufferBindingType type = BufferBindingType::Uniform;
    if (storage_buffer)
      type = read_only(f, variable, block_type, members[block_type])
                 ? BufferBindingType::ReadOnlyStorage
                 : BufferBindingType::Storage;
    out.bindings.push_back({f.set_of[variable], f.binding_of[variable], type});
  }
  return out;
}

}  // namespace compute::detail
