#pragma once
// Internal: the frame a later launch sends to the running instance (see single_instance.hpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::single_instance {

inline constexpr std::size_t kLengthBytes = 4;
// The running instance's answer once it has read a valid message.
inline constexpr std::uint8_t kReceived = 0x06;

// What a launch hands over: raw bytes, not necessarily UTF-8.
struct Launch {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const Launch&) const = default;
};

// The whole frame: the length, then the JSON body. Error: the body would exceed
// kSingleInstanceMaxMessage.
std::expected<std::vector<std::uint8_t>, std::string> encode_frame(const Launch& launch);

// The body length a frame announces. Error: 0 or above kSingleInstanceMaxMessage.
std::expected<std::size_t, std::string> decode_length(
    std::span<const std::uint8_t, kLengthBytes> head);

// The launch in a body. Error: not JSON, or not the shape above.
std::expected<Launch, std::string> decode_body(std::string_view body);

}  // namespace desktop::single_instance
