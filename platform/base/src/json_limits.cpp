/*
 * Builds a document through nlohmann's own SAX document builder wrapped in the depth limit, so a
 * text nested too deeply is refused as soon as the first level too many opens. The builder records
 * the parser's error text rather than throwing it, and parse_json turns either stop into a
 * JsonRefusal.
 */
#include "base/json_limits.hpp"

#include <fmt/format.h>

namespace base {
namespace {

using nlohmann::json;

// nlohmann's own document builder, keeping the parse error's text instead of throwing it.
class DomBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  // false turns off exceptions, so syntax errors reach parse_error below.
  explicit DomBuilder(json& root) : json_sax_dom_parser<json>(root, false) {}

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = error.what();
    // Returning false ends the read, which the wrapper reports as a handler stop.
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

}  // namespace

std::string json_too_deep_text(std::size_t max_depth) {
  return fmt::format("the JSON text nests deeper than {} levels", max_depth);
}

std::expected<json, JsonRefusal> parse_json(std::string_view text, std::size_t max_depth) {
  json root;
  DomBuilder builder(root);
  auto read = sax_parse_json(builder, max_depth, text);
  if (read) return root;
  if (read.error() == JsonSaxStop::too_deep)
    return std::unexpected(JsonRefusal{JsonRefusal::Kind::too_deep, json_too_deep_text(max_depth)});
  // A handler stop with no recorded text still gets a message, so the refusal always carries one.
  std::string why =
      builder.error().empty() ? std::string("the JSON text could not be read") : builder.error();
  return std::unexpected(JsonRefusal{JsonRefusal::Kind::syntax, std::move(why)});
}

}  // namespace base
