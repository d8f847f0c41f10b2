/*
 * Turns a launch's arguments and working folder into a frame and back. A frame is a little-endian
 * length followed by compact JSON of the form {"args": [...], "cwd": ...}. Each text becomes a
 * JSON string when it is valid UTF-8 and otherwise an array of its byte values, because JSON
 * strings carry only Unicode; decoding accepts either form. Lengths of zero or above
 * kSingleInstanceMaxMessage are refused on both ends. decode_body requires an object with an
 * "args" array and a "cwd", and refuses the whole message if any single text is malformed.
 */
#include "single_instance_wire.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_limits.hpp"
#include "base/json_text.hpp"
#include "base/le.hpp"
#include "desktop/single_instance.hpp"

namespace desktop::single_instance {
namespace {

using nlohmann::json;

// Length of the UTF-8 sequence led by `lead` and the smallest and largest second byte it allows
// (which excludes overlong forms, surrogates and code points above U+10FFFF); 0: not a lead byte.
struct Lead {
  std::size_t length;
  unsigned char low;
  unsigned char high;
};

Lead lead_of(unsigned char lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Lead lead = lead_of(static_cast<unsigned char>(text[i]));
    // A sequence cut off by the end of the text is refused. For example, a lone trailing 0xC3
    // leads a 2-byte sequence with only 1 byte left.
    if (lead.length == 0 || text.size() - i < lead.length) return false;
    for (std::size_t k = 1; k < lead.length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      // Only the second byte has a lead-specific range; every later byte is a plain continuation
      // byte from 0x80 to 0xBF.
      const unsigned char low = k == 1 ? lead.low : 0x80;
      const unsigned char high = k == 1 ? lead.high : 0xBF;
      if (byte < low || byte > high) return false;
    }
    i += lead.length;
  }
  return true;
}

json text_to_json(const std::string& text) {
  // Example: "caf\xC3\xA9" stays a string, while "a\xFF" becomes [97, 255].
  if (valid_utf8(text)) return text;
  json bytes = json::array();
  for (const char c : text) bytes.push_back(static_cast<unsigned char>(c));
  return bytes;
}

std::expected<std::string, std::string> text_from_json(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array())
    return std::unexpected(std::string("a text is neither a string nor bytes"));
  std::string text;
  text.reserve(value.size());
  for (const auto& byte : value) {
    // Negative and fractional numbers fail is_number_unsigned, and values above 255 do not fit a
    // byte.
    if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
      return std::unexpected(std::string("a byte is not an integer from 0 to 255"));
    text.push_back(static_cast<char>(byte.get<std::uint64_t>()));
  }
  return text;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_frame(const Launch& launch) {
  json args = json::array();
  for (const auto& arg : launch.args) args.push_back(text_to_json(arg));
  const json body = {{"args", std::move(args)}, {"cwd", text_to_json(launch.cwd)}};
  const std::string text = base::compact_json(body);
  // The limit applies to the JSON text alone; the frame is kLengthBytes longer.
  if (text.size() > kSingleInstanceMaxMessage)
    return std::unexpected(
        fmt::format("the launch's message has {} bytes, more than the {} allowed", text.size(),
                    kSingleInstanceMaxMessage));
  std::vector<std::uint8_t> frame;
  frame.reserve(kLengthBytes + text.size());
  base::le::put_u32(frame, static_cast<std::uint32_t>(text.size()));
  frame.insert(frame.end(), text.begin(), text.end());
  return frame;
}

std::expected<std::size_t, std::string> decode_length(
    std::span<const std::uint8_t, kLengthBytes> head) {
  const auto length = base::le::get_u32(head);
  if (length == 0 || length > kSingleInstanceMaxMessage)
    return std::unexpected(fmt::format("a message announces {} bytes (allowed: 1 to {})", length,
                                       kSingleInstanceMaxMessage));
  return length;
}

std::expected<Launch, std::string> decode_body(std::string_view body) {
  auto parsed = base::parse_json(body);
  // Only the too-deep refusal passes its text on; every other parse error gives a fixed message.
  if (!parsed && parsed.error().kind == base::JsonRefusal::Kind::too_deep)
    return std::unexpected(fmt::format("a message is not JSON: {}", parsed.error().text));
  if (!parsed) return std::unexpected(std::string("a message is not JSON"));
  const json& value = *parsed;
  if (!value.is_object() || !value.contains("args") || !value.contains("cwd") ||
      !value.at("args").is_array())
    return std::unexpected(std::string("a message lacks its argument list or working folder"));
  Launch launch;
  // One bad element refuses the whole message, and no partial launch is returned.
  for (const auto& arg : value.at("args")) {
    auto text = text_from_json(arg);
    if (!text) return std::unexpected(std::move(text.error()));
    launch.args.push_back(std::move(*text));
  }
  auto cwd = text_from_json(value.at("cwd"));
  if (!cwd) return std::unexpected(std::move(cwd.error()));
  launch.cwd = std::move(*cwd);
  return launch;
}

}  // namespace desktop::single_instance
