/*
 * Builds an application with only the updater plugin. Its update settings point the feed and
 * reports at the loopback UpdateServer and use the test signing key. A SequenceSink records each
 * emitted event along with the number of lines update.log held at that moment. sequence() uses
 * those counts to interleave the parsed log with the events into one ordered story. offer,
 * offer_nothing and withdraw rewrite the server's feed routes; the report route always answers
 * 204.
 */
#include "support/update_app.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "desktop/app_builder.hpp"
#include "desktop/updater.hpp"
#include "update/status.hpp"

namespace shell::testing {
namespace {

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::expected<void, std::string> SequenceSink::emit(std::string_view event,
                                                    const nlohmann::json& payload) {
  // The log is counted before the lock is taken, so lines_before is the log length when this event
  // arrived.
  const auto lines = lines_of(log_).size();
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), payload, lines});
  // The event is kept even when a failure is set; after fail_with, every emit returns that error.
  if (!error_.empty()) return std::unexpected(error_);
  return {};
}

std::vector<SequenceSink::Event> SequenceSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void SequenceSink::fail_with(std::string error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

UpdateApp::UpdateApp(UpdateAppOptions options) {
  sink_ = std::make_shared<SequenceSink>(log_path());
  update::Settings settings;
  nlohmann::ordered_json updater;
  updater["endpoints"] = nlohmann::ordered_json::array({server_.url("/tessalune/app/latest.json")});
  updater["pubkey"] = key_.public_key();
  settings.plugins.emplace("updater", updater);
  // options.running must parse as a version, since the parsed result is dereferenced directly.
  settings.running = *app::SemVer::parse(options.running);
  settings.data_dir = data_dir();
  settings.log_dir = log_path().parent_path();
  settings.report_endpoint = options.report_endpoint.value_or(server_.url("/api/telemetry/batch"));
  settings.durations = options.durations;
  settings.limits = options.limits;
  settings.bundle_identity = "co.quorvane.tessalune";
  // Without an executable option, the setting holds an error text instead of a path.
  if (options.executable)
    settings.executable = *options.executable;
  else
    settings.executable = std::unexpected(std::string("no executable in this test"));
  // The plugin is built from the same updater JSON that the settings carry, so both see one feed
  // and one key.
  auto plugin = desktop::updater::plugin(updater);
  desktop::AppBuilder builder;
  // Only with options.windows is a window system made; otherwise windows_ stays null, and
  // windows() must not be called.
  if (options.windows) {
    windows_ = std::make_shared<desktop::FakeWindowSystem>("Tessalune");
    builder.window_system(windows_);
  }
  auto built = builder.plugin(std::move(*plugin))
                   .manage(std::make_shared<update::Settings>(std::move(settings)))
                   .manage(std::make_shared<update::State>())
                   .event_sink(sink_)
                   .runtime({.task_threads = 2, .blocking_threads = 2})
                   .build();
  if (!built) throw std::runtime_error(built.error());
  app_ = std::make_unique<desktop::App>(std::move(*built));
  // The route key includes the query, so only report posts with app=tessalune get the 204.
  server_.route("/api/telemetry/batch?app=tessalune", UpdateServer::answer(204));
  // Reporting starts last, once the app is built and the report route exists.
  if (options.init_reports) report::init(handle(), "tessalune", std::move(options.sources));
}

std::vector<nlohmann::json> UpdateApp::reports() const {
  std::vector<nlohmann::json> out;
  // Each log line must be JSON; nlohmann::json::parse throws on the first line that is not.
  for (const auto& line : lines_of(log_path())) out.push_back(nlohmann::json::parse(line));
  return out;
}

// Example: events with lines_before 0 and 2 and a log of three reports give event A, report 0,
// report 1, event B, report 2.
std::vector<std::string> UpdateApp::sequence() const {
  const auto reports = this->reports();
  std::vector<std::string> out;
  std::size_t next = 0;
  auto report_text = [&](std::size_t i) {
    // The "desktop.update." prefix is cut, so a type "desktop.update.<kind>" shows as "<kind>".
    return "report " +
           reports[i]["type"].get<std::string>().substr(std::string("desktop.update.").size()) +
           " " + reports[i]["severity"].dump() + " " + reports[i]["data"].dump();
  };
  for (const auto& event : sink_->events()) {
    for (; next < event.lines_before && next < reports.size(); ++next)
      out.push_back(report_text(next));
    out.push_back(event.name + " " + event.payload.dump());
  }
  for (; next < reports.size(); ++next) out.push_back(report_text(next));
  return out;
}

// Each offer adds a route for its archive but replaces latest.json, so the manifest names only the
// last version offered.
void UpdateApp::offer(const std::string& version, const std::string& bytes,
                      std::optional<std::string> signature) {
  const std::string path = "/files/" + version + ".tar.gz";
  server_.route(path, UpdateServer::answer(200, bytes));
  nlohmann::json manifest{
      {"version", version},
      {"notes", "notes"},
      {"targets",
       {{"linux-x86_64",
         {{"url", server_.url(path)}, {"signature", signature ? *signature : key_.sign(bytes)}}}}}};
  server_.route("/tessalune/app/latest.json", UpdateServer::answer(200, manifest.dump()));
}

void UpdateApp::offer_nothing() {
  server_.route("/tessalune/app/latest.json", UpdateServer::answer(204));
}

void UpdateApp::withdraw(const std::vector<std::string>& versions) {
  server_.route("/tessalune/app/withdrawn.json",
                UpdateServer::answer(200, nlohmann::json{{"withdrawn", versions}}.dump()));
}

}  // namespace shell::testing
