#pragma once
// The stitch net that the page builds for relaxation, its byte reader and its validation.
//
// The bytes are the little-endian "TQNET" version 1 file: a 109-byte header of counts, prefix
// counts and constants, then the per-node and per-element arrays without gaps. Every failure is
// one line of text beginning "relax net: "; callers wrap it in a sentence of their own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace stitch_relax {

using Vec3 = std::array<float, 3>;
using Spring = std::array<std::uint32_t, 2>;  // end a, end b
using Quad = std::array<std::uint32_t, 4>;    // bottom-left, bottom-right, top-right, top-left
using Strut = std::array<std::uint32_t, 3>;   // bottom, middle, top
using Stack = std::array<std::uint32_t, 5>;   // loop, base, frame node a, b, c

struct RelaxNet {
  std::vector<Vec3> positions;
  std::vector<float> masses;
  std::vector<float> node_thicknesses;
  std::vector<Spring> springs;
  std::vector<float> spring_rests;
  std::vector<Quad> quads;
  std::vector<float> rest_areas;
  std::vector<float> quad_thicknesses;
  std::vector<Strut> struts;
  std::vector<float> rest_bends;
  std::vector<float> strut_bend_stiffnesses;
  std::vector<Stack> stacks;
  std::vector<float> stack_offsets;

  std::uint32_t limited_springs = 0;  // springs below this carry the stretch limit
  std::uint32_t floored_springs = 0;  // springs below this carry the compress floor
  std::uint32_t cloth_quads = 0;      // quads below this are cloth quads

  // The fifteen constants, in file order (c0 to c14).
  float k_stretch = 0;
  float k_shear = 0;
  float k_wale = 0;
  float k_area = 0;
  float k_contact = 0;
  float k_stack = 0;
  float k_limit = 0;
  float stretch_limit = 0;
  float compress_floor = 0;
  float thickness_ref = 0;
  float shear_width = 0;
  float row_height = 0;
  float h = 0;
  float lift_speed = 0;
  float tolerance = 0;

  std::uint32_t sweeps = 0;      // sweeps over all colours per frame
  std::uint32_t max_frames = 0;  // frame cap over the relaxation's life

  // Reads a whole relax-net file and validates it. Any thread. Errors: the reader's messages
  // (cut short, not a net, version, bytes past the net) or the first failed validation check.
  // Memory grows with the bytes actually present, never with a declared count.
  static std::expected<RelaxNet, std::string> from_bytes(std::span<const std::uint8_t> bytes);

  // Runs the checks every net passes before it is coloured and put on a device, in a fixed
  // order; returns the message of the first that fails. Any thread.
  std::expected<void, std::string> validate() const;
};

// A RelaxNet that has passed RelaxNet::validate. Only validation makes one, so whoever is given
// a ValidNet does not validate it again. Any thread.
class ValidNet {
 public:
  // The net once validate() passes, else the message of the first failed check.
  static std::expected<ValidNet, std::string> check(RelaxNet net);
  // As RelaxNet::from_bytes, keeping the mark of the validation it ran.
  static std::expected<ValidNet, std::string> from_bytes(std::span<const std::uint8_t> bytes);

  const RelaxNet& net() const { return net_; }

 private:
  explicit ValidNet(RelaxNet net) : net_(std::move(net)) {}

  RelaxNet net_;
};

// The constants in file order, as members of RelaxNet: kConstants[i] is constant i.
inline constexpr std::array<float RelaxNet::*, 15> kConstants = {
    &RelaxNet::k_stretch,
    &RelaxNet::k_shear,
    &RelaxNet::k_wale,
    &RelaxNet::k_area,
    &RelaxNet::k_contact,
    &RelaxNet::k_stack,
    &RelaxNet::k_limit,
    &RelaxNet::stretch_limit,
    &RelaxNet::compress_floor,
    &RelaxNet::thickness_ref,
    &RelaxNet::shear_width,
    &RelaxNet::row_height,
    &RelaxNet::h,
    &RelaxNet::lift_speed,
    &RelaxNet::tolerance,
};

// Layout of the file: magic, header size, and bytes per element of each count.
inline constexpr std::array<char, 5> kNetMagic = {'T', 'Q', 'N', 'E', 'T'};
inline constexpr std::uint32_t kNetVersion = 1;
inline constexpr std::size_t kNetHeaderBytes = 109;

// Node indices as a bracketed, comma-separated list: "[3, 12]".
std::string node_list(std::span<const std::uint32_t> nodes);

}  // namespace stitch_relax
