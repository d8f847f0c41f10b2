#pragma once
// Internal: what a held line costs in memory, so that the lines the driver holds are bounded by
// what they take rather than by their number.

#include <cstddef>
#include <string>

#include <desktop/command_request.hpp>

namespace tessalune_invoke {

// What the allocator adds to each block it hands out (its header and rounding), on average.
inline constexpr std::size_t kAllocationCost = 16;

// The bytes `text` takes beside its own object: its heap block, when it has one.
std::size_t heap_cost(const std::string& text);

// The bytes `request` takes beside its own object: its key, caller, argument text and headers,
// and its parsed arguments node by node, or its raw body. Walks the arguments (bounded in depth
// by their parse).
std::size_t heap_cost(const desktop::CommandRequest& request);

}  // namespace tessalune_invoke
