// The command path: authority first, then the plug-in's or the application's handler.

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app_core.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/invocation.hpp"

namespace desktop {
namespace {

void answer_text_error(Responder& responder, std::string text) {
  responder.answer_error(nlohmann::json(std::move(text)));
}

std::string not_found_text(std::string_view key) {
  return fmt::format("Command {} not found", key);
}

// The authority's refusal text, or nullopt when the command may go on. A fault inside the
// authority refuses the command rather than escaping into the bridge.
std::optional<std::string> check(const CommandAuthority& authority, const CommandRequest& request) {
  try {
    auto allowed = authority.check(request.key, request.caller);
    if (allowed) return std::nullopt;
    return std::move(allowed.error());
  } catch (const std::exception& e) {
    return fmt::format("command {} failed: {}", request.key, e.what());
  } catch (...) {
    return fmt::format("command {} failed: unknown fault", request.key);
  }
}

// The handler for `key`, or nullptr.
const CommandHandler* find_handler(const detail::AppCore& core, std::string_view key) {
  const CommandKey parsed = CommandKey::parse(key);
  const CommandHandler* handler = nullptr;
  if (parsed.kind == CommandKey::Kind::App) {
    handler = &core.invoke_handler;
  } else if (parsed.kind == CommandKey::Kind::Plugin) {
    for (const auto& plugin : core.plugins) {
      if (plugin.name() == parsed.plugin) {
        handler = &plugin.handler();
        break;
      }
    }
  }
  return (handler != nullptr && *handler) ? handler : nullptr;
}

// Runs the handler; a fault is answered as an error while the responder is still in hand.
bool run_handler(const CommandHandler& handler, Invocation& invocation, const std::string& key) {
  std::string fault;
  try {
    return handler(invocation);
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown fault";
  }
  auto text = fmt::format("command {} failed: {}", key, fault);
  if (invocation.responder.pending()) {
    answer_text_error(invocation.responder, std::move(text));
  } else {
    fmt::print(stderr, "{}\n", text);  // answered already: nobody else would hear of it
  }
  return true;
}

}  // namespace

void AppHandle::dispatch(CommandRequest request, Responder responder) const {
  const auto& core = *core_;
  if (!core.authority) {
    // Secure default: an application that set no authority grants nothing.
    answer_text_error(responder, fmt::format("Command {} not allowed by ACL", request.key));
    return;
  }
  if (auto refusal = check(*core.authority, request); refusal) {
    answer_text_error(responder, std::move(*refusal));
    return;
  }
  const CommandHandler* handler = find_handler(core, request.key);
  if (handler == nullptr) {
    answer_text_error(responder, not_found_text(request.key));
    return;
  }
  std::string key = request.key;  // the handler may move the request away
  Invocation invocation{std::move(request), std::move(responder), *this};
  const bool handled = run_handler(*handler, invocation, key);
  if (!handled && invocation.responder.pending())
    answer_text_error(invocation.responder, not_found_text(key));
}

}  // namespace desktop
