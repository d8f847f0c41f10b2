/*
 * Turns the words a relax run leaves in its status buffer into a result. A nonzero error word
 * becomes an error whose message names the reported node. Only a zero error word lets the frame
 * count, the done and converged flags, the largest displacement and the contact counts be read.
 */
#include "yarn_sim/relax_status.hpp"

#include <bit>

#include <fmt/format.h>

namespace yarn_sim::relax {

std::expected<RelaxStatus, SimError> read_status(const StatusWords& words, std::uint64_t pool) {
  const std::uint32_t code = words[kStatusError], node = words[kStatusErrorNode];
  auto settle_error = [](std::string what) {
    return std::unexpected(SimError::app("The fabric could not be settled: " + what));
  };
  switch (code) {
    case 0: break;
    case kErrorSingular:
      return settle_error(fmt::format("the solve at node {} was singular.", node));
    case kErrorStackFrame:
      return settle_error(fmt::format("a stack's frame collapsed at node {}.", node));
    case kErrorNotFinite:
      return settle_error(fmt::format("node {} left the finite numbers.", node));
    case kErrorContactOverflow:
      return settle_error(
          fmt::format("it lies on itself in more places than the settle holds ({} for this fabric; "
                      "the last at node {}).",
                      pool, node));
    default: return settle_error(fmt::format("the relax raised error {} at node {}.", code, node));
  }
  RelaxStatus s;
  s.frames = words[kStatusFrames];
  s.done = words[kStatusDone] != 0;
  s.converged = words[kStatusConverged] != 0;
  // The word carries a float's bit pattern, so it is reinterpreted bit for bit rather than
  // converted as an integer.
  s.displacement = std::bit_cast<float>(words[kStatusMaxDisp]);
  s.contacts = words[kStatusContacts];
  s.most_contacts = words[kStatusMostContacts];
  return s;
}

}  // namespace yarn_sim::relax
