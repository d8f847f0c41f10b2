#pragma once
// How received JSON values and names are shown inside error texts, and the compact JSON text of
// replies. Every message that quotes a received name or describes a received value uses these.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

// The quoted debug form: the text in double quotes; a double quote and a backslash escaped with a
// backslash; \n \r \t \0 as such; the other control characters (C0, DEL and C1) as \u{1b}; each
// byte that is not part of a UTF-8 character as \xFF. Always valid UTF-8. Any thread.
std::string quoted_text(std::string_view text);

// A value as a strict reader's refusal names it: "null", "boolean `true`", "integer `-1`",
// "floating point `5000.5`", "string \"x\"", "sequence", "map" ("byte array" for binary
// data). Any thread.
std::string json_kind(const nlohmann::json& value);
std::string json_kind(const nlohmann::ordered_json& value);
// A floating-point number as such a refusal names it, from its source text: "floating point
// `1e5`". Any thread.
std::string json_float_kind(std::string_view source);

// A value as an argument error names it: a number or literal as written ("5", "-1", "0.5",
// "true", "null"), else "a string", "a list", "an object" or "binary data". Any thread.
std::string json_plain_kind(const nlohmann::json& value);

// Compact JSON text of a value; text that is not UTF-8 is replaced, never refused. Any thread.
std::string compact_json(const nlohmann::json& value);
std::string compact_json(const nlohmann::ordered_json& value);

}  // namespace base
