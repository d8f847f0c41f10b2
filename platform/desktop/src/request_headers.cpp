/*
 * Stores headers as an ordered list of name/value pairs that keeps duplicates. find compares names
 * ignoring ASCII case and returns the first match.
 */
#include "desktop/request_headers.hpp"

#include "base/ascii.hpp"

#include <algorithm>

namespace desktop {
RequestHeaders::RequestHeaders(std::initializer_list<std::pair<std::string, std::string>> entries)
    : entries_(entries) {}

void RequestHeaders::add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string_view> RequestHeaders::find(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    // The view points into the stored value: add may reallocate the list and leave it dangling.
    if (base::equal_ignoring_ascii_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace desktop
