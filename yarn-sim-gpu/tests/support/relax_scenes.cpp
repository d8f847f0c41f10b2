/*
 * Builds square node grids into a relax net, then fills the per-node values and shared constants,
 * and opens a settle on a new device. Calls to add_patch append after the nodes already present,
 * so several patches can share one net. finish_patches must come after the last add_patch: it
 * sizes the mass and thickness arrays and the cloth-quad and limited/floored spring counts from
 * the net as it stands then.
 */
#include "support/relax_scenes.hpp"

#include <cmath>
#include <stdexcept>

#include "yarn_sim/tiers.hpp"

namespace yarn_sim::test_support {

void add_patch(stitch_relax::RelaxNet& n, std::uint32_t side, std::array<float, 3> origin,
               bool quads, float wave) {
  constexpr float pitch = kPatchPitch;
  const auto first = static_cast<std::uint32_t>(n.positions.size());
  // Row-major index of node (x, y), offset by the nodes already in the net; with side 4 and 16
  // earlier nodes, (1, 2) is 16 + 8 + 1 = 25.
  auto at = [&](std::uint32_t x, std::uint32_t y) { return first + y * side + x; };
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      // A wave of 0 gives a flat patch; otherwise the height follows sin(0.7·(x + 3y)), so
      // neighbouring nodes start at different z.
      const float z = wave * std::sin(0.7f * static_cast<float>(x + 3 * y));
      n.positions.push_back({origin[0] + pitch * static_cast<float>(x),
                             origin[1] + pitch * static_cast<float>(y), origin[2] + z});
      // Springs join only horizontal neighbours, side − 1 per row, at a rest length equal to the
      // starting spacing.
      if (x + 1 < side)
        n.springs.push_back({at(x, y), at(x + 1, y)}), n.spring_rests.push_back(pitch);
      // A quad only for cells whose four corners exist, wound (x,y), (x+1,y), (x+1,y+1), (x,y+1),
      // with the cell's flat area as its rest area.
      if (quads && x + 1 < side && y + 1 < side) {
        n.quads.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
        n.rest_areas.push_back(pitch * pitch), n.quad_thicknesses.push_back(0.002f);
      }
      // Struts run up each column over three consecutive nodes; odd columns get bend stiffness 1
      // and even columns 0.
      if (y + 2 < side) {
        n.struts.push_back({at(x, y), at(x, y + 1), at(x, y + 2)});
        n.rest_bends.push_back(0.001f), n.strut_bend_stiffnesses.push_back(x % 2 ? 1.0f : 0.0f);
      }
      // Stacks start at cells where x and y are both 1 mod 8 and away from the right and top
      // edges; x ≥ 1 there, so x − 1 is in range. With side 10, only (1, 1) qualifies.
      if (x % 8 == 1 && y % 8 == 1 && x + 1 < side && y + 3 < side) {
        n.stacks.push_back({at(x, y + 2), at(x, y), at(x - 1, y), at(x + 1, y), at(x, y + 1)});
        n.stack_offsets.push_back(0.001f);
      }
    }
}

void finish_patches(stitch_relax::RelaxNet& n, float k_contact, std::uint32_t sweeps,
                    std::uint32_t max_frames) {
  constexpr float pitch = kPatchPitch;
  // assign overwrites any earlier values, so every node gets the same mass and thickness whatever
  // patch it came from.
  n.masses.assign(n.positions.size(), 1e-4f);
  n.node_thicknesses.assign(n.positions.size(), 0.002f);
  n.cloth_quads = static_cast<std::uint32_t>(n.quads.size());
  // Every spring is counted as both limited and floored.
  n.limited_springs = n.floored_springs = static_cast<std::uint32_t>(n.springs.size());
  n.k_stretch = 10, n.k_shear = 1, n.k_wale = 5, n.k_area = 2, n.k_stack = 3;
  n.k_contact = k_contact;
  n.k_limit = 50, n.stretch_limit = 1.1f, n.compress_floor = 0.002f;
  n.thickness_ref = 0.002f, n.shear_width = pitch, n.row_height = pitch, n.h = 0.01f;
  n.lift_speed = 0.0005f, n.tolerance = 1e-30f;
  n.sweeps = sweeps, n.max_frames = max_frames;
}

// Errors from opening the device or from building the settle are rethrown as std::runtime_error
// carrying their message, rather than faulting.
StitchRelax open_relax(const stitch_relax::RelaxNet& net) {
  auto device = request_sim_device_async(SimMemoryTier::Default);
  if (!device) throw std::runtime_error(device.error().message);
  auto relax = StitchRelax::try_new(device->device, device->queue, device->tier, net);
  if (!relax) throw std::runtime_error(relax.error().message);
  return std::move(*relax);
}

}  // namespace yarn_sim::test_support
