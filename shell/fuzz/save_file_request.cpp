// The save-file body reader: every refusal is one UTF-8 text that ends with its position, and
// every accepted request reads back the same from its own JSON text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "server/save_file_request.hpp"

namespace {

bool ends_with_position(std::string_view message) {
  const std::size_t at = message.rfind(" at line ");
  return at != std::string_view::npos && message.find(" column ", at) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace shell::server;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto request = read_save_file_request(body);
  if (!request) {
    if (!shell::is_utf8(request.error().message) || !ends_with_position(request.error().message))
      __builtin_trap();
    return 0;
  }
  const nlohmann::json again{{"filename", request->filename}, {"data", request->data}};
  auto reread = read_save_file_request(again.dump());
  if (!reread || reread->filename != request->filename || reread->data != request->data)
    __builtin_trap();
  return 0;
}
