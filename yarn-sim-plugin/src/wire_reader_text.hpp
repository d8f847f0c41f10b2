#pragma once
// The op reader's refusal texts; a received value is named as base::json_kind names it.

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace yarn_sim_plugin::reader_text {

std::string invalid_type(const nlohmann::ordered_json& received, std::string_view expected);
std::string invalid_value(const nlohmann::ordered_json& received, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
// "unknown variant `{}`, expected one of `setTotalSteps`, ..." with every op name.
std::string unknown_variant(std::string_view name);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

inline std::unexpected<std::string> refuse(std::string text) {
  return std::unexpected(std::move(text));
}

}  // namespace yarn_sim_plugin::reader_text
