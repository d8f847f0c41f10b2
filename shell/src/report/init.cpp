/*
 * Sets up the update reporter for an app and hands reports to it. init creates the data and log
 * folders, loads or creates the install id, starts an HTTP client and stores a Reporter built from
 * the update settings as app state. send looks that state up and faults when it is missing, so
 * init must run first, during setup, and only once.
 */
#include <fmt/format.h>

#include "base/fault.hpp"
#include "base/utf8.hpp"
#include "shell/report/report.hpp"
#include "shell/update/settings.hpp"
#include "update/files.hpp"

namespace shell::report {
namespace {

constexpr std::string_view kInstallIdFile = "install-id";
constexpr std::string_view kLogFile = "update.log";
constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

// Returns the text with whitespace cut from both ends. For " ab \n", first is 1 and the last
// non-space is at 2, so the length is 2 - 1 + 1 = 2, giving "ab". Empty or all-whitespace text
// gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// The kept install id, or a fresh one written in its place when there is none (or none usable:
// an empty or non-UTF-8 file).
std::string installation_id(const std::filesystem::path& path, const Sources& sources) {
  // The outer result is the read failing, which faults. An empty inner value means there is no
  // file yet, which falls through to making a new id.
  auto kept = update::files::read(path);
  if (!kept) base::fault(fmt::format("reading {}: {}", path.string(), kept.error()));
  if (*kept) {
    const auto id = trim(**kept);
    if (!id.empty() && base::is_utf8(id)) return std::string(id);
  }
  // The new id is written durably before it is returned, so every later run reads this same id
  // back from the file.
  auto id = sources.uuid();
  if (auto ok = update::files::write_durable(path, id); !ok)
    base::fault(fmt::format("the install id can be written: {}", ok.error()));
  return id;
}

}  // namespace

// Uses default Sources, the clocks, ids and complaint sink the Reporter takes.
void init(const desktop::AppHandle& app, std::string_view short_name) {
  init(app, short_name, Sources{});
}

void init(const desktop::AppHandle& app, std::string_view short_name, Sources sources) {
  // A second call faults rather than replacing the Reporter that earlier sends already used.
  if (app.try_state<Reporter>()) base::fault("report::init called twice");
  const auto& settings = update::settings(app);
  const auto data = update::data_dir(app);
  const auto logs = update::log_dir(app);
  if (auto ok = update::files::create_folders(data); !ok)
    base::fault(fmt::format("the app data folder can be created: {}", ok.error()));
  if (auto ok = update::files::create_folders(logs); !ok)
    base::fault(fmt::format("the app log folder can be created: {}", ok.error()));
  ReporterParts parts;
  parts.installation_id = installation_id(data / kInstallIdFile, sources);
  // The HTTP client is started once here; every report the Reporter posts goes through it.
  auto client = desktop::updater::HttpClient::start("tessalune-update-reports/1");
  if (!client) base::fault(fmt::format("the report HTTP client builds: {}", client.error()));
  parts.client = std::move(*client);
  parts.log_path = logs / kLogFile;
  parts.short_name = std::string(short_name);
  parts.endpoint = settings.report_endpoint;
  // The version comes from the running version, which test builds may override from the
  // environment or the bundle.
  parts.version = settings.running.to_string();
  parts.post_limit = settings.durations.post;
  parts.sources = std::move(sources);
  app.manage(std::make_shared<Reporter>(std::move(parts)));
}

void send(const desktop::AppHandle& app, std::string_view kind, std::uint8_t severity,
          nlohmann::json data) {
  auto* reporter = app.try_state<Reporter>();
  if (!reporter) base::fault("report::init runs in setup, before any report");
  reporter->send(kind, severity, std::move(data));
}

}  // namespace shell::report
