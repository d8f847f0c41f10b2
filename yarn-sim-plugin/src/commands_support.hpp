#pragma once
// Internal: how the commands read their arguments and answer.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <desktop/command_request.hpp>
#include <desktop/responder.hpp>
#include <nlohmann/json.hpp>

#include "yarn_sim/error.hpp"
#include "yarn_sim_plugin/sim_thread.hpp"
#include "yarn_sim_plugin/wire_op.hpp"

namespace yarn_sim_plugin::commands {

// The `ops` argument read as a list of Op; a refused element refuses the whole list with the
// bridge's argument error naming `ops`, the command and the reader's message.
std::expected<std::vector<Op>, std::string> arg_ops(const desktop::CommandRequest& request);

// The bridge's argument error: a plain text, not a WireError.
void answer_arg_error(desktop::Responder& responder, std::string text);
// The WireError object of `error`.
void answer_error(desktop::Responder& responder, yarn_sim::SimError error);
// Raw bytes, or the WireError.
void answer(desktop::Responder& responder, std::expected<Bytes, yarn_sim::SimError> result);
// JSON null, or the WireError.
void answer(desktop::Responder& responder, std::expected<void, yarn_sim::SimError> result);

}  // namespace yarn_sim_plugin::commands
