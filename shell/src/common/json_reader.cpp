#include "common/json_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_limits.hpp"
#include "base/json_text.hpp"

namespace shell {
namespace {

using Json = nlohmann::json;

// Hands the text to the JSON lexer byte by byte and leaves how far it got in `*cursor`, so that
// each parse event knows where its token ended.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, const char** cursor) : at_(at), cursor_(cursor) {}
  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    *cursor_ = ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** cursor_;
};

std::string at_offset(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t newline = before.rfind('\n');
  const std::size_t column =
      newline == std::string_view::npos ? before.size() : before.size() - newline - 1;
  return fmt::format(" at line {} column {}", line, column);
}

// nlohmann's own text without its "[json.exception...] parse error at ...: " prefix and without
// the echo of the offending token ("; last read: '{token}'"), which need not be UTF-8. The text
// before the echo is nlohmann's fixed wording, so its first "; last read: '" is the echo's.
std::string syntax_description(const std::string& what, const std::string& token) {
  constexpr std::string_view kEcho = "; last read: '";
  const std::size_t colon = what.find(": ");
  std::string text = colon == std::string::npos ? what : what.substr(colon + 2);
  const std::size_t echo = text.find(kEcho);
  if (echo == std::string::npos) return text;
  const std::size_t after = echo + kEcho.size() + token.size() + 1;  // past the closing quote
  if (after > text.size() || text.compare(echo + kEcho.size(), token.size(), token) != 0)
    return text.substr(0, echo);
  return text.substr(0, echo) + text.substr(after);
}

struct Null {};
struct Float {
  const std::string* raw;
};
struct Map {};
struct Seq {};
using Event = std::variant<Null, bool, std::int64_t, std::uint64_t, Float, std::string*, Map, Seq>;

// Named as every strict reader names a value; a float as its text wrote it.
std::string describe(const Event& event) {
  struct Describe {
    std::string operator()(Null) const { return base::json_kind(Json()); }
    std::string operator()(bool v) const { return base::json_kind(Json(v)); }
    std::string operator()(std::int64_t v) const { return base::json_kind(Json(v)); }
    std::string operator()(std::uint64_t v) const { return base::json_kind(Json(v)); }
    std::string operator()(Float f) const { return base::json_float_kind(*f.raw); }
    std::string operator()(std::string* s) const { return base::json_kind(Json(*s)); }
    std::string operator()(Map) const { return base::json_kind(Json::object()); }
    std::string operator()(Seq) const { return base::json_kind(Json::array()); }
  };
  return std::visit(Describe{}, event);
}

bool is_number(const Event& event) {
  return std::holds_alternative<std::int64_t>(event) ||
         std::holds_alternative<std::uint64_t>(event) || std::holds_alternative<Float>(event);
}

std::string_view expected_text(JsonFieldType type) {
  return type == JsonFieldType::string ? "a string" : "u64";
}

// The SAX handler: follows the record's shape event by event and stops at the first fault, so a
// fault is reported where it stands even when the text goes wrong further on.
class RecordReader {
 public:
  RecordReader(std::string_view text, const char* const* cursor, std::string_view record,
               std::span<const JsonField> fields)
      : text_(text), cursor_(cursor), record_(record), fields_(fields), values_(fields.size()) {}

  bool null() { return on_value(Null{}); }
  bool boolean(bool value) { return on_value(value); }
  bool number_integer(std::int64_t value) { return on_value(value); }
  bool number_unsigned(std::uint64_t value) { return on_value(value); }
  bool number_float(double, const std::string& raw) { return on_value(Float{&raw}); }
  bool string(std::string& value) { return on_value(&value); }
  bool binary(Json::binary_t&) { return true; }  // JSON text has no binary values

  bool start_object(std::size_t) { return open(Map{}, Shape::object); }
  bool start_array(std::size_t) { return open(Seq{}, Shape::array); }
  bool key(std::string& name) { return depth_ == 1 ? on_key(name) : true; }
  bool end_object() { return --depth_ == 0 ? finish_object() : true; }
  bool end_array() { return --depth_ == 0 ? finish_array() : true; }

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& ex) {
    return fail(JsonReadError::Kind::syntax, syntax_description(ex.what(), token), position);
  }

  std::optional<JsonReadError>& error() { return error_; }
  std::vector<JsonFieldValue> take_values() {
    std::vector<JsonFieldValue> out;
    for (auto& value : values_) out.push_back(std::move(*value));
    return out;
  }

 private:
  enum class Shape { none, object, array };

  std::size_t offset() const { return static_cast<std::size_t>(*cursor_ - text_.data()); }

  // Where the event's token ended: the lexer reads one byte past a number before it knows the
  // number is over.
  std::size_t end_of(const Event& event) const {
    std::size_t at = offset();
    if (is_number(event) && at > 0 && (text_[at - 1] < '0' || text_[at - 1] > '9')) --at;
    return at;
  }

  bool fail(JsonReadError::Kind kind, std::string message, std::size_t at) {
    error_ = JsonReadError{kind, message + at_offset(text_, at)};
    return false;
  }

  bool open(const Event& event, Shape shape) {
    if (depth_ == 0)
      shape_ = shape;
    else if (!on_value(event))
      return false;
    ++depth_;
    return true;
  }

  bool on_value(const Event& event) {
    if (depth_ == 0)
      return fail(JsonReadError::Kind::data,
                  fmt::format("invalid type: {}, expected struct {}", describe(event), record_),
                  end_of(event));
    if (depth_ > 1) return true;  // inside a skipped member's value
    if (shape_ == Shape::object) return field_ ? store(*field_, event) : true;
    if (elements_ == fields_.size()) return too_many_elements();
    last_end_ = end_of(event);
    return store(elements_++, event);
  }

  bool on_key(const std::string& name) {
    field_.reset();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].name != name) continue;
      if (values_[i])
        return fail(JsonReadError::Kind::data, fmt::format("duplicate field `{}`", name), offset());
      field_ = i;
    }
    return true;
  }

  bool store(std::size_t index, const Event& event) {
    const JsonField& field = fields_[index];
    if (field.type == JsonFieldType::string) {
      if (auto* const* text = std::get_if<std::string*>(&event)) {
        values_[index].emplace(std::move(**text));
        return true;
      }
    } else if (const auto* value = std::get_if<std::uint64_t>(&event)) {
      values_[index].emplace(*value);
      return true;
    } else if (const auto* signed_value = std::get_if<std::int64_t>(&event)) {
      if (*signed_value >= 0) {  // "-0"
        values_[index].emplace(static_cast<std::uint64_t>(*signed_value));
        return true;
      }
      return fail(JsonReadError::Kind::data,
                  fmt::format("{}: invalid value: {}, expected u64", field.name, describe(event)),
                  end_of(event));
    }
    return fail(JsonReadError::Kind::data,
                fmt::format("{}: invalid type: {}, expected {}", field.name, describe(event),
                            expected_text(field.type)),
                end_of(event));
  }

  bool finish_object() {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (!values_[i])
        return fail(JsonReadError::Kind::data, fmt::format("missing field `{}`", fields_[i].name),
                    offset());
    return true;
  }

  bool finish_array() {
    if (elements_ == fields_.size()) return true;
    return fail(JsonReadError::Kind::data,
                fmt::format("invalid length {}, expected struct {} with {} elements", elements_,
                            record_, fields_.size()),
                offset());
  }

  // Reported at the comma that opens the extra element.
  bool too_many_elements() {
    const std::size_t comma = text_.find_first_not_of(" \t\n\r", last_end_);
    return fail(JsonReadError::Kind::syntax,
                fmt::format("expected `]` after {} elements", fields_.size()),
                comma == std::string_view::npos ? text_.size() : comma + 1);
  }

  std::string_view text_;
  const char* const* cursor_;
  std::string_view record_;
  std::span<const JsonField> fields_;
  std::vector<std::optional<JsonFieldValue>> values_;
  Shape shape_ = Shape::none;
  int depth_ = 0;                     // 1 inside the record itself
  std::optional<std::size_t> field_;  // object: the field whose value comes next; none = skip it
  std::size_t elements_ = 0;          // array: elements read so far
  std::size_t last_end_ = 0;          // array: where the last element ended
  std::optional<JsonReadError> error_;
};

}  // namespace

std::expected<std::vector<JsonFieldValue>, JsonReadError> read_json_record(
    std::string_view text, std::string_view record, std::span<const JsonField> fields) {
  const char* cursor = text.data();
  RecordReader reader(text, &cursor, record, fields);
  const auto read =
      base::sax_parse_json(reader, base::kJsonMaxDepth, TrackingIterator(text.data(), &cursor),
                           TrackingIterator(text.data() + text.size(), &cursor));
  if (!read && read.error() == base::JsonSaxStop::too_deep)
    return std::unexpected(
        JsonReadError{JsonReadError::Kind::syntax,
                      base::json_too_deep_text() + at_offset(text, cursor - text.data())});
  if (auto& error = reader.error()) return std::unexpected(std::move(*error));
  if (!read)
    return std::unexpected(
        JsonReadError{JsonReadError::Kind::syntax, "unreadable JSON" + at_offset(text, 0)});
  return reader.take_values();
}

}  // namespace shell
