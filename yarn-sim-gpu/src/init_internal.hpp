#pragma once
// Pieces shared by the validation and the packing of YarnSimInit.

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <vector>

#include "yarn_sim/init.hpp"

namespace yarn_sim::init_detail {

// Sum of curveLengths as a 64-bit count.
std::uint64_t point_count(const YarnSimInit& in);

// The vector from point `first_point` to the next one, and its length, in double precision.
struct SegmentVector {
  std::array<double, 3> e{};
  double length = 0;
};
SegmentVector segment_vector(const std::vector<float>& positions, std::uint64_t first_point);

// Every check of the initial data, in order; the first failure wins.
std::expected<void, SimError> validate(const YarnSimInit& in);

// Quaternion (x, y, z, w), w the scalar part, in double precision.
struct Quat {
  double x = 0, y = 0, z = 0, w = 0;
};

inline Quat conj(const Quat& q) { return {-q.x, -q.y, -q.z, q.w}; }

inline double length(const Quat& q) {
  return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
}

inline Quat scaled(const Quat& q, double s) { return {q.x * s, q.y * s, q.z * s, q.w * s}; }

// (a⊗b).xyz = a.w·b.xyz + b.w·a.xyz + a.xyz × b.xyz, (a⊗b).w = a.w·b.w − a.xyz·b.xyz.
inline Quat mul(const Quat& a, const Quat& b) {
  return {a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y),
          a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
          a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x),
          a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}

}  // namespace yarn_sim::init_detail
