#pragma once
// Internal: the body of a POST to "/save-file".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_reader.hpp"

namespace shell::server {

struct SaveFileRequest {
  std::string filename;  // suggested to the save dialog as it is
  std::string data;      // the file's bytes, standard padded base64
};

// Reads {"filename": "...", "data": "..."} (other members skipped) or ["filename", "data"].
// Errors as read_json_record's, with the record named "SaveFileRequest". Any thread.
std::expected<SaveFileRequest, JsonReadError> read_save_file_request(std::string_view body);

// Decodes standard base64 strictly: only the 64 letters and "=", no white space, canonical
// padding, zero unused bits in the last letter. Nullopt for anything else. Any thread.
std::optional<std::string> decode_strict_base64(std::string_view text);

}  // namespace shell::server
