// RelaxNet::from_bytes on any byte string the page could send. A refusal is one line beginning
// "relax net: "; a net it accepts passes validation again and colours without a clash, with
// ranges that cover every node.
#include <cstddef>
#include <cstdint>
#include <span>

#include "stitch_relax/colour.hpp"
#include "stitch_relax/net.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto net = stitch_relax::RelaxNet::from_bytes(std::span(data, size));
  if (!net) {
    const std::string& text = net.error();
    if (!text.starts_with("relax net: ") || text.find('\n') != std::string::npos) __builtin_trap();
    return 0;
  }
  if (!net->validate()) __builtin_trap();
  const auto colouring = stitch_relax::colour(*net);
  if (stitch_relax::clash(*net, colouring.colour_of)) __builtin_trap();
  if (colouring.ranges.empty() || colouring.ranges.front()[0] != 0 ||
      colouring.ranges.back()[1] != net->positions.size() ||
      colouring.order.size() != net->positions.size())
    __builtin_trap();
  return 0;
}
