#pragma once
// Test helper: runs one GLSL compute text on the test device (lavapipe in CI) with three
// bindings in set 0 — 0: a uniform block, 1: read-only input words, 2: output words — and
// returns the output words. The text must declare local_size_x = 64.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace yarn_sim::test_support {

// Dispatches ceil(invocations / 64) workgroups. An empty `uniform` binds 16 zero bytes; an
// empty `input` binds one zero word. Faults (compile errors included) propagate. Test thread.
std::vector<std::uint32_t> run_shader(const std::string& label, const std::string& glsl,
                                      std::span<const std::byte> uniform,
                                      std::span<const std::uint32_t> input,
                                      std::size_t output_words, std::uint32_t invocations);

}  // namespace yarn_sim::test_support
