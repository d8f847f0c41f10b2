#pragma once
// StepFrame: the answer of `step`. An 80-byte little-endian header (ten u32, then five f64),
// then 32-bit floats: render vertex data (kind 1, 10 per vertex), or positions x, y, z per vertex
// followed by orientations, 4 per segment (kind 6).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "yarn_sim/chunk_stats.hpp"

namespace yarn_sim_plugin {

struct StepFrame {
  static constexpr std::size_t kHeaderBytes = 80;
  static constexpr std::uint32_t kRenderVertData = 1;            // payload_kind
  static constexpr std::uint32_t kPositionsAndOrientations = 6;  // positions (2) | orientations (4)
  static constexpr std::size_t kRenderFloatsPerVert = 10;
  static constexpr std::size_t kPositionFloatsPerVert = 3;
  static constexpr std::size_t kOrientationFloatsPerSeg = 4;

  // Header byte offsets.
  static constexpr std::size_t kSeqAt = 0, kStepsCompletedAt = 4, kTotalStepsAt = 8, kNVertsAt = 12,
                               kNSegsAt = 16, kConvergedAt = 20, kStackDropAt = 24,
                               kRefitIncompleteAt = 28, kPayloadKindAt = 32, kReservedAt = 36,
                               kEnergyAt = 40, kMaxDisplacementAt = 48, kNContactsAt = 56,
                               kOverflowAt = 64, kChunkMsAt = 72;
};

// What follows the header, as the simulation holds it after the step.
struct FrameSource {
  // Render vertex data from a completed step, when it exists; the frame is then of kind 1.
  std::optional<std::span<const float>> render_vert_data;
  std::span<const float> positions;     // x, y, z per vertex
  std::span<const float> orientations;  // one quaternion (x, y, z, w) per segment
};

// Builds the frame bytes in one allocation of the final size. Counts come from `stats`. Raises
// base::Fault on a broken invariant: an overflow count above 2^53, or a source whose float count
// differs from what the counts imply. Called on the simulation's worker thread.
std::vector<std::uint8_t> encode_frame(std::uint32_t seq, const yarn_sim::ChunkStats& stats,
                                       const FrameSource& source, double chunk_ms);

}  // namespace yarn_sim_plugin
