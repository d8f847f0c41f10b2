/*
 * Reads a SPIR-V module's words directly to learn its buffer bindings, workgroup size and block
 * layouts, without any Vulkan call. One pass over every instruction records decorations, pointer
 * and variable types, structs, scalar widths, names and member offsets into maps keyed by id. Both
 * public functions then walk the variables in id order and keep those in Uniform or StorageBuffer
 * storage. read_shader_interface classifies each by binding type; read_blocks keeps struct-typed
 * blocks and flattens their members into offsets from the block's start.
 */
#include "spirv_interface.hpp"

#include <base/fault.hpp>

#include <map>
#include <optional>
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
// Structs nested deeper than this in a block are refused as malformed.
constexpr int kMaxNesting = 8;

// Calls `each` with every instruction after the header. Faults on words that are not SPIR-V.
template <class Each>
void for_each_instruction(std::span<const std::uint32_t> spirv, Each&& each) {
  // The header takes the first five words, so anything shorter, or without the magic number first,
  // is refused, and instructions start at word 5.
  if (spirv.size() < 5 || spirv[0] != kMagic) base::fault("shader code is not SPIR-V");
  for (std::size_t at = 5; at < spirv.size();) {
    // The high 16 bits of an instruction's first word hold its word count; a count of 0 would
    // never advance and one running past the end would overrun, so both fault.
    const std::uint32_t words = spirv[at] >> 16;
    if (words == 0 || at + words > spirv.size())
      base::fault("shader code has a broken SPIR-V instruction");
    each(spirv.subspan(at, words));
    at += words;
  }
}

// What the module declares, by id.
struct Facts {
  std::map<std::uint32_t, std::uint32_t> set_of, binding_of;    // variable id -> number
  std::set<std::uint32_t> block, buffer_block, non_writable;    // decorated ids
  // Counts NonWritable member decorations per struct, not which members; read_only compares this
  // count with the struct's member count.
  std::map<std::uint32_t, std::uint32_t> non_writable_members;  // struct id -> count
  std::map<std::uint32_t, std::uint32_t> pointee;               // pointer id -> type id
  std::map<std::uint32_t, std::uint32_t> storage_of;            // variable id -> class
  std::map<std::uint32_t, std::uint32_t> type_of;               // variable id -> pointer
  // Stays 1, 1, 1 when the module has no LocalSize execution mode.
  std::array<std::uint32_t, 3> local_size{1, 1, 1};
  // For the blocks' members.
  std::map<std::uint32_t, std::vector<std::uint32_t>> struct_members;  // struct id -> types
  std::map<std::uint32_t, testing::ScalarType> scalar;                 // type id -> kind
  std::map<std::uint32_t, std::string> name;                           // id -> OpName
  using Member = std::pair<std::uint32_t, std::uint32_t>;              // (struct id, index)
  std::map<Member, std::string> member_name;
  std::map<Member, std::uint32_t> offset;
};

// A literal string: UTF-8 bytes, little-endian within each word, ended by a NUL in the words.
std::string literal(std::span<const std::uint32_t> words) {
  // Bytes are taken from the low end of each word; a word whose bytes are 'a', 'b', 'c', 0 yields
  // "abc", and without any NUL the whole span is used.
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
  // The width is at word 2 and, for integers, the signedness at word 3; only 32-bit types get a
  // specific kind, so a 64-bit float or a 16-bit integer is Other, and a nonzero signedness means
  // Int.
  const bool wide32 = op.size() >= 3 && op[2] == 32;
  if ((op[0] & 0xFFFF) == kOpTypeFloat)
    return wide32 ? testing::ScalarType::Float : testing::ScalarType::Other;
  if (!wide32 || op.size() < 4) return testing::ScalarType::Other;
  return op[3] != 0 ? testing::ScalarType::Int : testing::ScalarType::Uint;
}

void note_decoration(Facts& f, std::span<const std::uint32_t> op) {
  // OpDecorate holds the target id, the decoration, then its literals; set and binding take one
  // literal at word 3.
  const auto id = op[1], deco = op[2];
  if (deco == kDecoDescriptorSet && op.size() >= 4) f.set_of[id] = op[3];
  if (deco == kDecoBinding && op.size() >= 4) f.binding_of[id] = op[3];
  if (deco == kDecoBlock) f.block.insert(id);
  if (deco == kDecoBufferBlock) f.buffer_block.insert(id);
  if (deco == kDecoNonWritable) f.non_writable.insert(id);
}

void note_member_decoration(Facts& f, std::span<const std::uint32_t> op) {
  // OpMemberDecorate holds the struct id, the member index, the decoration and literals; the byte
  // offset is word 4, keyed by struct and member.
  if (op[3] == kDecoNonWritable) ++f.non_writable_members[op[1]];
  if (op[3] == kDecoOffset && op.size() >= 5) f.offset[{op[1], op[2]}] = op[4];
}

void note(Facts& f, std::span<const std::uint32_t> op) {
  // The opcode is in the low 16 bits.
  const std::uint32_t code = op[0] & 0xFFFF;
  // Each branch first checks the word count its fields need, so a short instruction is skipped
  // rather than read past its end.
  if (code == kOpDecorate && op.size() >= 3) {
    note_decoration(f, op);
  } else if (code == kOpMemberDecorate && op.size() >= 4) {
    note_member_decoration(f, op);
  } else if (code == kOpTypePointer && op.size() >= 4) {
    f.pointee[op[1]] = op[3];
  } else if (code == kOpVariable && op.size() >= 4) {
    // OpVariable holds the result type (a pointer), the result id, then the storage class, so the
    // variable id is word 2.
    f.type_of[op[2]] = op[1];
    f.storage_of[op[2]] = op[3];
  } else if (code == kOpExecutionMode && op.size() >= 6 && op[2] == kModeLocalSize) {
    // LocalSize follows the entry point and the mode, so x, y and z are at words 3 to 5.
    f.local_size = {op[3], op[4], op[5]};
  } else if (code == kOpTypeStruct && op.size() >= 2) {
    // Member types follow the result id; a struct with no members records an empty list.
    f.struct_members[op[1]].assign(op.begin() + 2, op.end());
  } else if ((code == kOpTypeInt || code == kOpTypeFloat) && op.size() >= 2) {
    f.scalar[op[1]] = scalar_type(op);
  } else if (code == kOpName && op.size() >= 2) {
    f.name[op[1]] = literal(op.subspan(2));
  } else if (code == kOpMemberName && op.size() >= 3) {
    f.member_name[{op[1], op[2]}] = literal(op.subspan(3));
  }
}

Facts read_facts(std::span<const std::uint32_t> spirv) {
  Facts f;
  for_each_instruction(spirv, [&](std::span<const std::uint32_t> op) { note(f, op); });
  return f;
}

// Returns a copy of the mapped value, or the fallback when the key is missing, without inserting
// anything.
template <class Map, class Key>
typename Map::mapped_type value_or(const Map& map, const Key& key,
                                   typename Map::mapped_type fallback) {
  const auto it = map.find(key);
  return it == map.end() ? fallback : it->second;
}

// The block type of a buffer variable (Uniform or StorageBuffer class), or nullopt.
std::optional<std::uint32_t> buffer_block_type(const Facts& f, std::uint32_t variable) {
  // Callers pass only ids taken from storage_of, so at() finds them.
  const std::uint32_t storage = f.storage_of.at(variable);
  if (storage != kClassUniform && storage != kClassStorageBuffer) return std::nullopt;
  // Follows variable to pointer type to pointee; a missing link gives 0 instead of faulting.
  return value_or(f.pointee, value_or(f.type_of, variable, 0u), 0u);
}

bool is_storage_buffer(const Facts& f, std::uint32_t variable, std::uint32_t block_type) {
  // The StorageBuffer class, or a struct decorated BufferBlock, marks a storage buffer.
  return f.storage_of.at(variable) == kClassStorageBuffer || f.buffer_block.contains(block_type);
}

// A buffer is read-only when the variable, or every member of its block, is NonWritable.
bool read_only(const Facts& f, std::uint32_t variable, std::uint32_t block_type) {
  if (f.non_writable.contains(variable)) return true;
  const auto members = f.struct_members.find(block_type);
  const std::size_t count = members == f.struct_members.end() ? 0 : members->second.size();
  // A struct with no known members is never read-only through its members; e.g. 3 members with 3
  // NonWritable decorations is read-only, with 2 it is not.
  return count > 0 && value_or(f.non_writable_members, block_type, 0u) >= count;
}

void add_members(const Facts& f, std::uint32_t type, std::uint32_t start, int depth,
                 std::vector<testing::BlockMember>& out) {
  // The limit also stops a struct that lists itself as a member from recursing without end.
  if (depth > kMaxNesting) base::fault("shader code nests its block structs too deeply");
  const auto& types = f.struct_members.at(type);
  for (std::uint32_t k = 0; k < types.size(); ++k) {
    // Offsets add up through nesting: a member at 8 inside a struct placed at 16 is reported at
    // 24; a missing Offset counts as 0.
    const std::uint32_t at = start + value_or(f.offset, Facts::Member{type, k}, 0u);
    if (f.struct_members.contains(types[k])) {
      add_members(f, types[k], at, depth + 1, out);
      continue;
    }
    // Unnamed members get an empty name, and leaves that are neither structs nor known scalars,
    // such as vectors or arrays, are reported as Other.
    out.push_back({value_or(f.member_name, Facts::Member{type, k}, std::string{}), at,
                   value_or(f.scalar, types[k], testing::ScalarType::Other)});
  }
}

}  // namespace

std::vector<testing::ShaderBlock> read_blocks(std::span<const std::uint32_t> spirv) {
  const Facts f = read_facts(spirv);
  std::vector<testing::ShaderBlock> out;
  // std::map iterates in ascending id, so blocks come out ordered by variable id.
  for (const auto& [variable, storage] : f.storage_of) {
    const auto type = buffer_block_type(f, variable);
    if (!type || !f.struct_members.contains(*type)) continue;
    const bool storage_buffer = is_storage_buffer(f, variable, *type);
    // A Uniform-class variable counts only when its struct is decorated Block or BufferBlock.
    if (!storage_buffer && !f.block.contains(*type)) continue;
    testing::ShaderBlock block{value_or(f.name, *type, std::string{}),
                               value_or(f.set_of, variable, 0u),
                               value_or(f.binding_of, variable, 0u),
                               !storage_buffer,
                               {}};
    add_members(f, *type, 0, 0, block.members);
    out.push_back(std::move(block));
  }
  return out;
}

ShaderInterface read_shader_interface(std::span<const std::uint32_t> spirv) {
  const Facts f = read_facts(spirv);
  ShaderInterface out;
  out.workgroup_size = f.local_size;
  for (const auto& [variable, storage] : f.storage_of) {
    const auto type = buffer_block_type(f, variable);
    // A variable lacking either a set or a binding decoration is left out.
    if (!type || !f.set_of.contains(variable) || !f.binding_of.contains(variable)) continue;
    // Uniform is the default; storage buffers become ReadOnlyStorage or Storage by their
    // NonWritable decorations.
    BufferBindingType binding_type = BufferBindingType::Uniform;
    if (is_storage_buffer(f, variable, *type))
      binding_type = read_only(f, variable, *type) ? BufferBindingType::ReadOnlyStorage
                                                   : BufferBindingType::Storage;
    out.bindings.push_back({f.set_of.at(variable), f.binding_of.at(variable), binding_type});
  }
  return out;
}

}  // namespace compute::detail
