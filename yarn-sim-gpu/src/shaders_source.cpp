// Lookup of the embedded shader files.
#include <fmt/format.h>

#include "base/fault.hpp"
#include "shaders.hpp"
#include "shaders_table.hpp"

namespace yarn_sim::shaders {

// The loop scans only the first kFileCount entries, skipping the trailing empty one. It matches
// the exact name without its .glsl ending.
std::string_view source(std::string_view name) {
  for (std::size_t i = 0; i < embedded::kFileCount; ++i) {
    const auto& file = embedded::kFiles[i];
    if (name == file.name) return {reinterpret_cast<const char*>(file.bytes), file.size};
  }
  base::fault(fmt::format("no embedded shader named {}", name));
}

// Names come out in table order.
std::vector<std::string_view> names() {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < embedded::kFileCount; ++i) out.emplace_back(embedded::kFiles[i].name);
  return out;
}

}  // namespace yarn_sim::shaders
