#pragma once
// Packed simulation data for solver kernel tests: built from an init description, and the
// segPacked records as buffer words, encoded here rather than by the code under test.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "yarn_sim/init.hpp"

namespace yarn_sim::test_support {

// The packed arrays of `in`; a refusal fails the test and gives empty data.
inline SimData packed(const YarnSimInit& in) {
  auto data = try_build_sim_data(in);
  if (!data) ADD_FAILURE() << data.error().message;
  return data.value_or(SimData{});
}

// Eight words per segment: kss, restLen, radius, frictionCoeff, vi0, vi1, rodId, 0.
inline std::vector<std::uint32_t> seg_words(std::span<const SegPacked> segs) {
  std::vector<std::uint32_t> w;
  for (const SegPacked& s : segs)
    w.insert(w.end(), {std::bit_cast<std::uint32_t>(s.kss), std::bit_cast<std::uint32_t>(s.restLen),
                       std::bit_cast<std::uint32_t>(s.radius),
                       std::bit_cast<std::uint32_t>(s.frictionCoeff), s.vi0, s.vi1, s.rodId, 0u});
  return w;
}

}  // namespace yarn_sim::test_support
