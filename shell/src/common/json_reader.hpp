#pragma once
// Reads small fixed-shape JSON records (a request body, a state file) with errors that say where
// the fault lies: every message ends with " at line {} column {}" (1-based line; the column is
// the byte count into that line up to and including the fault, 0 before the first byte).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shell {

enum class JsonFieldType { string, u64 };

// One field of a record: its exact, case-sensitive name and the JSON type it must have.
struct JsonField {
  std::string_view name;
  JsonFieldType type;
};

using JsonFieldValue = std::variant<std::string, std::uint64_t>;

struct JsonReadError {
  enum class Kind {
    syntax,  // not well-formed JSON, or more array elements than the record has fields
    data,    // well-formed JSON of the wrong shape
  };
  Kind kind;
  std::string message;
};

// Reads `text` as one JSON value (white space only around it) holding a record: an object with
// each field exactly once, in any order, other members skipped whatever their value; or an array
// of the field values in field order. Answers the values in field order. Data errors: "missing
// field `{}`" (the first missing in field order), "duplicate field `{}`", "{field}: invalid type:
// {what}, expected {type}", "invalid length {n}, expected struct {record} with {k} elements", and
// "invalid type: {what}, expected struct {record}" for any other value. Text nesting deeper than
// base::kJsonMaxDepth levels, skipped members included, is a syntax error. Any thread.
std::expected<std::vector<JsonFieldValue>, JsonReadError> read_json_record(
    std::string_view text, std::string_view record, std::span<const JsonField> fields);

}  // namespace shell
