#pragma once
// The one way JSON from outside the process is read: nesting is bounded while the text is read,
// so that a value too deep to copy, print or compare (each recurses once per level) never exists.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace base {

// Levels of arrays and objects allowed by default; the document's own outermost container is 1.
inline constexpr std::size_t kJsonMaxDepth = 128;

// The refusal of text nesting deeper than `max_depth` levels. Any thread.
std::string json_too_deep_text(std::size_t max_depth = kJsonMaxDepth);

// Why a text was not read as JSON.
struct JsonRefusal {
  enum class Kind { syntax, too_deep } kind;
  std::string text;  // nlohmann's parse error text, or json_too_deep_text
};

// Parses JSON text into a value. Error: a syntax error, or nesting deeper than `max_depth`
// (reading stops at the first level too many). Any thread.
std::expected<nlohmann::json, JsonRefusal> parse_json(std::string_view text,
                                                      std::size_t max_depth = kJsonMaxDepth);

// Why a SAX reading ended early.
enum class JsonSaxStop {
  handler,   // the handler refused an event, or reported a syntax error through parse_error
  too_deep,  // a container opened past the depth limit
};

// Passes every parse event to `Handler` and refuses a container that opens past the limit.
template <class Handler>
class DepthLimitedSax {
 public:
  DepthLimitedSax(Handler& inner, std::size_t max_depth) : inner_(inner), max_depth_(max_depth) {}

  bool null() { return inner_.null(); }
  bool boolean(bool value) { return inner_.boolean(value); }
  template <class T>
  bool number_integer(T value) {
    return inner_.number_integer(value);
  }
  template <class T>
  bool number_unsigned(T value) {
    return inner_.number_unsigned(value);
  }
  template <class T, class S>
  bool number_float(T value, const S& raw) {
    return inner_.number_float(value, raw);
  }
  template <class S>
  bool string(S& value) {
    return inner_.string(value);
  }
  template <class B>
  bool binary(B& value) {
    return inner_.binary(value);
  }
  template <class S>
  bool key(S& value) {
    return inner_.key(value);
  }
  bool start_object(std::size_t size) { return open() && inner_.start_object(size); }
  bool start_array(std::size_t size) { return open() && inner_.start_array(size); }
  bool end_object() { return close() && inner_.end_object(); }
  bool end_array() { return close() && inner_.end_array(); }
  template <class E>
  bool parse_error(std::size_t position, const std::string& token, const E& error) {
    return inner_.parse_error(position, token, error);
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool open() {
    if (depth_ >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  Handler& inner_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// Runs nlohmann's strict SAX reader of `BasicJson` over `input` (one input, or a first and last
// iterator) with `handler`, refusing nesting deeper than `max_depth`. Any thread.
template <class BasicJson = nlohmann::json, class Handler, class... Input>
std::expected<void, JsonSaxStop> sax_parse_json(Handler& handler, std::size_t max_depth,
                                                Input&&... input) {
  DepthLimitedSax<Handler> limited(handler, max_depth);
  if (BasicJson::sax_parse(std::forward<Input>(input)..., &limited)) return {};
  return std::unexpected(limited.too_deep() ? JsonSaxStop::too_deep : JsonSaxStop::handler);
}

}  // namespace base
