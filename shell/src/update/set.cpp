#include <cstdio>

#include <nlohmann/json.hpp>

#include "update/update.hpp"

namespace shell::update {

Status status(const desktop::AppHandle& app) {
  auto current = app.state<State>().current_status.lock();
  return *current;
}

void set(const desktop::AppHandle& app, Status status) {
  {
    auto current = app.state<State>().current_status.lock();
    *current = status;
  }
  menu::reflect(app, status);
  // The payload is handed over as parsed JSON; its text form is the Status JSON.
  // As text: pages see "state" first, as the Status JSON has it.
  auto emitted = app.emit_text("update", to_json(status));
  if (!emitted)
    std::fprintf(stderr, "update: emitting the status failed: %s\n", emitted.error().c_str());
}

std::optional<std::string> ready_version(const desktop::AppHandle& app) {
  auto ready = app.state<State>().ready_update.lock();
  if (!*ready) return std::nullopt;
  return (*ready)->update.version();
}

}  // namespace shell::update
