#pragma once
// GLSL 4.50 compute text to SPIR-V with shaderc, cached per process by text.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace compute::detail {

using Spirv = std::vector<std::uint32_t>;

// Faults with the label and the compiler's message when the text does not compile. Thread-safe.
std::shared_ptr<const Spirv> compile_glsl(const std::string& label, const std::string& glsl);

}  // namespace compute::detail
