#pragma once
// What the driver tests send the plug-in: command lines, a small simulation and a small net.

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessalune_invoke::testing {

using Bytes = std::vector<std::uint8_t>;

// {"cmd": "plugin:yarn-sim|<name>", "args": args}.
nlohmann::json plugin_command(std::string_view name, nlohmann::json args);
// Two yarns of four points 1 cm apart, the first point pinned.
nlohmann::json two_yarns_init();
// Three nodes in a row joined by two springs, every constant 1 but a tiny tolerance, one sweep
// a frame, at most `max_frames` frames.
Bytes three_node_net(std::uint32_t max_frames);
// The bytes of a "bytes" answer; a test failure for any other answer.
Bytes bytes_of(const nlohmann::json& answer);

}  // namespace tessalune_invoke::testing
