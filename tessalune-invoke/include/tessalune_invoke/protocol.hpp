#pragma once
// The driver's line protocol: one JSON object per input line naming a page command, one JSON
// object per output line with its answer exactly as the page would receive it.
//
// Input:  {"cmd": "<command key>", "args": {...}}                      JSON arguments ({} if
// absent)
//         {"cmd": "<command key>", "body_b64": "<base64>", "headers": {"<name>": "<value>"}}
//         optional "origin" (default "http://localhost:8080/index.html") and "window" ("main").
// Output: {"ok": true, "kind": "json", "text": "<JSON text>"}
//         {"ok": true, "kind": "bytes", "b64": "<base64>"}
//         {"ok": false, "text": "<JSON text of the error value>"}
//         {"ok": false, "input_error": "<why the line is not a command>"}

#include <expected>
#include <string>
#include <string_view>

#include <desktop/command_request.hpp>
#include <desktop/reply.hpp>

namespace tessalune_invoke {

inline constexpr std::string_view kDefaultOrigin = "http://localhost:8080/index.html";
inline constexpr std::string_view kDefaultWindow = "main";

// The command of one input line, from a remote page. Error: why the line is refused. Any thread.
std::expected<desktop::CommandRequest, std::string> parse_command_line(std::string_view line);

// The output line (without its line feed) of an answer. Any thread.
std::string answer_line(const desktop::Reply& reply);

// The output line of an input line that is not a command.
std::string input_error_line(std::string_view why);

}  // namespace tessalune_invoke
