/*
 * Encodes the answer of one step. put_header writes the fixed header from ChunkStats in wire
 * order. encode_frame then checks the source spans against the vertex and segment counts and
 * appends their floats. The payload is render vertex data when that is present, otherwise
 * positions followed by orientations. Every check calls base::fault instead of returning, so a
 * caller gets either a whole frame or a raised base::Fault.
 */
#include "wire_frame.hpp"

#include <fmt/format.h>

#include "base/fault.hpp"
#include "yarn_sim_plugin/wire_le.hpp"

namespace yarn_sim_plugin {
namespace {

// 2^53 is the bound up to which every integer is exactly representable as a double, and the
// overflow count travels as an f64.
constexpr std::uint64_t kExactF64Limit = std::uint64_t{1} << 53;

// Writes ten u32 then five f64, 40 + 40 = 80 bytes. The order must match StepFrame's offsets.
void put_header(std::vector<std::uint8_t>& out, std::uint32_t seq,
                const yarn_sim::ChunkStats& stats, std::uint32_t payload_kind, double chunk_ms) {
  le::put_u32(out, seq);
  le::put_u32(out, stats.steps_completed);
  le::put_u32(out, stats.total_steps);
  le::put_u32(out, stats.n_verts);
  le::put_u32(out, stats.n_segs);
  le::put_u32(out, stats.converged ? 1 : 0);
  le::put_u32(out, stats.lbvh_stack_drop_entries);
  le::put_u32(out, stats.lbvh_refit_incomplete_entries);
  le::put_u32(out, payload_kind);
  le::put_u32(out, 0);  // reserved
  le::put_f64(out, stats.energy);
  le::put_f64(out, stats.max_displacement);
  le::put_f64(out, stats.n_contacts);
  // Exact, because encode_frame has already faulted on any count above 2^53.
  le::put_f64(out, static_cast<double>(stats.collision_overflow_entries));
  le::put_f64(out, chunk_ms);
}

}  // namespace

std::vector<std::uint8_t> encode_frame(std::uint32_t seq, const yarn_sim::ChunkStats& stats,
                                       const FrameSource& source, double chunk_ms) {
  if (stats.collision_overflow_entries > kExactF64Limit)
    base::fault(fmt::format("collision overflow count {} is not exact as f64",
                            stats.collision_overflow_entries));
  const bool render = source.render_vert_data.has_value();
  // Widened to 64 bits so the products below cannot wrap: 10 * 0xFFFFFFFF still fits easily.
  const std::uint64_t n_verts = stats.n_verts, n_segs = stats.n_segs;
  // Example: 100 vertices and 99 segments without render data need 3*100 + 4*99 = 696 floats; with
  // render data they need 10*100 = 1000.
  const std::uint64_t floats = render ? StepFrame::kRenderFloatsPerVert * n_verts
                                      : StepFrame::kPositionFloatsPerVert * n_verts +
                                            StepFrame::kOrientationFloatsPerSeg * n_segs;
  const std::uint64_t source_floats = render ? source.render_vert_data->size()
                                             : source.positions.size() + source.orientations.size();
  // Positions and orientations are checked apart: equal totals may still be split wrongly.
  const bool source_fits =
      render ? source_floats == floats
             : source.positions.size() == StepFrame::kPositionFloatsPerVert * n_verts &&
                   source.orientations.size() == StepFrame::kOrientationFloatsPerSeg * n_segs;

  std::vector<std::uint8_t> out;
  // Header plus 4 bytes per float, e.g. 80 + 4*696 = 2864 bytes, so the appends below never
  // reallocate.
  out.reserve(StepFrame::kHeaderBytes + 4 * floats);
  put_header(out, seq, stats,
             render ? StepFrame::kRenderVertData : StepFrame::kPositionsAndOrientations, chunk_ms);
  // Catches a put_header whose field list no longer adds up to kHeaderBytes.
  if (out.size() != StepFrame::kHeaderBytes)
    base::fault(
        fmt::format("frame header is {} bytes, expected {}", out.size(), StepFrame::kHeaderBytes));
  // Checked before appending so the buffer is never outgrown.
  if (!source_fits)
    base::fault(
        fmt::format("frame payload is {} bytes, expected {}", 4 * source_floats, 4 * floats));
  if (render) {
    le::put_f32s(out, *source.render_vert_data);
  } else {
    le::put_f32s(out, source.positions);
    le::put_f32s(out, source.orientations);
  }
  return out;
}

}  // namespace yarn_sim_plugin
