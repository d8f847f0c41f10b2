#pragma once
// Internal: reading the kernel's answer to one socket-diagnostics lookup out of a netlink
// datagram, which may also hold answers to earlier lookups whose wait ran out.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace shell::server {

// The owner found by lookup `sequence`, or why there is none ("no such socket": the kernel knows
// no such socket). Nothing when the datagram holds no message of that lookup. Never reads past
// `datagram`, whatever the lengths inside say. Any thread.
std::optional<std::expected<uid_t, std::string>> find_owner_answer(std::span<const char> datagram,
                                                                   std::uint32_t sequence);

}  // namespace shell::server
