/*
 * Packs a relax batch's status into the fixed 20-byte little-endian answer. from copies the sent
 * fields out of a RelaxStatus, and bytes writes them as five 4-byte words in declaration order.
 */
#include "wire_relax.hpp"

#include <algorithm>
#include <vector>

#include "base/fault.hpp"
#include "yarn_sim_plugin/wire_le.hpp"

namespace yarn_sim_plugin {

RelaxBatchResult RelaxBatchResult::from(const yarn_sim::RelaxStatus& status) {
  return RelaxBatchResult{status.frames, status.done, status.converged, status.displacement,
                          status.most_contacts};
}

std::array<std::uint8_t, RelaxBatchResult::kBytes> RelaxBatchResult::bytes() const {
  std::vector<std::uint8_t> out;
  out.reserve(kBytes);
  le::put_u32(out, frames);
  le::put_u32(out, done ? 1 : 0);
  le::put_u32(out, converged ? 1 : 0);
  le::put_f32(out, displacement);
  le::put_u32(out, mostContacts);
  // Five 4-byte puts make kBytes. A field added without growing kBytes trips this check before the
  // copy into the fixed array.
  base::ensure(out.size() == kBytes, "relax batch result is not 20 bytes");
  std::array<std::uint8_t, kBytes> result{};
  std::copy(out.begin(), out.end(), result.begin());
  return result;
}

}  // namespace yarn_sim_plugin
