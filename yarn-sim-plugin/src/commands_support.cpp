#include "commands_support.hpp"

#include <desktop/args.hpp>
#include <fmt/format.h>

#include "wire_error.hpp"
#include "wire_op_reader.hpp"
#include "yarn_sim_plugin/wire_json.hpp"

namespace yarn_sim_plugin::commands {
namespace {

// The value of the last "ops" member of the argument text, repeated keys inside it kept; the
// parsed value when the text does not parse (it did parse once, so that does not happen).
nlohmann::ordered_json ops_member(std::string_view text, const nlohmann::json& parsed) {
  const auto args = parse_keeping_duplicates(text);
  nlohmann::ordered_json found(parsed);
  if (!args || !args->is_object()) return found;
  for (const auto& [key, value] : args->items())
    if (key == "ops") found = value;
  return found;
}

}  // namespace

std::expected<std::vector<Op>, std::string> arg_ops(const desktop::CommandRequest& request) {
  auto ops = desktop::arg_ref(request, "ops");
  if (!ops) return std::unexpected(std::move(ops.error()));
  // Repeated keys inside an op are refused, so read the ops from the page's own text when the
  // bridge has it: parsed arguments have already kept one value per key.
  auto read = request.json_text.empty() ? read_ops(nlohmann::ordered_json(**ops))
                                        : read_ops(ops_member(request.json_text, **ops));
  if (!read) return std::unexpected(desktop::arg_error(request, "ops", read.error()));
  return std::move(*read);
}

void answer_arg_error(desktop::Responder& responder, std::string text) {
  responder.answer_error(nlohmann::json(std::move(text)));
}

void answer_error(desktop::Responder& responder, yarn_sim::SimError error) {
  responder.answer_error(WireError::from(std::move(error)).to_json());
}

void answer(desktop::Responder& responder, std::expected<Bytes, yarn_sim::SimError> result) {
  if (!result) return answer_error(responder, std::move(result.error()));
  responder.answer_bytes(std::move(*result));
}

void answer(desktop::Responder& responder, std::expected<void, yarn_sim::SimError> result) {
  if (!result) return answer_error(responder, std::move(result.error()));
  responder.answer_json_text("null");
}

}  // namespace yarn_sim_plugin::commands
