/*
 * Reads named arguments from a command request. arg_ref finds the member in the JSON object body,
 * and each typed reader checks the kind and range on top of that. Every error goes through
 * arg_error, which names both the argument and the command.
 */
#include "desktop/args.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/json_text.hpp"

namespace desktop {

// The named argument, or the error for a raw body, a non-object body or a missing argument.
std::expected<const nlohmann::json*, std::string> arg_ref(const CommandRequest& request,
                                                          std::string_view name) {
  const nlohmann::json* args = request.json();
  // A null json() means the request carries a raw body, which has no named arguments.
  if (args == nullptr)
    return std::unexpected(
        arg_error(request, name, "the command takes JSON arguments, not a raw body"));
  if (!args->is_object())
    return std::unexpected(arg_error(request, name, "the arguments are not a JSON object"));
  const auto found = args->find(name);
  if (found == args->end())
    return std::unexpected(arg_error(request, name, "the argument is missing"));
  // The result points at the member inside the object json() returned; it is not a copy.
  return &*found;
}

std::expected<std::uint32_t, std::string> arg_u32(const CommandRequest& request,
                                                  std::string_view name) {
  auto arg = arg_ref(request, name);
  if (!arg) return std::unexpected(std::move(arg.error()));
  const nlohmann::json& value = **arg;
  // For example, 4294967295 passes and 4294967296 is refused, while -1 fails the sign check below.
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  // Only integer tokens count: 5000.5 and 5000.0 alike are refused, as are negatives.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max)
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  // A signed non-negative value is still accepted when in range, so the same numbers pass
  // whichever integer kind the JSON holds.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value >= 0 && static_cast<std::uint64_t>(signed_value) <= max)
      return static_cast<std::uint32_t>(signed_value);
  }
  return std::unexpected(arg_error(
      request, name,
      fmt::format("expected an integer from 0 to {}, got {}", max, base::json_plain_kind(value))));
}

std::expected<std::string, std::string> arg_text(const CommandRequest& request,
                                                 std::string_view name) {
  auto arg = arg_ref(request, name);
  if (!arg) return std::unexpected(std::move(arg.error()));
  if (!(*arg)->is_string())
    return std::unexpected(arg_error(
        request, name, fmt::format("expected a string, got {}", base::json_plain_kind(**arg))));
  return (*arg)->get<std::string>();
}

std::expected<nlohmann::json, std::string> arg_value(const CommandRequest& request,
                                                     std::string_view name) {
  auto arg = arg_ref(request, name);
  if (!arg) return std::unexpected(std::move(arg.error()));
  // A copy of the argument, whatever its kind; the reader checks nothing beyond its presence.
  return **arg;
}

std::string arg_error(const CommandRequest& request, std::string_view name, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", name, request.command(), why);
}

}  // namespace desktop
