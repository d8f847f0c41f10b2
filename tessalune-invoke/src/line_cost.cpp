/*
 * Estimates the heap bytes a held command takes, so held lines are bounded by memory: strings
 * count a block only past their in-object buffer, JSON arguments are walked node by node, and a
 * raw body counts its bytes and headers.
 */
#include "line_cost.hpp"

#include <map>
#include <utility>

namespace tessalune_invoke {
namespace {

using nlohmann::json;

// A node of an object's map: the tree's links and colour, the key and the value.
constexpr std::size_t kMemberCost =
    4 * sizeof(void*) + sizeof(std::pair<const std::string, json>) + kAllocationCost;

// Counts what a node owns beyond its own json object, which its parent counts; numbers, booleans
// and null own nothing and cost 0.
std::size_t json_cost(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      std::size_t cost = sizeof(json::object_t) + kAllocationCost;
      for (const auto& [key, member] : value.get_ref<const json::object_t&>())
        cost += kMemberCost + heap_cost(key) + json_cost(member);
      return cost;
    }
    case json::value_t::array: {
      const auto& items = value.get_ref<const json::array_t&>();
      // Two blocks, the array object and its element storage, the latter sized by capacity rather
      // than size.
      std::size_t cost =
          sizeof(json::array_t) + 2 * kAllocationCost + items.capacity() * sizeof(json);
      for (const auto& item : items) cost += json_cost(item);
      return cost;
    }
    case json::value_t::string:
      return sizeof(std::string) + kAllocationCost + heap_cost(value.get_ref<const std::string&>());
    case json::value_t::binary:
      return sizeof(json::binary_t) + 2 * kAllocationCost + value.get_binary().capacity();
    default: return 0;
  }
}

std::size_t headers_cost(const desktop::RequestHeaders& headers) {
  std::size_t cost = headers.entries().capacity() * sizeof(std::pair<std::string, std::string>);
  for (const auto& [name, value] : headers.entries()) cost += heap_cost(name) + heap_cost(value);
  return cost + kAllocationCost;
}

}  // namespace

// For example, were the in-object capacity 15, a text of capacity 40 would count 40 + 1 for its
// terminator + 16 = 57, and one of capacity 10 would count 0.
std::size_t heap_cost(const std::string& text) {
  // Short texts live inside the object.
  return text.capacity() > std::string().capacity() ? text.capacity() + 1 + kAllocationCost : 0;
}

std::size_t heap_cost(const desktop::CommandRequest& request) {
  std::size_t cost = heap_cost(request.key) + heap_cost(request.json_text) +
                     heap_cost(request.caller.url) + heap_cost(request.caller.window) +
                     headers_cost(request.json_headers);
  // Without parsed arguments the raw body is read, so a request must carry one or the other.
  if (const auto* args = request.json()) return cost + json_cost(*args);
  const auto& raw = *request.raw();
  return cost + raw.bytes.capacity() + kAllocationCost + headers_cost(raw.headers);
}

}  // namespace tessalune_invoke
