#pragma once
// Everything the relaxation's construction decides before its first GPU object: validation,
// colouring, the count and size limits, the packed buffers, the contact layout and `Params`.
// Pure host code; any thread.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <vector>

#include "relax_params.hpp"
#include "stitch_relax/colour.hpp"
#include "stitch_relax/net.hpp"
#include "yarn_sim/error.hpp"

namespace yarn_sim::relax {

// Element items: kind × 2^28 + element index × 8 + role.
inline constexpr std::uint32_t kKindSpring = 0, kKindQuad = 1, kKindStrut = 2, kKindStack = 3;
inline constexpr std::uint32_t kKindShift = 28;
// Element indices have 25 bits.
inline constexpr std::uint64_t kMostElements = (std::uint64_t{1} << 25) - 1;
// A tier's storage-buffer binding is (index + 1) × this.
inline constexpr std::uint64_t kBindingStep = 134217728;

using Lists = std::vector<std::vector<std::uint32_t>>;

struct Csr {
  std::vector<std::uint32_t> starts;  // lists + 1 words: 0, then running totals
  std::vector<std::uint32_t> items;   // the lists concatenated
};

// Starts and items of `lists`.
Csr csr(const Lists& lists);

// Per node, its element items: springs, cloth quads, struts, stacks, each by index.
Lists element_lists(const stitch_relax::RelaxNet& net);

// Per node, the sorted nodes it may not touch in a contact: itself, its spring partners and
// every corner of every quad (all of them) it is a corner of.
Lists excluded_lists(const stitch_relax::RelaxNet& net);

// Sweeps a frame may ask for. A frame's sweeps run without a frame boundary in between, and the
// page asks for a handful; on the software device a sweep of a 10,000-node net takes about
// 16 ms, so a frame of this many sweeps takes about 16 s there.
inline constexpr std::uint32_t kMostSweeps = 1024;

// "The fabric asks for {} sweeps a frame; ..." when `sweeps` exceeds kMostSweeps.
std::expected<void, SimError> check_sweeps(std::uint32_t sweeps);

// "The fabric has {} elements of one kind; ..." when S, Q, T or K exceeds kMostElements.
std::expected<void, SimError> check_counts(std::uint64_t springs, std::uint64_t quads,
                                           std::uint64_t struts, std::uint64_t stacks);

struct ContactLayout {
  std::uint64_t cells = 0;       // H: a power of two, at least max(N, 64)
  std::uint64_t pool = 0;        // P: 16-byte pool entries
  bool on = false;               // k_contact > 0 and cloth quads exist
  std::uint64_t list_words = 0;  // H + 2N + C: the cell table and the list heads

  std::uint64_t words() const { return list_words + 4 * pool; }
};

// The cell table and pool for N nodes and C cloth quads within a binding of `binding_bytes`.
ContactLayout contact_layout(std::uint64_t nodes, std::uint64_t cloth_quads, float k_contact,
                             std::uint64_t binding_bytes);

// relax_too_large with the largest size when it exceeds `binding_bytes`.
std::expected<void, SimError> check_size(std::initializer_list<std::uint64_t> buffer_bytes,
                                         std::uint64_t binding_bytes);

struct Plan {
  stitch_relax::Colouring colouring;
  std::vector<std::uint32_t> topo;
  std::vector<float> rest;       // at least one word
  std::uint64_t live_words = 0;  // T + 4K, at least 1
  std::vector<float> nodes;      // x, y, z, thickness per node
  std::vector<float> prev;       // x, y, z, mass / h² per node
  ContactLayout contacts;
  Params params;

  std::uint32_t node_count = 0;
  std::uint32_t cloth_quads = 0;
  std::uint32_t sweeps = 0;
  std::uint32_t begin_threads = 0;  // max(N, T, K)
  std::uint32_t grid_threads = 0;   // max(H, N, C)
};

// Validates, checks the sweeps, colours, checks limits, packs and fills Params, in that order;
// the first failure answers. `binding_bytes` is the tier's storage binding, (index + 1) ×
// kBindingStep. A colouring that needs more than 65,536 colours is a fault.
std::expected<Plan, SimError> plan(const stitch_relax::RelaxNet& net, std::uint64_t binding_bytes);
// The same for a net validated already: the checks after validation.
std::expected<Plan, SimError> plan(const stitch_relax::ValidNet& net, std::uint64_t binding_bytes);

}  // namespace yarn_sim::relax
