#include "desktop/request_headers.hpp"

#include <algorithm>

namespace desktop {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

RequestHeaders::RequestHeaders(std::initializer_list<std::pair<std::string, std::string>> entries)
    : entries_(entries) {}

void RequestHeaders::add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string_view> RequestHeaders::find(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (same_name(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace desktop
