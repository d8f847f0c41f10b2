#pragma once
// What the test seams of compute/testing.hpp currently ask for.

#include "compute/testing.hpp"

#include <optional>
#include <string>

namespace compute::detail::seams {

std::optional<testing::AdapterOverride> adapter_override();
std::optional<std::string> map_failure();
std::optional<std::string> poll_failure();
bool staged_uploads();

}  // namespace compute::detail::seams
