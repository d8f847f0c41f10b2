#pragma once
// What the update machinery and its reports read of the application: the plug-in settings, the
// running version, the data and log folders, the report endpoint, the time and size limits. Managed
// state, registered by start-up before the set-up hook; read-only afterwards, any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "app/folders.hpp"
#include "app/semver.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/updater.hpp"

namespace shell::update {

// The report service: the query "?app=<short name>" is appended to it.
inline constexpr std::string_view kReportEndpoint =
    "https://reports.tessalune.app/api/telemetry/batch";

struct Durations {
  std::chrono::milliseconds check{30'000};       // the withdrawn list and the feed
  std::chrono::milliseconds download{600'000};   // one download
  std::chrono::milliseconds post{15'000};        // one report post
  std::chrono::milliseconds recheck{3'600'000};  // between checks
  std::chrono::milliseconds health{60'000};      // open this long to count as healthy
};

// The most bytes each answer of the update server may have; a larger one fails as any other
// failed fetch, cut off while it arrives.
struct Limits {
  std::uint64_t withdrawn = std::uint64_t{4} << 20;                  // the withdrawn list
  std::uint64_t feed = desktop::updater::kDefaultFeedLimit;          // the feed's manifest
  std::uint64_t download = desktop::updater::kDefaultDownloadLimit;  // one bundle, in memory
};

// The maker's web site, named to the user when an install fails.
inline constexpr std::string_view kWebsite = "tessalune.app";

struct Settings {
  std::map<std::string, nlohmann::ordered_json> plugins;  // the context's plug-in settings
  app::SemVer running;                                    // the running version
  std::expected<std::filesystem::path, std::string> data_dir;
  std::expected<std::filesystem::path, std::string> log_dir;
  std::string report_endpoint{kReportEndpoint};
  // The running executable, read once at start: after an install /proc/self/exe names the old
  // tree. Error: the system's description.
  std::expected<std::filesystem::path, std::string> executable =
      std::unexpected(std::string("not read"));
  std::string bundle_identity;  // what the bundle's identity file says: the application identifier
  std::string website{kWebsite};
  Durations durations;
  Limits limits;
};

// The settings of the application `context` with its folders resolved in `env` and the path of
// the running executable. Any thread.
Settings settings_from(const app::ApplicationContext& context,
                       const app::Environment& env = app::process_environment());

// The managed Settings; a fault when start-up did not register them. Any thread.
const Settings& settings(const desktop::AppHandle& app);

// The application's data folder; a fault "the app data folder resolves: {}" when it has none.
std::filesystem::path data_dir(const desktop::AppHandle& app);
// The application's log folder; a fault "the app log folder resolves: {}" when it has none.
std::filesystem::path log_dir(const desktop::AppHandle& app);

}  // namespace shell::update
