/*
 * Serializes the answers of create and relax_create. ordered_json keeps insertion order, so the
 * order of the assignments in each to_json is the key order on the wire. to_json_text then
 * compacts that object.
 */
#include "wire_created.hpp"

#include <fmt/format.h>

#include "base/json_text.hpp"

namespace yarn_sim_plugin {

// Example: adapter_name "A1" with the default backend gives "A1 (Vulkan)".
std::string adapter_text(std::string_view adapter_name, std::string_view backend) {
  return fmt::format("{} ({})", adapter_name, backend);
}

nlohmann::ordered_json Created::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = id;
  out["nVerts"] = nVerts;
  out["nSegs"] = nSegs;
  out["tier"] = tier;
  out["adapter"] = adapter;
  return out;
}

std::string Created::to_json_text() const { return base::compact_json(to_json()); }

nlohmann::ordered_json RelaxCreated::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = id;
  out["tier"] = tier;
  out["adapter"] = adapter;
  return out;
}

std::string RelaxCreated::to_json_text() const { return base::compact_json(to_json()); }

}  // namespace yarn_sim_plugin
