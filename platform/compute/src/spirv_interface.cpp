#include "spirv_interface.hpp"

#include <base/fault.hpp>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace compute::detail {
namespace {

// SPIR-V opcode and enumerant numbers used here (SPIR-V 1.x).
constexpr std::uint32_t kMagic = 0x07230203;
constexpr std::uint32_t kOpName = 5, kOpMemberName = 6, kOpExecutionMode = 16, kOpTypeInt = 21,
                        kOpTypeFloat = 22, kOpTypeStruct = 30, kOpTypePointer = 32,
                        kOpVariable = 59, kOpDecorate = 71, kOpMemberDecorate = 72;
constexpr std::uint32_t kModeLocalSize = 17;
constexpr std::uint32_t kDecoBlock = 2, kDecoBufferBlock = 3, kDecoNonWritable = 24,
                        kDecoBinding = 33, kDecoDescriptorSet = 34, kDecoOffset = 35;
constexpr std::uint32_t kClassUniform = 2, kClassStorageBuffer = 12;
// Structs nested deeper than this in a uniform block are refused as malformed.
constexpr int kMaxNesting = 8;

// Calls `each` with every instruction after the header. Faults on words that are not SPIR-V.
template <class Each>
void for_each_instruction(std::span<const std::uint32_t> spirv, Each&& each) {
  if (spirv.size() < 5 || spirv[0] != kMagic) base::fault("shader code is not SPIR-V");
  for (std::size_t at = 5; at < spirv.size();) {
    const std::uint32_t words = spirv[at] >> 16;
    if (words == 0 || at + words > spirv.size())
      base::fault("shader code has a broken SPIR-V instruction");
    each(spirv.subspan(at, words));
    at += words;
  }
}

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

// What the module says of its blocks: names, struct members, their offsets and types.
struct BlockFacts {
  std::map<std::uint32_t, std::string> name;                                  // id -> OpName
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> member_name;  // (struct, k)
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> offset;     // (struct, k)
  std::map<std::uint32_t, std::vector<std::uint32_t>> struct_members;          // struct -> types
  std::map<std::uint32_t, testing::ScalarType> scalar;                         // type -> kind
  std::set<std::uint32_t> block, buffer_block;  // structs decorated Block, BufferBlock
  std::map<std::uint32_t, std::uint32_t> set_of, binding_of;                   // variable -> n
  std::map<std::uint32_t, std::uint32_t> pointee;                              // pointer -> type
  std::map<std::uint32_t, std::uint32_t> type_of;     // Uniform or StorageBuffer variable -> pointer
  std::map<std::uint32_t, std::uint32_t> storage_of;  // ... -> its storage class
};

// A literal string: UTF-8 bytes, little-endian within each word, ended by a NUL in the words.
std::string literal(std::span<const std::uint32_t> words) {
  std::string out;
  for (const std::uint32_t word : words)
    for (int shift = 0; shift < 32; shift += 8) {
      const char c = static_cast<char>((word >> shift) & 0xFF);
      if (c == '\0') return out;
      out += c;
    }
  return out;
}

testing::ScalarType scalar_type(std::span<const std::uint32_t> op) {
  const bool wide32 = op.size() >= 3 && op[2] == 32;
  if ((op[0] & 0xFFFF) == kOpTypeFloat) return wide32 ? testing::ScalarType::Float
                                                      : testing::ScalarType::Other;
  if (!wide32 || op.size() < 4) return testing::ScalarType::Other;
  return op[3] != 0 ? testing::ScalarType::Int : testing::ScalarType::Uint;
}

void note_block(BlockFacts& f, std::span<const std::uint32_t> op) {
  const std::uint32_t code = op[0] & 0xFFFF;
  if (code == kOpName && op.size() >= 2) {
    f.name[op[1]] = literal(op.subspan(2));
  } else if (code == kOpMemberName && op.size() >= 3) {
    f.member_name[{op[1], op[2]}] = literal(op.subspan(3));
  } else if ((code == kOpTypeInt || code == kOpTypeFloat) && op.size() >= 2) {
    f.scalar[op[1]] = scalar_type(op);
  } else if (code == kOpTypeStruct && op.size() >= 2) {
    f.struct_members[op[1]].assign(op.begin() + 2, op.end());
  } else if (code == kOpTypePointer && op.size() >= 4) {
    f.pointee[op[1]] = op[3];
  } else if (code == kOpVariable && op.size() >= 4 &&
             (op[3] == kClassUniform || op[3] == kClassStorageBuffer)) {
    f.type_of[op[2]] = op[1];
    f.storage_of[op[2]] = op[3];
  } else if (code == kOpDecorate && op.size() >= 3) {
    if (op[2] == kDecoBlock) f.block.insert(op[1]);
    if (op[2] == kDecoBufferBlock) f.buffer_block.insert(op[1]);
    if (op[2] == kDecoDescriptorSet && op.size() >= 4) f.set_of[op[1]] = op[3];
    if (op[2] == kDecoBinding && op.size() >= 4) f.binding_of[op[1]] = op[3];
  } else if (code == kOpMemberDecorate && op.size() >= 5 && op[3] == kDecoOffset) {
    f.offset[{op[1], op[2]}] = op[4];
  }
}

template <class Map, class Key>
auto value_or(const Map& map, const Key& key, typename Map::mapped_type fallback) {
  const auto it = map.find(key);
  return it == map.end() ? fallback : it->second;
}

void add_members(const BlockFacts& f, std::uint32_t type, std::uint32_t start, int depth,
                 std::vector<testing::BlockMember>& out) {
  if (depth > kMaxNesting) base::fault("shader code nests its uniform structs too deeply");
  const auto& types = f.struct_members.at(type);
  for (std::uint32_t k = 0; k < types.size(); ++k) {
    const std::uint32_t at = start + value_or(f.offset, std::pair{type, k}, 0u);
    if (f.struct_members.contains(types[k])) {
      add_members(f, types[k], at, depth + 1, out);
      continue;
    }
    out.push_back({value_or(f.member_name, std::pair{type, k}, std::string{}), at,
                   value_or(f.scalar, types[k], testing::ScalarType::Other)});
  }
}

}  // namespace

std::vector<testing::ShaderBlock> read_blocks(std::span<const std::uint32_t> spirv) {
  BlockFacts f;
  for_each_instruction(spirv, [&](std::span<const std::uint32_t> op) { note_block(f, op); });
  std::vector<testing::ShaderBlock> out;
  for (const auto& [variable, pointer] : f.type_of) {
    const std::uint32_t type = value_or(f.pointee, pointer, 0u);
    const bool storage =
        f.storage_of.at(variable) == kClassStorageBuffer || f.buffer_block.contains(type);
    if (!(storage || f.block.contains(type)) || !f.struct_members.contains(type)) continue;
    testing::ShaderBlock block{value_or(f.name, type, std::string{}),
                               value_or(f.set_of, variable, 0u),
                               value_or(f.binding_of, variable, 0u),
                               !storage,
                               {}};
    add_members(f, type, 0, 0, block.members);
    out.push_back(std::move(block));
  }
  return out;
}

ShaderInterface read_shader_interface(std::span<const std::uint32_t> spirv) {
  Facts f;
  std::map<std::uint32_t, std::uint32_t> members;  // struct id -> member count
  for_each_instruction(spirv, [&](std::span<const std::uint32_t> op) {
    if ((op[0] & 0xFFFF) == kOpTypeStruct && op.size() >= 2)
      members[op[1]] = static_cast<std::uint32_t>(op.size() - 2);
    note(f, op);
  });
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
