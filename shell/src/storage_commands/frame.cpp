/*
 * Holds the steps the storage commands share: fetching the OwnOrigin and Store states from the
 * app, reading named text arguments, checking the caller's origin, and answering an error, null or
 * compact JSON. enter chains the first three and answers any refusal itself, so a command that
 * gets nullopt has nothing left to do.
 */
#include "storage_commands/frame.hpp"

#include <desktop/args.hpp>
#include "base/json_text.hpp"

namespace shell::storage_commands {

std::expected<Frame, std::string> parameters(const desktop::Invocation& invocation) {
  // The origin state is checked before storage. Each missing state is reported with its own
  // argument name.
  const auto* origin = invocation.app.try_state<OwnOrigin>();
  if (origin == nullptr)
    return std::unexpected(
        desktop::arg_error(invocation.request, "origin", "the state is not managed"));
  const auto* storage = invocation.app.try_state<Store>();
  if (storage == nullptr)
    return std::unexpected(
        desktop::arg_error(invocation.request, "storage", "the state is not managed"));
  return Frame{origin, *storage};
}

// Stops at the first argument that cannot be read as text. The results keep the order of `names`.
std::expected<std::vector<std::string>, std::string> text_arguments(
    const desktop::Invocation& invocation, std::initializer_list<std::string_view> names) {
  std::vector<std::string> texts;
  texts.reserve(names.size());
  for (const auto name : names) {
    auto text = desktop::arg_text(invocation.request, name);
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  return texts;
}

// An origin refusal is answered only after the state and every argument were read successfully.
std::optional<Entered> enter(desktop::Invocation& invocation,
                             std::initializer_list<std::string_view> names) {
  const auto refuse = [&](std::string text) -> std::optional<Entered> {
    answer_error(invocation.responder, std::move(text));
    return std::nullopt;
  };
  auto frame = parameters(invocation);
  if (!frame) return refuse(std::move(frame.error()));
  auto args = text_arguments(invocation, names);
  if (!args) return refuse(std::move(args.error()));
  if (auto allowed = frame->origin->require(invocation.request.caller); !allowed)
    return refuse(std::move(allowed.error()));
  return Entered{std::move(frame->storage), std::move(*args)};
}

void answer_error(desktop::Responder& responder, std::string text) {
  responder.answer_error(nlohmann::json(std::move(text)));
}

void answer_null(desktop::Responder& responder, const std::expected<void, std::string>& result) {
  // A failure is answered through answer_error, with the error text as a JSON string.
  if (!result) return answer_error(responder, result.error());
  responder.answer_json_text("null");
}

void answer_json(desktop::Responder& responder, const nlohmann::json& value) {
  responder.answer_json_text(base::compact_json(value));
}

}  // namespace shell::storage_commands
