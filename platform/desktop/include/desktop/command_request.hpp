#pragma once
// One command from a page, as the bridge hands it to the framework.

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "desktop/command_authority.hpp"
#include "desktop/command_key.hpp"
#include "desktop/raw_body.hpp"

namespace desktop {

// JSON arguments (normally an object of named arguments) or a raw body with request headers.
using CommandBody = std::variant<nlohmann::json, RawBody>;

struct CommandRequest {
  std::string key;  // "plugin:yarn-sim|step", or a bare "storage_get"
  CommandBody body;
  CommandCaller caller;  // the calling page's address, its window's label, local or remote
  // The JSON argument text exactly as the page sent it, when the bridge has it (empty otherwise):
  // handlers whose formats refuse repeated keys read it, since `body` keeps one value per key.
  std::string json_text{};
  // The request headers that came with JSON arguments; a raw body carries its own.
  RequestHeaders json_headers{};

  // The key taken apart (views into `key`: valid while this request lives unmoved).
  CommandKey parsed_key() const { return CommandKey::parse(key); }
  // The command's own name: the part after "|" of a plug-in key, else the whole key.
  std::string_view command() const { return parsed_key().command; }
  // The JSON arguments, or nullptr for a raw body.
  const nlohmann::json* json() const { return std::get_if<nlohmann::json>(&body); }
  // The raw body, or nullptr for JSON arguments.
  const RawBody* raw() const { return std::get_if<RawBody>(&body); }
  // The request headers, whatever the body's kind.
  const RequestHeaders& headers() const {
    const RawBody* raw_body = raw();
    return raw_body == nullptr ? json_headers : raw_body->headers;
  }
};

}  // namespace desktop
