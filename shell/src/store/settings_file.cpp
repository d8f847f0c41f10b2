#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_limits.hpp"
#include "common/text.hpp"
#include "shell/store/settings.hpp"

namespace shell {
namespace {

using json = nlohmann::json;

// Reads the top-level object straight into the map; refuses every value that is not a string.
class SettingsReader {
 public:
  bool null() { return refuse("null"); }
  bool boolean(bool value) { return refuse(value ? "true" : "false"); }
  bool number_integer(json::number_integer_t) { return refuse("a number"); }
  bool number_unsigned(json::number_unsigned_t) { return refuse("a number"); }
  bool number_float(json::number_float_t, const json::string_t&) { return refuse("a number"); }
  bool binary(json::binary_t&) { return refuse("binary data"); }
  bool start_array(std::size_t) { return refuse("an array"); }
  bool end_array() { return false; }  // never reached: every array is refused at its start
  bool start_object(std::size_t) {
    if (in_object_) return refuse("an object");
    in_object_ = true;
    return true;
  }
  bool end_object() { return true; }
  bool key(json::string_t& name) {
    key_ = std::move(name);
    return true;
  }
  bool string(json::string_t& value) {
    if (!in_object_) return refuse("a string");
    settings_.insert_or_assign(std::move(key_), std::move(value));  // a later equal name wins
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    fault_ = lossy_utf8(error.what());
    return false;
  }

  Settings take() { return std::move(settings_); }
  const std::string& fault() const { return fault_; }

 private:
  bool refuse(std::string_view found) {
    fault_ = in_object_
                 ? fmt::format("the value of {} is {}, not a string", quoted_text(key_), found)
                 : fmt::format("expected a JSON object, found {}", found);
    return false;
  }

  bool in_object_ = false;
  std::string key_;
  Settings settings_;
  std::string fault_;
};

}  // namespace

std::expected<void, std::string> apply_changes(Settings& settings,
                                               std::span<const SettingsChange> changes) {
  for (const auto& change : changes)
    if (change.key.empty()) return std::unexpected(std::string("A setting key must not be empty."));
  for (const auto& change : changes) {
    if (change.value)
      settings.insert_or_assign(change.key, *change.value);
    else
      settings.erase(change.key);
  }
  return {};
}

std::expected<std::string, std::string> encode_settings(const Settings& settings) {
  try {
    json object = json::object();
    for (const auto& [name, value] : settings) object[name] = value;
    return object.dump(2, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::unexpected(lossy_utf8(e.what()));
  }
}

std::expected<Settings, std::string> parse_settings(std::string_view bytes) {
  // The JSON reader would skip a byte-order mark; a settings file never has one.
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(std::string("the file begins with a byte-order mark"));
  SettingsReader reader;
  // The reader refuses any value inside a value; the limit is the shared one all the same.
  auto read = base::sax_parse_json(reader, base::kJsonMaxDepth, bytes.begin(), bytes.end());
  if (!read && read.error() == base::JsonSaxStop::too_deep)
    return std::unexpected(base::json_too_deep_text());
  if (!read) return std::unexpected(reader.fault());
  return reader.take();
}

}  // namespace shell
