#pragma once
// The body of a command that the page sends as bytes rather than as JSON arguments.

#include <cstdint>
#include <vector>

#include "desktop/request_headers.hpp"

namespace desktop {

struct RawBody {
  std::vector<std::uint8_t> bytes;
  RequestHeaders headers;
};

}  // namespace desktop
