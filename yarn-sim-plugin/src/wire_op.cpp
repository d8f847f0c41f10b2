/*
 * Maps an op name to its OpKind by scanning kOpTable in order.
 */
#include "wire_op.hpp"

namespace yarn_sim_plugin {

std::optional<OpKind> op_kind(std::string_view name) {
  for (const auto& info : kOpTable)
    if (info.name == name) return info.kind;
  return std::nullopt;
}

}  // namespace yarn_sim_plugin
