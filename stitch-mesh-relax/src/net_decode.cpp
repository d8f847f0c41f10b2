// RelaxNet::from_bytes: the decoder of the "TQNET" version 1 format, over the word cursor of
// net_reader.hpp. Reading stops at the first word that does not fit; trailing bytes are reported
// before any validation check runs.

#include <algorithm>
#include <fmt/format.h>

#include "net_reader.hpp"
#include "stitch_relax/net.hpp"

namespace stitch_relax {
namespace {

using Read = std::expected<void, std::string>;

// Reads `count` elements into `out`, or returns the reader's error.
template <class Elem>
Read read_into(Reader& reader, std::vector<Elem>& out, std::uint64_t count) {
  auto read = reader.elements<Elem>(count);
  if (!read) return std::unexpected(std::move(read.error()));
  out = std::move(*read);
  return {};
}

Read read_word(Reader& reader, std::uint32_t& out) {
  auto w = reader.word();
  if (!w) return std::unexpected(std::move(w.error()));
  out = *w;
  return {};
}

struct Counts {
  std::uint32_t nodes = 0, springs = 0, quads = 0, struts = 0, stacks = 0;
};

// Version, the five counts, the prefix counts, the constants, sweeps and max_frames.
Read read_header(Reader& reader, RelaxNet& net, Counts& counts) {
  std::uint32_t version = 0;
  if (auto r = read_word(reader, version); !r) return r;
  if (version != kNetVersion)
    return std::unexpected(
        fmt::format("relax net: version {}, this reads {}", version, kNetVersion));
  for (std::uint32_t* field :
       {&counts.nodes, &counts.springs, &counts.quads, &counts.struts, &counts.stacks,
        &net.limited_springs, &net.floored_springs, &net.cloth_quads})
    if (auto r = read_word(reader, *field); !r) return r;
  for (float RelaxNet::*constant : kConstants) {
    std::uint32_t bits = 0;
    if (auto r = read_word(reader, bits); !r) return r;
    net.*constant = std::bit_cast<float>(bits);
  }
  if (auto r = read_word(reader, net.sweeps); !r) return r;
  return read_word(reader, net.max_frames);
}

// The arrays in file order; element counts are 64-bit, so 3N and 5K cannot overflow.
Read read_arrays(Reader& reader, RelaxNet& net, const Counts& c) {
  Read r = read_into(reader, net.positions, c.nodes);
  if (r) r = read_into(reader, net.masses, c.nodes);
  if (r) r = read_into(reader, net.node_thicknesses, c.nodes);
  if (r) r = read_into(reader, net.springs, c.springs);
  if (r) r = read_into(reader, net.spring_rests, c.springs);
  if (r) r = read_into(reader, net.quads, c.quads);
  if (r) r = read_into(reader, net.rest_areas, c.quads);
  if (r) r = read_into(reader, net.quad_thicknesses, c.quads);
  if (r) r = read_into(reader, net.struts, c.struts);
  if (r) r = read_into(reader, net.rest_bends, c.struts);
  if (r) r = read_into(reader, net.strut_bend_stiffnesses, c.struts);
  if (r) r = read_into(reader, net.stacks, c.stacks);
  if (r) r = read_into(reader, net.stack_offsets, c.stacks);
  return r;
}

// The whole file read, not yet validated.
std::expected<RelaxNet, std::string> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kNetMagic.size())
    return std::unexpected(fmt::format("relax net: cut short at byte 0 of {}", bytes.size()));
  if (!std::equal(kNetMagic.begin(), kNetMagic.end(), bytes.begin(),
                  [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; }))
    return std::unexpected(std::string("relax net: not a net (no TQNET header)"));

  Reader reader(bytes);
  reader.skip(kNetMagic.size());
  RelaxNet net;
  Counts counts;
  if (auto r = read_header(reader, net, counts); !r) return std::unexpected(std::move(r.error()));
  if (auto r = read_arrays(reader, net, counts); !r) return std::unexpected(std::move(r.error()));
  if (reader.remaining() != 0)
    return std::unexpected(fmt::format("relax net: {} bytes past the net", reader.remaining()));
  return net;
}

}  // namespace

std::expected<RelaxNet, std::string> RelaxNet::from_bytes(std::span<const std::uint8_t> bytes) {
  auto net = decode(bytes);
  if (!net) return net;
  if (auto valid = net->validate(); !valid) return std::unexpected(std::move(valid.error()));
  return net;
}

std::expected<ValidNet, std::string> ValidNet::check(RelaxNet net) {
  if (auto valid = net.validate(); !valid) return std::unexpected(std::move(valid.error()));
  return ValidNet(std::move(net));
}

std::expected<ValidNet, std::string> ValidNet::from_bytes(std::span<const std::uint8_t> bytes) {
  auto net = decode(bytes);
  if (!net) return std::unexpected(std::move(net.error()));
  return check(std::move(*net));
}

}  // namespace stitch_relax
