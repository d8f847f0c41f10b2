/*
 * quoted_text walks the text one UTF-8 character at a time: a byte that starts no well-formed
 * character is written in hexadecimal, and each character is passed to escape, which returns
 * either its escape or nothing to keep it as it is. The kind texts switch on the value's nlohmann
 * type; templates share that switch between the plain and the ordered JSON type. Floats are
 * written through format_real, so their digits match every other user-facing number. Compact
 * output is nlohmann's dump with invalid text replaced.
 */
#include "base/json_text.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "base/number_format.hpp"
#include "base/utf8.hpp"

namespace base {
namespace {

// The escape of a character that does not stand for itself, or empty.
std::string escape(std::string_view character) {
  // Callers pass one whole UTF-8 character of 1 to 4 bytes, so the first byte always exists.
  const auto first = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) {
    switch (first) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '\t': return "\\t";
      case '\0': return "\\0";
      default: break;
    }
    if (first < 0x20 || first == 0x7F) return fmt::format("\\u{{{:x}}}", first);
    return {};
  }
  const auto second = static_cast<unsigned char>(character[1]);
  if (first == 0xC2 && second <= 0x9F) return fmt::format("\\u{{{:x}}}", second);  // C1 controls
  return {};
}

template <class Json>
std::string kind_of(const Json& value) {
  using Type = typename Json::value_t;
  switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return fmt::format("boolean `{}`", value.template get<bool>());
    case Type::number_integer:
      return fmt::format("integer `{}`", value.template get<std::int64_t>());
    case Type::number_unsigned:
      return fmt::format("integer `{}`", value.template get<std::uint64_t>());
    // The kind is built from format_real's text, without an exponent: 1e5 reads as "floating point
    // `100000`".
    case Type::number_float: return json_float_kind(format_real(value.template get<double>()));
    case Type::string: return "string " + quoted_text(value.template get_ref<const std::string&>());
    case Type::array: return "sequence";
    case Type::object: return "map";
    case Type::binary: return "byte array";
    case Type::discarded: break;
  }
  // Only the discarded type falls out of the switch to reach this name.
  return "unit value";
}

template <class Json>
std::string compact(const Json& value) {
  // An indent of -1 writes one line, and false keeps non-ASCII characters unescaped; the replace
  // handler writes U+FFFD for bytes that are not UTF-8 instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8_char_length(text, pos);
    if (length == 0) {
      // Stray bytes as two upper-case digits: 0xFF gives \xFF.
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[pos]));
      ++pos;
      continue;
    }
    const std::string_view character = text.substr(pos, length);
    const std::string escaped = escape(character);
    // An empty escape means the character stands for itself and is copied unchanged.
    out += escaped.empty() ? character : std::string_view(escaped);
    pos += length;
  }
  out.push_back('"');
  return out;
}

std::string json_kind(const nlohmann::json& value) { return kind_of(value); }
std::string json_kind(const nlohmann::ordered_json& value) { return kind_of(value); }

std::string json_float_kind(std::string_view source) {
  return fmt::format("floating point `{}`", source);
}

std::string json_plain_kind(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::number_unsigned: return fmt::format("{}", value.get<std::uint64_t>());
    case Type::number_integer: return fmt::format("{}", value.get<std::int64_t>());
    case Type::number_float: return format_real(value.get<double>());
    case Type::boolean: return value.get<bool>() ? "true" : "false";
    case Type::null: return "null";
    case Type::string: return "a string";
    case Type::array: return "a list";
    case Type::object: return "an object";
    // This covers binary data and also the discarded type.
    default: return "binary data";
  }
}

std::string compact_json(const nlohmann::json& value) { return compact(value); }
std::string compact_json(const nlohmann::ordered_json& value) { return compact(value); }

}  // namespace base
