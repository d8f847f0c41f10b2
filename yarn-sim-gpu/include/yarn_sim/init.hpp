#pragma once
// Initial yarn data: validation of YarnSimInit and its packing into the per-vertex and
// per-segment arrays the simulation's GPU buffers start from. Pure host code; any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "yarn_sim/error.hpp"

namespace yarn_sim {

// Rest shape of the bends: the drawn shape, or a straight rod.
enum class RestCurvature : std::uint8_t { Baked, Straight };

// The drawn yarns as chains of points ("point" = one entry of positions / 3, "yarn" = one entry
// of curveLengths), with per-yarn material values and optional per-point rest-length factors.
struct YarnSimInit {
  std::vector<float> positions;              // x, y, z per point, the yarns one after another
  std::vector<std::uint32_t> curveLengths;   // points per yarn
  std::vector<std::uint32_t> pinnedIndices;  // vertex numbers that never move
  std::vector<float> radiiPerCurve;
  std::vector<float> kssPerCurve;  // stretch-shear stiffness
  std::vector<float> kbtPerCurve;  // bend-twist stiffness
  std::vector<float> frictionPerCurve;
  std::vector<float> tensionPerCurve;        // fraction by which rest lengths are shortened
  std::vector<float> linearDensityPerCurve;  // mass per unit length
  std::vector<float> restScale;              // per point; empty means 1 everywhere
  std::vector<float> restScaleMin;           // per point stretch limit; empty means 0.2f
  double kFriction = 0.0;                    // friction stiffness (initial parameter only)
  double massInflation = 1.0;                // factor on every yarn's mass
  RestCurvature restCurvature = RestCurvature::Baked;

  bool operator==(const YarnSimInit&) const = default;
};

// The per-segment record, eight 32-bit words in this order.
struct SegPacked {
  float kss = 0;  // the yarn's stretch-shear stiffness times restLen
  float restLen = 0;
  float radius = 0;
  float frictionCoeff = 0;
  std::uint32_t vi0 = 0;  // owner vertex
  std::uint32_t vi1 = 0;
  std::uint32_t rodId = 0;  // index of the yarn in curveLengths
  std::uint32_t _pad3 = 0;

  bool operator==(const SegPacked&) const = default;
};
inline constexpr std::size_t kSegPackedBytes = 32;

// Flag bits of perVertScalars.x.
inline constexpr std::uint32_t kFlagSegmentEnds = 1;  // v is some segment's vi1
inline constexpr std::uint32_t kFlagOwnsSegment = 2;  // v is some segment's vi0
inline constexpr std::uint32_t kFlagBendNext = 4;     // v and v+1 own segments of one yarn
inline constexpr std::uint32_t kFlagOwnsNone = 8;     // complement of kFlagOwnsSegment

// The packed arrays; every float list is single precision, flattened (4 or 16 per vertex).
struct SimData {
  std::vector<float> restLengths;           // nSegs
  std::vector<float> pos;                   // 4 per vertex: x, y, z, 0
  std::vector<float> mass;                  // 4 per vertex: inverse mass, 0, 0, 0
  std::vector<SegPacked> segPacked;         // nSegs
  std::vector<float> vertSegAdj;            // 16 per vertex: 4 entries (segment, is vi1, -1, -1)
  std::vector<float> perVertScalars;        // 4 per vertex: flags, rest length, kss x rest, 0
  std::vector<float> vertQ;                 // 4 per vertex: orientation of the owned segment
  std::vector<float> vertQRests;            // 4 per vertex: weighted rest rotation to the next
  std::vector<std::uint32_t> segOwnerVert;  // nSegs: vi0 of each segment
  std::uint32_t nVerts = 0;
  std::uint32_t nSegs = 0;
  std::uint32_t nAngles = 0;
};

// Validates `init` in its fixed order and packs it. The first failure is returned as an
// application SimError (action "report") and nothing is built.
std::expected<SimData, SimError> try_build_sim_data(const YarnSimInit& init);

// Little-endian bytes of a segPacked list, 32 bytes per record, for the "segPacked" buffer.
std::vector<std::byte> seg_packed_bytes(std::span<const SegPacked> segs);

namespace init {

struct StretchLimit {
  double ratio = 0;         // largest stretch limit / rest scale over all points
  double drawn_factor = 1;  // 1 / rest scale of the first point reaching that ratio
  double limit_factor = 5;  // 1 / stretch limit of that point
};

// The per-point part of the validation: list lengths of restScale and restScaleMin, then each
// point's rest scale and stretch limit. Does not apply the final ratio check.
std::expected<StretchLimit, SimError> stretch_limit(const YarnSimInit& init);

}  // namespace init
}  // namespace yarn_sim
