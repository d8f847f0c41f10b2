#pragma once
// Typed reading of a command's JSON arguments by name, with explicit checks. Failures are the
// bridge's own argument errors, plain texts such as
// "invalid args `id` for command `step`: expected an integer from 0 to 4294967295, got 5000.5".

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/command_request.hpp"

namespace desktop {

// The bridge's argument error for argument `name` of the request's command, with the reason.
std::string arg_error(const CommandRequest& request, std::string_view name, std::string_view why);

// A JSON integer from 0 to 4294967295; refuses fractions (5000.5), negatives, larger numbers and
// every other type. Any thread.
std::expected<std::uint32_t, std::string> arg_u32(const CommandRequest& request,
                                                  std::string_view name);
// A JSON string.
std::expected<std::string, std::string> arg_text(const CommandRequest& request,
                                                 std::string_view name);
// The named argument as it stands in the arguments, for readers of their own formats; refused
// when missing (or when the body is raw or not an object).
std::expected<const nlohmann::json*, std::string> arg_ref(const CommandRequest& request,
                                                          std::string_view name);
// Any JSON value (null included); only a missing argument is refused.
std::expected<nlohmann::json, std::string> arg_value(const CommandRequest& request,
                                                     std::string_view name);

}  // namespace desktop
