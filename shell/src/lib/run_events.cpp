// The run events and later launches: files are queued and announced, exit and reopen go to the
// update machinery.

#include <nlohmann/json.hpp>

#include "desktop/window_system.hpp"
#include "server/design_files.hpp"
#include "shell/opened_files.hpp"
#include "update/update.hpp"

namespace shell {
namespace {

// Queues and announces the payloads; failures of the event are ignored.
void deliver(const desktop::AppHandle& app, const std::vector<FilePayload>& payloads) {
  if (payloads.empty()) return;
  if (auto* known = app.try_state<server::DesignFiles>())
    for (const FilePayload& payload : payloads)
      if (!payload.error) known->note(payload.path);
  if (auto* pending = app.try_state<PendingFiles>()) pending->append(payloads);
  (void)app.emit_text("file-opened", to_json(payloads));
}

void files_opened(const desktop::AppHandle& app, const std::vector<std::string>& urls,
                  std::span<const std::string_view> extensions) {
  std::vector<std::filesystem::path> paths;
  for (const auto& url : urls)
    if (auto path = file_url_to_path(url)) paths.push_back(std::move(*path));
  deliver(app, payloads_from_paths(paths, extensions));
}

}  // namespace

void on_run_event(const desktop::AppHandle& app, const desktop::RunEvent& event,
                  std::span<const std::string_view> extensions) {
  using desktop::RunEvent;
  if (std::holds_alternative<RunEvent::Exit>(event.kind)) {
    update::launch::healthy(app);
    update::on_exit(app);
  } else if (const auto* opened = std::get_if<RunEvent::FilesOpened>(&event.kind)) {
    files_opened(app, opened->urls, extensions);
  } else if (std::holds_alternative<RunEvent::Reopen>(event.kind)) {
    update::on_reopen(app);
  }
}

void on_second_instance(const desktop::AppHandle& app, std::vector<std::string> args,
                        std::string cwd, std::span<const std::string_view> extensions) {
  std::vector<std::filesystem::path> paths;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::filesystem::path path(args[i]);
    // From a terminal the later launch's own folder is what a relative name means.
    if (path.is_relative() && !cwd.empty()) path = std::filesystem::path(cwd) / path;
    paths.push_back(std::move(path));
  }
  deliver(app, payloads_from_paths(paths, extensions));
  auto windows = app.window_system();
  if (!windows) return;
  (void)windows->post([windows] {
    if (windows->has_window("main")) (void)windows->focus_window("main");
  });
}

}  // namespace shell
