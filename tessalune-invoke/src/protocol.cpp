/*
 * Turns each input line of the driver into a desktop::CommandRequest, and replies or input faults
 * into one-line JSON answers. parse_command_line checks the line in a fixed order: valid JSON, an
 * object, a text "cmd", then "origin" and "window" (defaulted when absent), then the body. The
 * first failed check becomes the error text. The body is either the "args" JSON or the base64
 * bytes of "body_b64" with optional text "headers". The answers are built as ordered_json, so
 * their keys come out in the order they are set, "ok" first.
 */
#include "tessalune_invoke/protocol.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/json_limits.hpp"
#include "base/json_text.hpp"
#include "yarn_sim_plugin/wire_json.hpp"

namespace tessalune_invoke {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The text member `key`, `fallback` when absent; an error when present but not text.
std::expected<std::string, std::string> text_member(const json& line, std::string_view key,
                                                    std::string_view fallback) {
  const auto found = line.find(key);
  if (found == line.end()) return std::string(fallback);
  if (!found->is_string()) return std::unexpected(fmt::format("\"{}\" must be a string", key));
  return found->get<std::string>();
}

std::expected<desktop::RawBody, std::string> raw_body(const json& line) {
  // Called only once command_body has seen "body_b64", so at() finds it.
  const auto& b64 = line.at("body_b64");
  if (!b64.is_string()) return std::unexpected(std::string("\"body_b64\" must be a string"));
  auto bytes = base::decode_base64(b64.get<std::string>());
  if (!bytes) return std::unexpected(fmt::format("\"body_b64\" is not base64: {}", bytes.error()));
  // The headers start empty, so a line without "headers" sends the decoded bytes with none.
  desktop::RawBody body{std::move(*bytes), {}};
  const auto headers = line.find("headers");
  if (headers == line.end()) return body;
  if (!headers->is_object()) return std::unexpected(std::string("\"headers\" must be an object"));
  for (const auto& [name, value] : headers->items()) {
    if (!value.is_string())
      return std::unexpected(fmt::format("header \"{}\" must be a string", name));
    body.headers.add(name, value.get<std::string>());
  }
  return body;
}

std::expected<desktop::CommandBody, std::string> command_body(const json& line) {
  // "args" and "body_b64" exclude each other, and "headers" is accepted only beside "body_b64".
  const bool has_args = line.contains("args"), has_body = line.contains("body_b64");
  if (has_args && has_body)
    return std::unexpected(std::string("a line has \"args\" or \"body_b64\", not both"));
  if (!has_body) {
    if (line.contains("headers"))
      return std::unexpected(std::string("\"headers\" come with \"body_b64\" only"));
    // A line with neither member, such as {"cmd":"x"}, sends an empty object as its arguments.
    return desktop::CommandBody(has_args ? line.at("args") : json::object());
  }
  auto body = raw_body(line);
  if (!body) return std::unexpected(std::move(body.error()));
  return desktop::CommandBody(std::move(*body));
}

// The text of the line's last "args" member with repeated keys kept, as a page would send it;
// empty without one.
std::string args_text(std::string_view text) {
  // A second parse at the same depth as the first, but keeping repeated keys. If it fails or
  // yields no object, the text stays empty.
  const auto line = yarn_sim_plugin::parse_keeping_duplicates(text, base::kJsonMaxDepth + 1);
  std::string found;
  if (!line || !line->is_object()) return found;
  for (const auto& [key, value] : line->items())
    if (key == "args") found = base::compact_json(value);
  return found;
}

}  // namespace

std::expected<desktop::CommandRequest, std::string> parse_command_line(std::string_view text) {
  // One level more than the page's own arguments may have: the line's object holds them.
  auto parsed = base::parse_json(text, base::kJsonMaxDepth + 1);
  // Only a too-deep refusal adds its own text to the answer; every other parse failure gets the
  // bare message.
  if (!parsed && parsed.error().kind == base::JsonRefusal::Kind::too_deep)
    return std::unexpected(fmt::format("the line is not JSON: {}", parsed.error().text));
  if (!parsed) return std::unexpected(std::string("the line is not JSON"));
  const json& line = *parsed;
  if (!line.is_object()) return std::unexpected(std::string("the line is not a JSON object"));
  const auto cmd = line.find("cmd");
  if (cmd == line.end() || !cmd->is_string())
    return std::unexpected(std::string("\"cmd\" must be a string"));
  auto origin = text_member(line, "origin", kDefaultOrigin);
  if (!origin) return std::unexpected(std::move(origin.error()));
  auto window = text_member(line, "window", kDefaultWindow);
  if (!window) return std::unexpected(std::move(window.error()));
  auto body = command_body(line);
  if (!body) return std::unexpected(std::move(body.error()));
  return desktop::CommandRequest{
      cmd->get<std::string>(), std::move(*body),
      desktop::CommandCaller{std::move(*origin), std::move(*window), false}, args_text(text)};
}

std::string answer_line(const desktop::Reply& reply) {
  ordered_json line = ordered_json::object();
  if (const auto* text = std::get_if<desktop::Reply::Json>(&reply.body)) {
    line["ok"] = true;
    line["kind"] = "json";
    line["text"] = text->text;
  } else if (const auto* bytes = std::get_if<desktop::Reply::Bytes>(&reply.body)) {
    line["ok"] = true;
    line["kind"] = "bytes";
    line["b64"] = base::encode_base64(bytes->data);
  } else {
    line["ok"] = false;
    // The error value is stored as compact JSON text, so "text" holds a JSON string such as
    // "{\"message\":...}".
    line["text"] = base::compact_json(std::get<desktop::Reply::Error>(reply.body).value);
  }
  return base::compact_json(line);
}

std::string input_error_line(std::string_view why) {
  ordered_json line = ordered_json::object();
  line["ok"] = false;
  // An input fault carries "input_error" where a reply carries "text", so the two can be told
  // apart.
  line["input_error"] = why;
  return base::compact_json(line);
}

}  // namespace tessalune_invoke
