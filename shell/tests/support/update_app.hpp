#pragma once
// An application with the update machinery for tests: a temporary data and log folder, the
// loopback update server as feed and report sink, a throw-away signing key, and an event sink
// that notes how many report lines were logged before each "update" event.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app.hpp"
#include "desktop/event_sink.hpp"
#include "desktop/fake_window_system.hpp"
#include "shell/report/report.hpp"
#include "shell/update/settings.hpp"
#include "support/temp_folder.hpp"
#include "support/update_server.hpp"
#include "support/update_signing.hpp"

namespace shell::testing {

using desktop::testing::TempFolder;

class SequenceSink : public desktop::EventSink {
 public:
  explicit SequenceSink(std::filesystem::path log) : log_(std::move(log)) {}
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::json& payload) override;
  // The events so far: name, payload and the number of log lines written before it.
  struct Event {
    std::string name;
    nlohmann::json payload;
    std::size_t lines_before;
  };
  std::vector<Event> events() const;
  void fail_with(std::string error);

 private:
  std::filesystem::path log_;
  mutable std::mutex mutex_;  // guards events_ and error_
  std::vector<Event> events_;
  std::string error_;
};

struct UpdateAppOptions {
  std::string running = "1.2.0";
  bool init_reports = true;
  report::Sources sources;
  update::Durations durations;
  update::Limits limits;
  std::optional<std::string> report_endpoint;       // default: the loopback server's report sink
  std::optional<std::filesystem::path> executable;  // the running executable; default: unknown
  bool windows = false;                             // an in-memory window system

  static UpdateAppOptions without_reports() {
    UpdateAppOptions options;
    options.init_reports = false;
    return options;
  }
};

class UpdateApp {
 public:
  explicit UpdateApp(UpdateAppOptions options = {});

  const desktop::AppHandle& handle() const { return app_->handle(); }
  UpdateServer& server() { return server_; }
  const SigningKey& key() const { return key_; }
  SequenceSink& sink() { return *sink_; }
  // The in-memory window system (with UpdateAppOptions::windows).
  desktop::FakeWindowSystem& windows() { return *windows_; }
  std::filesystem::path data_dir() const { return folder_.path() / "data"; }
  std::filesystem::path log_path() const { return folder_.path() / "logs" / "update.log"; }

  // The lines of update.log, parsed.
  std::vector<nlohmann::json> reports() const;
  // Reports and events in the order they happened: "report <kind> <severity> <data>" and
  // "update <payload>".
  std::vector<std::string> sequence() const;

  // Scripts the feed to offer `version` at "/files/<version>.tar.gz" holding `bytes`, signed
  // with the test key unless `signature` is given.
  void offer(const std::string& version, const std::string& bytes,
             std::optional<std::string> signature = {});
  void offer_nothing();
  void withdraw(const std::vector<std::string>& versions);

 private:
  TempFolder folder_;
  UpdateServer server_;
  SigningKey key_;
  std::shared_ptr<SequenceSink> sink_;
  std::shared_ptr<desktop::FakeWindowSystem> windows_;
  std::unique_ptr<desktop::App> app_;
};

}  // namespace shell::testing
