#pragma once
// Test helpers: a writer for relax-net files, a small valid net, and byte patching for
// malformed inputs.

#include <cstdint>
#include <vector>

#include "stitch_relax/net.hpp"

namespace stitch_relax::testing {

// Header offsets of the relax-net file.
inline constexpr std::size_t kVersionAt = 5, kNodesAt = 9, kSpringsAt = 13, kQuadsAt = 17,
                             kStrutsAt = 21, kStacksAt = 25, kLimitedAt = 29, kFlooredAt = 33,
                             kClothAt = 37, kConstantsAt = 41, kSweepsAt = 101, kMaxFramesAt = 105;

// Writes the net as a version 1 file, every array at the length it has.
std::vector<std::uint8_t> to_bytes(const RelaxNet& net);

// Five nodes in a unit square plus one above it: two springs, one cloth quad, one strut and one
// stack with a sound frame; every constant valid. Passes validation.
RelaxNet small_net();

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value);
void put_f32(std::vector<std::uint8_t>& bytes, std::size_t at, float value);

}  // namespace stitch_relax::testing
