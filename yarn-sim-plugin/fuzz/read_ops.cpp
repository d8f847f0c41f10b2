// The op reader on any text the page could send as `ops`: it answers a list or a refusal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire_op_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ops = yarn_sim_plugin::read_ops_text(text);
  if (!ops && ops.error().empty()) __builtin_trap();
  if (ops)
    for (const auto& op : *ops)
      if (static_cast<std::size_t>(op.kind) >= yarn_sim_plugin::kOpTable.size()) __builtin_trap();
  return 0;
}
