/*
 * Reads a save request's JSON body with the shared record reader, asking for two string fields,
 * and moves the two values out by position.
 */
#include "server/save_file_request.hpp"

#include <array>
#include <utility>

namespace shell::server {
namespace {

// This order fixes the positions used below: filename at 0, data at 1.
constexpr std::array<JsonField, 2> kFields{{
    {"filename", JsonFieldType::string},
    {"data", JsonFieldType::string},
}};

}  // namespace

std::expected<SaveFileRequest, JsonReadError> read_save_file_request(std::string_view body) {
  auto values = read_json_record(body, "SaveFileRequest", kFields);
  if (!values) return std::unexpected(std::move(values.error()));
  return SaveFileRequest{std::get<std::string>(std::move((*values)[0])),
                         std::get<std::string>(std::move((*values)[1]))};
}

}  // namespace shell::server
