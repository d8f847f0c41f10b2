#pragma once
// RelaxBatchResult: the 20-byte little-endian answer of `relax_step`.

#include <array>
#include <cstddef>
#include <cstdint>

#include "yarn_sim/relax_status.hpp"

namespace yarn_sim_plugin {

struct RelaxBatchResult {
  static constexpr std::size_t kBytes = 20;

  std::uint32_t frames = 0;  // frames run by the settle since it was created
  bool done = false;         // converged or reached its frame cap
  bool converged = false;
  float displacement = 0.0f;       // largest squared node displacement of the last frame run
  std::uint32_t mostContacts = 0;  // the most contacts in use at once over the settle's life

  bool operator==(const RelaxBatchResult&) const = default;

  // The sent fields of a batch's status; `contacts` is not sent. Any thread.
  static RelaxBatchResult from(const yarn_sim::RelaxStatus& status);

  // frames, done (0/1), converged (0/1), displacement (f32 bits), mostContacts. Any thread.
  std::array<std::uint8_t, kBytes> bytes() const;
};

}  // namespace yarn_sim_plugin
