/*
 * Test helpers that write a RelaxNet in the TQNET layout that from_bytes reads, supply a small net
 * that passes validation, and patch single words of such bytes in place. to_bytes follows decode's
 * field order exactly: magic, version, five counts, three prefix counts, fifteen constants, sweeps
 * and max_frames, then the arrays. Counts are taken from the main vectors' sizes, so a net whose
 * companion arrays differ in length gives bytes that decode and then fail the length check.
 */
#include "support/net_bytes.hpp"

#include <bit>

namespace stitch_relax::testing {
namespace {

struct Writer {
  std::vector<std::uint8_t> bytes;

  // Least significant byte first: 0x01020304 is written as 04 03 02 01, the order Reader::word
  // reads.
  void u32(std::uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  }
  // Writes the float's bit pattern as a word, so infinities and NaN can be written as well as
  // finite values.
  void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
  void f32s(const std::vector<float>& vs) {
    for (float v : vs) f32(v);
  }
  template <std::size_t W>
  void groups(const std::vector<std::array<std::uint32_t, W>>& gs) {
    for (const auto& g : gs)
      for (std::uint32_t v : g) u32(v);
  }
};

// Keeps the low 32 bits of a size, the width of a count in the header.
std::uint32_t count(std::size_t n) { return static_cast<std::uint32_t>(n); }

}  // namespace

std::vector<std::uint8_t> to_bytes(const RelaxNet& net) {
  Writer w;
  for (char c : kNetMagic) w.bytes.push_back(static_cast<std::uint8_t>(c));
  w.u32(kNetVersion);
  // The header comes to 5 + 4 + 20 + 12 + 60 + 8 = 109 bytes, kNetHeaderBytes, so the arrays start
  // at byte 109.
  for (std::size_t n : {net.positions.size(), net.springs.size(), net.quads.size(),
                        net.struts.size(), net.stacks.size()})
    w.u32(count(n));
  w.u32(net.limited_springs);
  w.u32(net.floored_springs);
  w.u32(net.cloth_quads);
  for (auto constant : kConstants) w.f32(net.*constant);
  w.u32(net.sweeps);
  w.u32(net.max_frames);
  // Each position is three floats in x, y, z order, matching how the reader fills a Vec3.
  for (const Vec3& p : net.positions)
    for (float v : p) w.f32(v);
  w.f32s(net.masses);
  w.f32s(net.node_thicknesses);
  w.groups(net.springs);
  w.f32s(net.spring_rests);
  w.groups(net.quads);
  w.f32s(net.rest_areas);
  w.f32s(net.quad_thicknesses);
  w.groups(net.struts);
  w.f32s(net.rest_bends);
  w.f32s(net.strut_bend_stiffnesses);
  w.groups(net.stacks);
  w.f32s(net.stack_offsets);
  return w.bytes;
}

RelaxNet small_net() {
  RelaxNet n;
  n.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}};
  n.masses = {1, 1, 1, 1, 0.5f};
  n.node_thicknesses = {0.1f, 0.1f, 0.1f, 0.1f, 0.2f};
  n.springs = {{0, 1}, {1, 2}};
  n.spring_rests = {1, 1};
  n.quads = {{0, 1, 2, 3}};
  n.rest_areas = {1};
  n.quad_thicknesses = {0.1f};
  n.struts = {{0, 3, 4}};
  n.rest_bends = {0.25f};
  n.strut_bend_stiffnesses = {2};
  // The stack's frame nodes 0, 1, 3 give u = (1, 0, 0), v = (0, 1, 0) and a squared cross product
  // of 1, so stack_frames passes.
  n.stacks = {{4, 2, 0, 1, 3}};
  n.stack_offsets = {0.5f};
  n.limited_springs = 1;
  n.floored_springs = 2;
  n.cloth_quads = 1;
  n.k_stretch = 100, n.k_shear = 1, n.k_wale = 10, n.k_area = 5, n.k_contact = 50;
  n.k_stack = 20, n.k_limit = 1000, n.stretch_limit = 1.1f, n.compress_floor = 0.05f;
  n.thickness_ref = 0.1f, n.shear_width = 1, n.row_height = 0.5f, n.h = 0.01f;
  n.lift_speed = 0.01f, n.tolerance = 1e-10f;
  n.sweeps = 4;
  n.max_frames = 100;
  return n;
}

// Constant k sits at byte 41 + 4k, so put_f32(bytes, 89, 0) sets h to zero; bytes.at throws
// std::out_of_range for a word past the end.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t k = 0; k < 4; ++k)
    bytes.at(at + k) = static_cast<std::uint8_t>(value >> (8 * k));
}

void put_f32(std::vector<std::uint8_t>& bytes, std::size_t at, float value) {
  put_u32(bytes, at, std::bit_cast<std::uint32_t>(value));
}

}  // namespace stitch_relax::testing
