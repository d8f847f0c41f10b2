/*
 * Renders received values as text for messages. quoted_text escapes byte by byte and reads one
 * byte ahead to catch two-byte C1 controls. compact_json dumps either JSON flavour on one line and
 * replaces invalid UTF-8.
 */
#include "wire_text.hpp"

#include <fmt/format.h>

namespace yarn_sim_plugin {
namespace {

// The escape of an ASCII byte, or empty when it stands for itself.
std::string ascii_escape(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\0': return "\\0";
    default: break;
  }
  if (c < 0x20 || c == 0x7F) return fmt::format("\\u{{{:x}}}", c);
  return {};
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Past the last byte next is 0, which is outside 0x80..0x9F, so a trailing 0xC2 is copied as
    // is.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // C1 controls, U+0080 to U+009F
      out += fmt::format("\\u{{{:x}}}", next);
      ++i;
    } else if (auto escape = ascii_escape(c); !escape.empty()) {
      out += escape;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace yarn_sim_plugin
