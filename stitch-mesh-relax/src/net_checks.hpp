#pragma once
// The single checks that validation is made of. Each returns nothing or its one-line message.

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/number_format.hpp"
#include "stitch_relax/net.hpp"

namespace stitch_relax::checks {

using Check = std::expected<void, std::string>;

inline Check same_count(std::string_view name, std::size_t length, std::size_t count) {
  if (length == count) return {};
  return std::unexpected(fmt::format("relax net: {} {} for {} elements", length, name, count));
}

// "relax net: {name} {index} is {value}" for the first value that is infinite or NaN.
inline Check finite(std::string_view name, std::span<const float> values,
                    std::size_t first_index = 0) {
  for (std::size_t k = 0; k < values.size(); ++k)
    if (!std::isfinite(values[k]))
      return std::unexpected(fmt::format("relax net: {} {} is {}", name, first_index + k,
                                         base::format_real(values[k])));
  return {};
}

// Positive means finite and above zero; positive subnormals pass.
inline Check positive(std::string_view name, std::span<const float> values,
                      std::size_t first_index = 0) {
  for (std::size_t k = 0; k < values.size(); ++k)
    if (!(std::isfinite(values[k]) && values[k] > 0.0f))
      return std::unexpected(fmt::format("relax net: {} {} must be positive, got {}", name,
                                         first_index + k, base::format_real(values[k])));
  return {};
}

template <std::size_t W>
Check in_range(std::string_view kind, std::span<const std::array<std::uint32_t, W>> elements,
               std::size_t nodes) {
  for (std::size_t k = 0; k < elements.size(); ++k)
    for (std::uint32_t node : elements[k])
      if (node >= nodes)
        return std::unexpected(
            fmt::format("relax net: {} {} names a node past the {} there are: {}", kind, k, nodes,
                        node_list(elements[k])));
  return {};
}

}  // namespace stitch_relax::checks
