#pragma once
// Internal: the steps every storage command shares before and after its own.

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <desktop/invocation.hpp>
#include <desktop/responder.hpp>

#include "shell/own_origin.hpp"
#include "shell/store/store.hpp"

namespace shell::storage_commands {

// The framework's parameters of a storage command.
struct Frame {
  const OwnOrigin* origin;
  Store storage;  // a clone of the shared handle, for the blocking operation to own
};

// The managed `OwnOrigin` ("origin") and `Store` ("storage"). Error: the bridge's argument error
// naming the first one that is not managed. Any thread.
std::expected<Frame, std::string> parameters(const desktop::Invocation& invocation);

// The named JSON text arguments, in order. Error: the bridge's argument error for the first one
// missing or not a string. Any thread.
std::expected<std::vector<std::string>, std::string> text_arguments(
    const desktop::Invocation& invocation, std::initializer_list<std::string_view> names);

// What a command with plain text arguments has once the common steps have passed.
struct Entered {
  Store storage;
  std::vector<std::string> args;  // the named text arguments, in order
};

// The common steps before a command's own: parameters, the named text arguments, the origin
// check. On a refusal it answers it and gives nullopt. Any thread.
std::optional<Entered> enter(desktop::Invocation& invocation,
                             std::initializer_list<std::string_view> names);

// The error text as the rejection of the page's call.
void answer_error(desktop::Responder& responder, std::string text);
// JSON null, or the error text.
void answer_null(desktop::Responder& responder, const std::expected<void, std::string>& result);
// Compact JSON text; text that is not UTF-8 is replaced, never refused.
void answer_json(desktop::Responder& responder, const nlohmann::json& value);

}  // namespace shell::storage_commands
