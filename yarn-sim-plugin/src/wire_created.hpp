#pragma once
// The JSON answers of `create` and `relax_create`: compact, keys in their fixed order.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace yarn_sim_plugin {

// The adapter as the page sees it: its name, a blank and the back-end in parentheses,
// "{name} (Vulkan)". Any thread.
std::string adapter_text(std::string_view adapter_name, std::string_view backend = "Vulkan");

struct Created {
  std::uint32_t id = 0;
  std::uint32_t nVerts = 0;
  std::uint32_t nSegs = 0;
  std::string tier;     // "default" or "mid"
  std::string adapter;  // adapter_text

  // Keys "id", "nVerts", "nSegs", "tier", "adapter", in this order.
  nlohmann::ordered_json to_json() const;
  // Compact text; adapter bytes that are not UTF-8 are replaced. Any thread.
  std::string to_json_text() const;
};

struct RelaxCreated {
  std::uint32_t id = 0;
  std::string tier;
  std::string adapter;

  // Keys "id", "tier", "adapter", in this order.
  nlohmann::ordered_json to_json() const;
  std::string to_json_text() const;
};

}  // namespace yarn_sim_plugin
