#pragma once
// The answer to one command.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace desktop {

struct Reply {
  struct Json {
    std::string text;  // JSON text, sent to the page as it is
  };
  struct Bytes {
    std::vector<std::uint8_t> data;  // binary data; the page receives an array buffer
  };
  struct Error {
    nlohmann::json value;  // the page's call is rejected with this value
  };

  std::variant<Json, Bytes, Error> body;

  bool is_error() const { return std::holds_alternative<Error>(body); }
};

}  // namespace desktop
