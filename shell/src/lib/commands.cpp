// The dispatch of the shell's commands and the bodies of the six that are not storage commands.

#include "lib/commands.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>  // environ

#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/shell_command_names.hpp"
#include "base/json_text.hpp"
#include "common/spawn_setup.hpp"
#include "desktop/args.hpp"
#include "desktop/runtime.hpp"
#include "server/design_files.hpp"
#include "shell/opened_files.hpp"
#include "shell/own_origin.hpp"
#include "storage_commands/storage_commands.hpp"
#include "update/update.hpp"

namespace shell {
namespace {

using desktop::Invocation;

// The served-origin check every command makes first; answers the refusal itself.
bool own_page(Invocation& inv) {
  auto allowed = inv.app.state<OwnOrigin>().require(inv.request.caller);
  if (allowed) return true;
  inv.responder.answer_error(allowed.error());
  return false;
}

// Starts `program` with one argument and the standard three descriptors only (not the page
// server's connections, nor what a library opened), not waiting for it; a thread of its own reaps
// it so no zombie stays behind. Error: the system's reason the start failed.
std::expected<void, std::string> start_detached(const char* program, const std::string& argument) {
  std::string arg0(program);
  std::string arg1(argument);
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  SpawnSetup setup;
  if (int e = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1))
    return std::unexpected(std::string(std::strerror(e)));
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program, &setup.actions, nullptr, argv, environ);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

void open_external_url(Invocation& inv) {
  auto url = desktop::arg_text(inv.request, "url");
  if (!url) return inv.responder.answer_error(url.error());
  if (!own_page(inv)) return;
  if (!url->starts_with("https://") && !url->starts_with("http://"))
    return inv.responder.answer_error("Only http/https URLs allowed");
  auto started = start_detached(kOpenProgram, *url);
  if (!started) return inv.responder.answer_error(started.error());
  inv.responder.answer_json_text("null");
}

void get_pending_files(Invocation& inv) {
  if (!own_page(inv)) return;
  auto files = inv.app.state<PendingFiles>().take();
  inv.responder.answer_json_text(to_json(files));
}

// The whole path of the file last picked in a page's file chooser under `name`, which a save of
// the design read from it starts beside; null when none was.
void chosen_file(Invocation& inv) {
  auto name = desktop::arg_text(inv.request, "name");
  if (!name) return inv.responder.answer_error(name.error());
  if (!own_page(inv)) return;
  const auto* known = inv.app.try_state<server::DesignFiles>();
  const auto path = known != nullptr ? known->chosen_named(*name) : std::filesystem::path();
  inv.responder.answer_json_text(path.empty() ? "null"
                                              : base::compact_json(nlohmann::json(path.string())));
}

void update_status(Invocation& inv) {
  if (!own_page(inv)) return;
  inv.responder.answer_json_text(update::to_json(update::status(inv.app)));
}

desktop::Task<void> update_check(Invocation inv) {
  if (!own_page(inv)) co_return;
  (void)co_await update::fetch(inv.app, "page");
  inv.responder.answer_json_text("null");
}

desktop::Task<void> update_now(Invocation inv) {
  if (!own_page(inv)) co_return;
  auto app = inv.app;
  auto install = [app] { return update::apply(app, "page"); };
  auto applied = co_await inv.app.runtime().run_blocking(std::move(install));
  if (!applied) co_return inv.responder.answer_error(applied.error());
  if (!*applied) co_return inv.responder.answer_error(applied->error());
  inv.responder.answer_json_text("null");
}

}  // namespace

bool dispatch(Invocation& inv) {
  namespace names = app::shell_command_names;
  const std::string_view name = inv.command();
  if (name == names::kUpdateStatus) return update_status(inv), true;
  if (name == names::kOpenExternalUrl) return open_external_url(inv), true;
  if (name == names::kGetPendingFiles) return get_pending_files(inv), true;
  if (name == names::kChosenFile) return chosen_file(inv), true;
  if (name == names::kUpdateCheck)
    return inv.app.runtime().spawn(update_check(std::move(inv))), true;
  if (name == names::kUpdateNow) return inv.app.runtime().spawn(update_now(std::move(inv))), true;
  return storage_commands::handle(inv);
}

}  // namespace shell
