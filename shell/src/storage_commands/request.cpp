// What storage commands read from a request beyond plain text arguments: the headers of
// storage_put and the changes of storage_settings_write.

#include <fmt/format.h>

#include <desktop/args.hpp>

#include "base/json_text.hpp"
#include "storage_commands/storage_commands.hpp"
#include "store/names.hpp"

namespace shell::storage_commands {
namespace {

using json = nlohmann::json;

// True for tab and the printable ASCII bytes 0x20 to 0x7E. header checks every byte against it
// before decoding, so a single byte such as 0x7F or anything above 0x7E refuses the whole header.
bool header_byte(unsigned char byte) { return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E); }

// Words a type refusal. For example, a number where text is wanted gives "invalid type: " followed
// by base::json_kind's word for the value and ", expected a string".
std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", base::json_kind(value), expected);
}

// A JSON string, or the reader's refusal.
std::expected<std::string, std::string> text(const json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

// A JSON string or null (none), or the reader's refusal.
std::expected<std::optional<std::string>, std::string> text_or_none(const json& value) {
  if (value.is_null()) return std::nullopt;
  auto read = text(value);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<std::string>(std::move(*read));
}

// Only "key" and "value" are read; any other field is ignored. A missing "value" gives the same
// removal (nullopt) as a null one.
std::expected<SettingsChange, std::string> change_from_object(const json& object) {
  const auto key = object.find("key");
  if (key == object.end()) return std::unexpected(std::string("missing field `key`"));
  auto name = text(*key);
  if (!name) return std::unexpected(std::move(name.error()));
  const auto value = object.find("value");
  if (value == object.end()) return SettingsChange{std::move(*name), std::nullopt};
  auto new_value = text_or_none(*value);
  if (!new_value) return std::unexpected(std::move(new_value.error()));
  return SettingsChange{std::move(*name), std::move(*new_value)};
}

// The array must have exactly two elements, key then value. ["theme"] is refused as "invalid
// length 1, expected struct SettingsChange with 2 elements", and a three-element array as "invalid
// length 3, expected fewer elements in array".
std::expected<SettingsChange, std::string> change_from_array(const json& array) {
  if (array.size() < 2)
    return std::unexpected(fmt::format(
        "invalid length {}, expected struct SettingsChange with 2 elements", array.size()));
  if (array.size() > 2)
    return std::unexpected(
        fmt::format("invalid length {}, expected fewer elements in array", array.size()));
  auto name = text(array[0]);
  if (!name) return std::unexpected(std::move(name.error()));
  auto new_value = text_or_none(array[1]);
  if (!new_value) return std::unexpected(std::move(new_value.error()));
  return SettingsChange{std::move(*name), std::move(*new_value)};
}

// An element that is neither an object nor an array, such as a bare string, is refused here.
std::expected<SettingsChange, std::string> change(const json& element) {
  if (element.is_object()) return change_from_object(element);
  if (element.is_array()) return change_from_array(element);
  return std::unexpected(invalid_type(element, "struct SettingsChange"));
}

}  // namespace

std::expected<std::string, std::string> header(const desktop::CommandRequest& request,
                                               std::string_view name) {
  const auto value = request.headers().find(name);
  if (!value) return std::unexpected(fmt::format("the request has no {} header", name));
  // The raw bytes are checked before percent-decoding, so only escapes can bring other bytes into
  // the decoded name.
  for (const char c : *value)
    if (!header_byte(static_cast<unsigned char>(c)))
      return std::unexpected(fmt::format("the {} header is not ASCII", name));
  return percent_decode(*value);
}

std::expected<std::vector<SettingsChange>, std::string> read_changes(
    const desktop::CommandRequest& request) {
  auto arg = desktop::arg_ref(request, "changes");
  if (!arg) return std::unexpected(std::move(arg.error()));
  const json& list = **arg;
  // This type refusal and the element errors below are all wrapped in the bridge's argument error
  // naming "changes".
  if (!list.is_array())
    return std::unexpected(
        desktop::arg_error(request, "changes", invalid_type(list, "a sequence")));
  std::vector<SettingsChange> changes;
  changes.reserve(list.size());
  // Stops at the first refused element and names its zero-based index, e.g. "element 2: missing
  // field `key`". Nothing is returned for the elements already read.
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto read = change(list[i]);
    if (!read)
      return std::unexpected(
          desktop::arg_error(request, "changes", fmt::format("element {}: {}", i, read.error())));
    changes.push_back(std::move(*read));
  }
  return changes;
}

}  // namespace shell::storage_commands
