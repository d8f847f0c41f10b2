// Packing of validated initial data into SimData. All arithmetic is in double precision from the
// single-precision inputs; each value is rounded to single precision once, when it is written.
#include <array>
#include <cstdint>
#include <vector>

#include "init_internal.hpp"
#include "le_words.hpp"
#include "yarn_sim/init.hpp"

namespace yarn_sim {
namespace {

using init_detail::Quat;
using init_detail::SegmentVector;

constexpr double kHalfTurn = 0.7071067811865475;
constexpr double kTiny = 1e-10;
constexpr std::size_t kAdjEntries = 4;

Quat divided(const Quat& q, double d) { return {q.x / d, q.y / d, q.z / d, q.w / d}; }

// The rotation taking the material axis +X onto the segment's direction.
Quat segment_orientation(const SegmentVector& v) {
  const double dx = v.e[0] / v.length, dy = v.e[1] / v.length, dz = v.e[2] / v.length;
  const double c = 1.0 + dx;
  // When the direction is nearly −X, c is close to zero and the general formula would divide by
  // almost nothing. The fixed half turn about the axis (0, −1, 1)/√2 maps +X to −X instead.
  if (c < kTiny) return {0.0, -kHalfTurn, kHalfTurn, 0.0};
  // The quaternion (+X × d, 1 + +X·d), once normalised, rotates +X onto d. For d = (0, 1, 0) this
  // gives (0, 0, 1, 1)/√2, a quarter turn about Z.
  const Quat q{0.0, -dz, dy, c};
  return divided(q, init_detail::length(q));
}

// Each vertex has four consecutive floats starting at v·4, written as x, y, z, w.
void put_quat(std::vector<float>& list, std::uint32_t v, const Quat& q) {
  const std::size_t at = std::size_t{v} * 4;
  list[at] = static_cast<float>(q.x);
  list[at + 1] = static_cast<float>(q.y);
  list[at + 2] = static_cast<float>(q.z);
  list[at + 3] = static_cast<float>(q.w);
}

// Records up to kAdjEntries segments touching one vertex, whether the vertex is each segment's vi1
// end, and whether a bend joint is stored at this vertex.
struct VertexLinks {
  std::array<std::uint32_t, kAdjEntries> seg{};
  std::array<bool, kAdjEntries> is_vi1{};
  std::uint8_t count = 0;
  bool bend = false;
};

class Packer {
 public:
  explicit Packer(const YarnSimInit& in) : in_(in) {}

  // Yarns with fewer than two points produce no vertices or segments, but their points still
  // advance p0. Because of this, vertex indices count only packed points, while p0 indexes
  // positions.
  SimData run() {
    allocate();
    std::uint64_t p0 = 0;
    for (std::size_t j = 0; j < in_.curveLengths.size(); ++j) {
      if (in_.curveLengths[j] >= 2) pack_yarn(j, p0);
      p0 += in_.curveLengths[j];
    }
    write_flags_and_adjacency();
    return std::move(out_);
  }

 private:
  // Counts only yarns of two or more points. For example, curveLengths {3, 1, 2} give 5 vertices
  // and 3 segments. The per-vertex arrays hold 4 floats per vertex, and the adjacency holds 4
  // entries of 4 floats each, preset to −1 to mark unused entries. The segment lists are only
  // reserved, then filled by push_back.
  void allocate() {
    std::uint64_t verts = 0, segs = 0;
    for (const std::uint32_t l : in_.curveLengths)
      if (l >= 2) verts += l, segs += l - 1u;
    const auto nv = static_cast<std::size_t>(verts);
    out_.pos.assign(nv * 4, 0.0f);
    out_.mass.assign(nv * 4, 0.0f);
    out_.vertSegAdj.assign(nv * 16, -1.0f);
    out_.perVertScalars.assign(nv * 4, 0.0f);
    out_.vertQ.assign(nv * 4, 0.0f);
    out_.vertQRests.assign(nv * 4, 0.0f);
    out_.restLengths.reserve(static_cast<std::size_t>(segs));
    out_.segPacked.reserve(static_cast<std::size_t>(segs));
    out_.segOwnerVert.reserve(static_cast<std::size_t>(segs));
    links_.assign(nv, {});
    pinned_.assign(nv, false);
    for (const std::uint32_t p : in_.pinnedIndices)
      if (p < nv) pinned_[p] = true;
  }

  void pack_yarn(std::size_t j, std::uint64_t p0) {
    const std::uint32_t points = in_.curveLengths[j];
    // s is the first vertex index of this yarn, since nVerts counts every vertex added so far.
    const std::uint32_t s = out_.nVerts;
    std::vector<SegmentVector> edges(points - 1u);
    double drawn = 0.0;
    for (std::uint32_t k = 0; k + 1 < points; ++k) {
      edges[k] = init_detail::segment_vector(in_.positions, p0 + k);
      drawn += edges[k].length;
    }
    const double mean = drawn / static_cast<double>(points - 1u);
    // Every point of the yarn gets the same inverse mass, 1 / (density · mean drawn segment length
    // · massInflation). For example, density 2, mean 0.5 and inflation 1 give 1.0.
    const double inv_mass = 1.0 / (double{in_.linearDensityPerCurve[j]} * mean * in_.massInflation);
    for (std::uint32_t k = 0; k < points; ++k) add_vertex(p0 + k, inv_mass);

    std::vector<double> rest(edges.size());
    std::vector<Quat> orient(edges.size());
    for (std::uint32_t k = 0; k < edges.size(); ++k) {
      rest[k] = rest_length(j, p0 + k, edges[k].length);
      orient[k] = segment_orientation(edges[k]);
      add_segment(j, s + k, rest[k], orient[k]);
    }
    // A yarn of p points has p − 2 joints. Joint i is stored at vertex s + i, the owner of segment
    // i, so 4 points give bends at s and s + 1.
    for (std::uint32_t i = 0; i + 2 < points; ++i) add_bend(j, s + i, rest, orient, i);
    if (points > 2) out_.nAngles += points - 2u;
  }

  void add_vertex(std::uint64_t point, double inv_mass) {
    const std::uint32_t v = out_.nVerts++;
    const std::size_t at = std::size_t{v} * 4;
    for (std::size_t c = 0; c < 3; ++c)
      out_.pos[at + c] = in_.positions[static_cast<std::size_t>(point) * 3 + c];
    // A pinned vertex gets inverse mass 0.
    out_.mass[at] = pinned_[v] ? 0.0f : static_cast<float>(inv_mass);
  }

  // Rest length is the per-point restScale (1 when the list is empty) × drawn length × (1 −
  // tension). For example, scale 1, drawn 2 and tension 0.25 give 1.5.
  double rest_length(std::size_t j, std::uint64_t point, double drawn) const {
    const double scale =
        in_.restScale.empty() ? 1.0 : double{in_.restScale[static_cast<std::size_t>(point)]};
    return scale * drawn * (1.0 - double{in_.tensionPerCurve[j]});
  }

  // Segment n joins vertices a and a + 1, and the stiffness is stored premultiplied by the rest
  // length. Vertex a owns the segment: its scalar slots 1 and 2 take r and kss·r, and its vertQ
  // takes the segment's orientation. The yarn's last vertex owns no segment, so its vertQ stays
  // zero.
  void add_segment(std::size_t j, std::uint32_t a, double r, const Quat& q) {
    const std::uint32_t n = out_.nSegs++;
    const double kss_r = double{in_.kssPerCurve[j]} * r;
    out_.restLengths.push_back(static_cast<float>(r));
    out_.segPacked.push_back({static_cast<float>(kss_r), static_cast<float>(r),
                              in_.radiiPerCurve[j], in_.frictionPerCurve[j], a, a + 1,
                              static_cast<std::uint32_t>(j), 0});
    out_.segOwnerVert.push_back(a);
    link(a, n, false);
    link(a + 1, n, true);
    out_.perVertScalars[std::size_t{a} * 4 + 1] = static_cast<float>(r);
    out_.perVertScalars[std::size_t{a} * 4 + 2] = static_cast<float>(kss_r);
    put_quat(out_.vertQ, a, q);
  }

  void link(std::uint32_t v, std::uint32_t seg, bool is_vi1) {
    VertexLinks& l = links_[v];
    // This cap keeps the fixed arrays in bounds.
    if (l.count == kAdjEntries) return;  // a chain vertex touches two segments at most
    l.seg[l.count] = seg;
    l.is_vi1[l.count] = is_vi1;
    ++l.count;
  }

  // Joint i of yarn j, at vertex v, between its segments i and i + 1.
  void add_bend(std::size_t j, std::uint32_t v, const std::vector<double>& rest,
                const std::vector<Quat>& orient, std::uint32_t i) {
    // The rest rotation starts as the identity. With Baked curvature it is the normalised relative
    // rotation conj(q_i)⊗q_{i+1}, and it stays the identity when that product is nearly zero.
    Quat q{0.0, 0.0, 0.0, 1.0};
    if (in_.restCurvature == RestCurvature::Baked) {
      const Quat rel = init_detail::mul(init_detail::conj(orient[i]), orient[i + 1]);
      const double len = init_detail::length(rel);
      if (len > kTiny) q = divided(rel, len);
    }
    // The weight is 4·kbt divided by the mean of the two rest lengths, and it scales the stored
    // quaternion, so the stored value is not unit length. For example, kbt 1 with rests 1 and 3
    // gives weight 2.
    const double weight = 4.0 * double{in_.kbtPerCurve[j]} / ((rest[i] + rest[i + 1]) / 2.0);
    put_quat(out_.vertQRests, v, init_detail::scaled(q, weight));
    links_[v].bend = true;
  }

  // Flags record ownership as vi0, being a vi1 end, and a stored bend. A vertex that is vi0 of no
  // segment gets kFlagOwnsNone. Each adjacency entry is written as segment index and vi1 marker,
  // and entries 2 and 3 stay −1. The flags are stored as a float in scalar slot 0.
  void write_flags_and_adjacency() {
    for (std::uint32_t v = 0; v < out_.nVerts; ++v) {
      const VertexLinks& l = links_[v];
      std::uint32_t flags = 0;
      for (std::uint8_t e = 0; e < l.count; ++e) {
        flags |= l.is_vi1[e] ? kFlagSegmentEnds : kFlagOwnsSegment;
        float* entry = &out_.vertSegAdj[std::size_t{v} * 16 + std::size_t{e} * 4];
        entry[0] = static_cast<float>(l.seg[e]);
        entry[1] = l.is_vi1[e] ? 1.0f : 0.0f;
      }
      if (l.bend) flags |= kFlagBendNext;
      if (!(flags & kFlagOwnsSegment)) flags |= kFlagOwnsNone;
      out_.perVertScalars[std::size_t{v} * 4] = static_cast<float>(flags);
    }
  }

  const YarnSimInit& in_;
  SimData out_;
  std::vector<VertexLinks> links_;
  std::vector<bool> pinned_;
};

}  // namespace

std::expected<SimData, SimError> try_build_sim_data(const YarnSimInit& init) {
  // Packer indexes every list without checks, so it runs only after validation passes.
  if (auto ok = init_detail::validate(init); !ok) return std::unexpected(ok.error());
  return Packer(init).run();
}

// Each record is eight little-endian 4-byte fields at offsets 0 to 28, and records are
// kSegPackedBytes apart.
std::vector<std::byte> seg_packed_bytes(std::span<const SegPacked> segs) {
  std::vector<std::byte> bytes(segs.size() * kSegPackedBytes);
  std::size_t at = 0;
  for (const SegPacked& s : segs) {
    le::put_f32(bytes, at, s.kss);
    le::put_f32(bytes, at + 4, s.restLen);
    le::put_f32(bytes, at + 8, s.radius);
    le::put_f32(bytes, at + 12, s.frictionCoeff);
    le::put_u32(bytes, at + 16, s.vi0);
    le::put_u32(bytes, at + 20, s.vi1);
    le::put_u32(bytes, at + 24, s.rodId);
    le::put_u32(bytes, at + 28, s._pad3);
    at += kSegPackedBytes;
  }
  return bytes;
}

}  // namespace yarn_sim
