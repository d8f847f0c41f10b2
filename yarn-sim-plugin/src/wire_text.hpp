#pragma once
// How received values are shown inside the plug-in's messages.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace yarn_sim_plugin {

// The text in double quotes, with double quotes, backslashes and control characters written as
// backslash escapes (\" \\ \n \r \t \0, others \u{1b}). Bytes that are not UTF-8 pass unchanged.
// Any thread.
std::string quoted_text(std::string_view text);

// Compact JSON text of a value; text that is not UTF-8 is replaced, never refused. Any thread.
std::string compact_json(const nlohmann::json& value);
std::string compact_json(const nlohmann::ordered_json& value);

}  // namespace yarn_sim_plugin
