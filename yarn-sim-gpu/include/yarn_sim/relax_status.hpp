#pragma once
// The relaxation's eight status words as the host reads them after a batch, and what they mean:
// a RelaxStatus, or the error a kernel raised. Pure; any thread.

#include <array>
#include <cstdint>
#include <expected>

#include "yarn_sim/error.hpp"

namespace yarn_sim {

struct RelaxStatus {
  std::uint32_t frames = 0;         // frames completed over the relaxation's lifetime
  float displacement = 0;           // largest squared node displacement of the last frame run
  std::uint32_t contacts = 0;       // pool entries taken by the last frame's gather
  std::uint32_t most_contacts = 0;  // most pool entries in use at once, over the lifetime
  bool done = false;                // converged or reached max_frames
  bool converged = false;           // a frame ended under tolerance

  bool operator==(const RelaxStatus&) const = default;
};

namespace relax {

using StatusWords = std::array<std::uint32_t, 8>;

inline constexpr std::size_t kStatusFrames = 0, kStatusDone = 1, kStatusError = 2,
                             kStatusErrorNode = 3, kStatusMaxDisp = 4, kStatusConverged = 5,
                             kStatusContacts = 6, kStatusMostContacts = 7;
inline constexpr std::uint64_t kStatusBytes = 32;

inline constexpr std::uint32_t kErrorSingular = 1, kErrorStackFrame = 2, kErrorNotFinite = 3,
                               kErrorContactOverflow = 4;

// The status, or the sentence of the raised error; `pool` is the contact pool capacity P.
std::expected<RelaxStatus, SimError> read_status(const StatusWords& words, std::uint64_t pool);

// True when no frame of a later batch can run: done, or an error raised.
inline bool stopped(const StatusWords& words) {
  return words[kStatusDone] != 0 || words[kStatusError] != 0;
}

}  // namespace relax
}  // namespace yarn_sim
