#pragma once
// Request headers that come with a raw-body command.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop {

// Header names compare ASCII case-insensitively, as HTTP header names do; values are kept as
// received. Not synchronised: one thread at a time.
class RequestHeaders {
 public:
  RequestHeaders() = default;
  RequestHeaders(std::initializer_list<std::pair<std::string, std::string>> entries);

  // Appends one header; an earlier header of the same name keeps precedence in `find`.
  void add(std::string name, std::string value);
  // The value of the first header named `name` in any letter case, or nullopt.
  std::optional<std::string_view> find(std::string_view name) const;
  // Every header in arrival order.
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace desktop
