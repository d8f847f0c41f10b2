#pragma once
// Double-precision 3-vectors for host references of kernel tests. Bring them in with
// `using namespace test_support::vec3;` so that the operators are found.

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace yarn_sim::test_support::vec3 {

using V3 = std::array<double, 3>;

inline V3 operator+(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline V3 operator-(V3 a, V3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline V3 operator*(V3 a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline V3 cross(V3 a, V3 b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(V3 a) { return std::sqrt(dot(a, a)); }

// The x, y, z of entry i of a list with four floats per entry (vertex positions and the like).
inline V3 xyz(const std::vector<float>& v4, std::size_t i) {
  return {v4[4 * i], v4[4 * i + 1], v4[4 * i + 2]};
}

}  // namespace yarn_sim::test_support::vec3
