#pragma once
// The settings map and its file, "settings.json": a JSON object of strings in ascending byte
// order of the names, two-space indented, with no line break at the end ("{}" when empty).

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

// Setting names to texts, ordered by the names' bytes.
using Settings = std::map<std::string, std::string>;

// One change of the settings map: `value` sets the name, none removes it.
struct SettingsChange {
  std::string key;
  std::optional<std::string> value;

  bool operator==(const SettingsChange&) const = default;
};

// Applies the changes in order. Error: "A setting key must not be empty.", with `settings` then
// unchanged. Any thread.
std::expected<void, std::string> apply_changes(Settings& settings,
                                               std::span<const SettingsChange> changes);

// The file's bytes. Error: the encoder's description (text that is not UTF-8 is replaced, so it
// does not happen for names and values that came from the page or the file). Any thread.
std::expected<std::string, std::string> encode_settings(const Settings& settings);

// Reads a settings file: one JSON object of strings, white space anywhere between tokens, members
// in any order, the later of two equal names winning. Error: the reader's description (not a JSON
// object of strings, something after it, a byte-order mark, bytes that are not UTF-8). Any thread.
std::expected<Settings, std::string> parse_settings(std::string_view bytes);

}  // namespace shell
