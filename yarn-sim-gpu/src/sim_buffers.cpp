// The simulation's buffer table and the making of its buffers.
#include "sim_buffers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/fault.hpp"
#include "le_words.hpp"
#include "shaders_blocks.hpp"
#include "sim_bytes.hpp"

namespace yarn_sim::sim {
namespace {

using U = compute::BufferUsages;
// These are short names for the usage flags used by the tables below.
constexpr U S = U::STORAGE, UNI = U::UNIFORM, CS = U::COPY_SRC, CD = U::COPY_DST, MR = U::MAP_READ;
constexpr std::uint64_t kRefitArgsBytes = 16;

// Each helper sets one byte size of a SizeRule: per vertex, per segment, per inner node, or fixed.
// vert can also add fixed bytes, so NumCols's vert(4, 4) gives 4 × n_verts + 4 bytes, one word per
// vertex plus one.
constexpr SizeRule vert(std::uint32_t bytes, std::uint32_t fixed = 0) {
  return {bytes, 0, 0, 0, fixed};
}
constexpr SizeRule seg(std::uint32_t bytes) { return {0, bytes, 0, 0, 0}; }
constexpr SizeRule inner(std::uint32_t bytes) { return {0, 0, bytes, 0, 0}; }
constexpr SizeRule fixed(std::uint32_t bytes) { return {0, 0, 0, 0, bytes}; }

// descriptor() reads this table by buffer index, so the entries must stay in the order of their
// ids. Fill::Data entries get their bytes from contents(); Fill::Zero entries are created without
// initial data.
const std::array<BufferDescriptor, kSimBufferCount> kBuffers{{
    {Buf::Pos, vert(16), S | CS, Fill::Data},
    {Buf::Vel, vert(16), S | CS, Fill::Zero},
    {Buf::LastVel, vert(16), S | CS, Fill::Zero},
    {Buf::Dx, vert(16), S | CS, Fill::Zero},
    {Buf::DxPrev, vert(16), S | CD | CS, Fill::Zero},
    {Buf::LastPos, vert(16), S | CS, Fill::Data},
    {Buf::Mass, vert(16), S | CS, Fill::Data},
    {Buf::VertSegAdj, vert(64), S | CS, Fill::Data},
    {Buf::OwnerVertToSeg, vert(4), S | CS, Fill::Data},
    {Buf::PerVertScalars, vert(16), S | CS, Fill::Data},
    {Buf::VertQ, vert(16), S | CS, Fill::Data},
    {Buf::VertQRests, vert(16), S | CS, Fill::Data},
    {Buf::ContactData, vert(48), S | CS, Fill::Zero},
    {Buf::SegPacked, seg(32), S | CS, Fill::Data},
    {Buf::NumCols, vert(4, 4), S | CD | CS, Fill::Zero},
    {Buf::Collisions, vert(4 * kCollisionSlots), S | CD | CS, Fill::Zero},
    {Buf::Aabb, seg(32), S | CS, Fill::Zero},
    {Buf::MortonCodes, seg(4), S | CS, Fill::Zero},
    {Buf::SegIds, seg(4), S | CS, Fill::Zero},
    {Buf::MortonScratch, seg(4), S | CS, Fill::Zero},
    {Buf::IdsScratch, seg(4), S | CS, Fill::Zero},
    {Buf::RadixHist, {0, 0, 0, 4, 0}, S | CS, Fill::Zero},
    {Buf::RadixBlockSums, fixed(1024), S | CS, Fill::Zero},
    {Buf::LbvhParams, fixed(shaders::kLbvhParamsBytes), UNI | CD, Fill::Zero},
    {Buf::ClearFlagsParams, fixed(shaders::kClearParamsBytes), UNI | CD, Fill::Zero},
    {Buf::ClearColsParams, fixed(shaders::kClearParamsBytes), UNI | CD, Fill::Zero},
    {Buf::ClearHistParams, fixed(shaders::kClearParamsBytes), UNI | CD, Fill::Zero},
    {Buf::ClearContactParams, fixed(shaders::kClearParamsBytes), UNI | CD, Fill::Zero},
    {Buf::NodeChild, inner(16), S | CS, Fill::Zero},
    {Buf::NodeBoundsFlat, inner(24), S | CS, Fill::Zero},
    {Buf::NodeFlags, inner(4), S | CS, Fill::Zero},
    {Buf::ScratchPos, vert(16), S | CS, Fill::Zero},
    {Buf::SimParams, fixed(shaders::kSimParamsBytes), UNI | CD, Fill::Zero},
    {Buf::StagingPos, vert(16), MR | CD, Fill::Zero},
    {Buf::StagingQ, vert(16), MR | CD, Fill::Zero},
    {Buf::StagingCols, vert(4, 4), MR | CD, Fill::Zero},
}};

// descriptor() looks these up after the kSimBufferCount simulation entries, so they are also kept
// in id order. create_buffers does not make these.
const std::array<BufferDescriptor, kRenderBufferCount> kRenderBuffers{{
    {Buf::VertQ0, vert(16), S | CD | CS, Fill::Zero},
    {Buf::BaseFrameN, vert(12), S | CS, Fill::Given},
    {Buf::TwistAngle, vert(4), S | CS, Fill::Given},
    {Buf::RenderVertData, vert(40), S | CS, Fill::Zero},
    {Buf::StagingVertData, vert(40), MR | CD, Fill::Zero},
    {Buf::RenderVertParams, fixed(shaders::kRenderVertParamsBytes), UNI | CD, Fill::Zero},
}};

// Pos and LastPos start from the same positions. Any buffer without a case here faults.
std::vector<std::byte> contents(Buf buffer, const Plan& plan, const SimData& d) {
  switch (buffer) {
    case Buf::Pos:
    case Buf::LastPos: return f32_bytes(d.pos);
    case Buf::Mass: return f32_bytes(d.mass);
    case Buf::VertSegAdj: return f32_bytes(d.vertSegAdj);
    case Buf::OwnerVertToSeg: return u32_bytes(owner_vert_to_seg(plan.n_verts, d.segOwnerVert));
    case Buf::PerVertScalars: return f32_bytes(d.perVertScalars);
    case Buf::VertQ: return f32_bytes(d.vertQ);
    case Buf::VertQRests: return f32_bytes(d.vertQRests);
    case Buf::SegPacked: return seg_packed_bytes(d.segPacked);
    default: break;
  }
  base::fault(fmt::format("buffer {} has no initial data", label(buffer)));
}

// A storage buffer sized 0 faults, for example a per-segment buffer when n_segs is 0. For filled
// buffers the data's length must equal the size rule; for example, Pos needs 16 × n_verts bytes,
// four floats per vertex.
compute::Buffer make(const compute::Device& device, const Plan& plan, const SimData& data,
                     const BufferDescriptor& s) {
  const std::string name(label(s.id));
  const std::uint64_t bytes = buffer_bytes(plan, s.id);
  if (bytes == 0 && s.usage.contains(U::STORAGE))
    base::fault(fmt::format("storage buffer {} would be empty", name));
  if (s.fill == Fill::Zero) return device.create_buffer({name, bytes, s.usage});
  const auto filled = contents(s.id, plan, data);
  if (filled.size() != bytes)
    base::fault(fmt::format("buffer {} gets {} bytes for {}", name, filled.size(), bytes));
  return device.create_buffer_init(name, filled, s.usage);
}

void write_blocks(const compute::Queue& queue, const Plan& plan, const Buffers& b) {
  // Each pass gets its own block with the same n, workgroup count and histogram length; only the
  // shift differs.
  for (std::uint32_t pass = 0; pass < kRadixPasses; ++pass)
    queue.write_buffer(b.radix_digit_params[pass], 0,
                       shaders::radix_params_bytes(plan.n_segs, pass, plan.num_wg, plan.hist_len));
  // Each clear count is the target buffer's size in 4-byte words: NodeFlags has inner words,
  // NumCols n_verts + 1, RadixHist hist_len, and ContactData 12 per vertex from its 48 bytes.
  const struct {
    Buf buffer;
    std::uint32_t count;
  } clears[] = {
      {Buf::ClearFlagsParams, plan.inner},
      {Buf::ClearColsParams, plan.n_verts + 1},
      {Buf::ClearHistParams, plan.hist_len},
      {Buf::ClearContactParams, 12 * plan.n_verts},
  };
  for (const auto& c : clears)
    queue.write_buffer(b[c.buffer], 0, shaders::clear_params_bytes(c.count, 0));
}

}  // namespace

std::span<const BufferDescriptor> buffer_table() { return kBuffers; }
std::span<const BufferDescriptor> render_buffer_table() { return kRenderBuffers; }

// Indices past kSimBufferCount go to the render table, where at() throws std::out_of_range for an
// index beyond it.
const BufferDescriptor& descriptor(Buf buffer) {
  const std::size_t i = index(buffer);
  return i < kSimBufferCount ? kBuffers[i] : kRenderBuffers.at(i - kSimBufferCount);
}

// Each product is taken in 64 bits so large counts cannot wrap. For example, 48 bytes for
// 100,000,000 vertices is 4,800,000,000, beyond 32 bits.
std::uint64_t buffer_bytes(const Plan& plan, Buf buffer) {
  const SizeRule& r = descriptor(buffer).size;
  return std::uint64_t{r.per_vert} * plan.n_verts + std::uint64_t{r.per_seg} * plan.n_segs +
         std::uint64_t{r.per_inner} * plan.inner + std::uint64_t{r.per_hist} * plan.hist_len +
         r.fixed;
}

// This adds the per-pass radix blocks and the refit arguments, which neither table lists, because
// create_buffers makes them separately.
std::uint64_t gpu_bytes(const Plan& plan, bool with_render) {
  std::uint64_t total = kRadixPasses * shaders::kRadixParamsBytes + kRefitArgsBytes;
  for (const auto& s : kBuffers) total += buffer_bytes(plan, s.id);
  if (with_render)
    for (const auto& s : kRenderBuffers) total += buffer_bytes(plan, s.id);
  return total;
}

// Render ids are refused here because named holds only the simulation's own buffers.
const compute::Buffer& Buffers::operator[](Buf buffer) const {
  if (index(buffer) >= kSimBufferCount)
    base::fault(fmt::format("{} is not one of the simulation's own buffers", label(buffer)));
  return named[index(buffer)];
}

// This destroys every buffer create_buffers made: the named ones, the per-pass radix blocks and
// the refit arguments.
void Buffers::destroy() const {
  for (const auto& b : named) b.destroy();
  for (const auto& b : radix_digit_params) b.destroy();
  refit_args.destroy();
}

Buffers create_buffers(const compute::Device& device, const compute::Queue& queue, const Plan& plan,
                       const SimData& data) {
  Buffers b;
  // Buffers are created in table order, and the per-pass radix blocks are made right after
  // SimParams.
  for (const BufferDescriptor& s : kBuffers) {
    b.named[index(s.id)] = make(device, plan, data, s);
    if (s.id != Buf::SimParams) continue;
    for (std::uint32_t pass = 0; pass < kRadixPasses; ++pass)
      b.radix_digit_params[pass] =
          device.create_buffer({"radixDigitParams", shaders::kRadixParamsBytes, UNI | CD});
  }
  // The buffer is flagged INDIRECT so it can supply dispatch arguments as well as storage.
  b.refit_args = device.create_buffer({"refitArgs", kRefitArgsBytes, S | U::INDIRECT | CD | CS});
  // The uniform blocks are written only after every buffer they go into exists.
  write_blocks(queue, plan, b);
  return b;
}

}  // namespace yarn_sim::sim
