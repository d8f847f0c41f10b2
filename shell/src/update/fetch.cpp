/*
 * Runs one update check under the fetch lock. It loads the withdrawn-version list and builds an
 * updater whose version comparator consults that list. It then asks for an offer and either
 * reports that nothing is offered, keeps the waiting update when the offer is the same version, or
 * downloads the offer into the state's ready_update slot. Each outcome sends a report and moves
 * the app's Status, and a failed check falls back to Ready when a version was already waiting.
 * Download progress lives in shared atomics, so the HTTP client's thread sets Status only when the
 * whole percentage changes.
 */
#include <algorithm>
#include <atomic>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/url.hpp"
#include "base/fault.hpp"
#include "fetch_steps.hpp"
#include "shell/report/report.hpp"
#include "shell/update/settings.hpp"
#include "update/update.hpp"

namespace shell::update {
namespace {

using nlohmann::json;
using Optional = std::optional<std::string>;

// Reports carry the waiting version as a string, or JSON null when none waits.
json version_or_null(const Optional& version) { return version ? json(*version) : json(nullptr); }

bool listed(const std::vector<app::SemVer>& list, const app::SemVer& version) {
  return std::any_of(list.begin(), list.end(),
                     [&](const app::SemVer& v) { return app::identical(v, version); });
}

// The version choice as the updater calls it, over its own copy of the list.
desktop::updater::VersionComparator comparator(std::vector<app::SemVer> list) {
  // The list is moved into the lambda, so the comparator owns its copy for as long as the updater
  // keeps it. A running or offered version that does not parse becomes an error for the updater;
  // otherwise accept_offer decides.
  return [list = std::move(list)](
             std::string_view running_text,
             const desktop::updater::Release& release) -> std::expected<bool, std::string> {
    auto running = app::SemVer::parse(running_text);
    if (!running)
      return std::unexpected(
          fmt::format("the running version {}: {}", running_text, running.error()));
    auto offered = app::SemVer::parse(release.version);
    if (!offered)
      return std::unexpected(fmt::format("the feed offers \"{}\", which is not a version: {}",
                                         release.version, offered.error()));
    return accept_offer(list, *running, *offered);
  };
}

// A feed URL that does not parse or is refused goes to base::fault. Only failures of from_app and
// build are returned. The check timeout and the feed size limit come from settings.
std::expected<desktop::updater::Updater, std::string> build_updater(const desktop::AppHandle& app,
                                                                    std::vector<app::SemVer> list) {
  const auto& config = settings(app);
  auto builder = desktop::updater::UpdaterBuilder::from_app(app, config.running.to_string());
  if (!builder) return std::unexpected(builder.error());
  const auto feed = feed_url(app);
  if (auto url = app::Url::parse(feed); !url)
    base::fault(fmt::format("the feed URL parses: {}", url.error()));
  if (auto ok = builder->endpoints({feed}); !ok)
    base::fault(fmt::format("the feed endpoint is accepted: {}", ok.error()));
  builder->version_comparator(comparator(std::move(list)))
      .timeout(config.durations.check)
      .feed_limit(config.limits.feed);
  return builder->build();
}

// Progress of one download, shared with the HTTP client's thread.
struct Progress {
  // Sum of all chunk lengths so far, added atomically because calls may come from the client's
  // thread.
  std::atomic<std::uint64_t> received{0};
  // The last whole percentage shown; equal percentages leave Status alone.
  std::atomic<std::uint64_t> last_percent{0};
};

desktop::updater::DownloadProgress progress_callback(desktop::AppHandle app, std::string version) {
  auto counters = std::make_shared<Progress>();
  return [app = std::move(app), version = std::move(version), counters](
             std::uint64_t length, std::optional<std::uint64_t> total) {
    const std::uint64_t received = counters->received.fetch_add(length) + length;
    std::uint64_t percent = 0;
    std::uint64_t shown_total = 0;
    if (total && *total != 0) {
      // The product is taken in 128 bits so received * 100 cannot overflow; 512 of 2048 bytes
      // gives 25. With no total, or a zero total, percent stays 0 and the total is shown as 0.
      percent = static_cast<std::uint64_t>(static_cast<unsigned __int128>(received) * 100 / *total);
      shown_total = *total;
    }
    // exchange reads and stores in one step. The first chunks below 1% set nothing, since 0
    // matches the starting value and download already set Downloading with zeros.
    if (counters->last_percent.exchange(percent) != percent)
      set(app, Status{Status::Downloading{version, received, shown_total}});
  };
}

// Truncates: 1.9 seconds count as 1.
std::uint64_t whole_seconds_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

// When an update is waiting and nothing is offered, the waiting one is dropped from ready_update.
// The inner block releases the lock before the report. Status becomes UpToDate either way.
void nothing_offered(const desktop::AppHandle& app, const std::string& reason,
                     const Optional& waiting, bool current_withdrawn) {
  if (!waiting) {
    report::send(
        app, "check", 1,
        {{"reason", reason}, {"result", "up-to-date"}, {"currentWithdrawn", current_withdrawn}});
  } else {
    {
      auto ready = app.state<State>().ready_update.lock();
      ready->reset();
    }
    report::send(app, "check", 1,
                 {{"reason", reason}, {"result", "waiting-update-dropped"}, {"dropped", *waiting}});
  }
  set(app, Status{Status::UpToDate{}});
}

// On failure, Status returns to Ready for a waiting version, or else to Failed. On success, the
// update and its bytes replace whatever ready_update held, and true is returned.
desktop::Task<bool> download(desktop::AppHandle app, desktop::updater::Update update,
                             Optional waiting) {
  const auto version = update.version();
  update.set_download_timeout(settings(app).durations.download);
  update.set_download_limit(settings(app).limits.download);
  set(app, Status{Status::Downloading{version, 0, 0}});
  const auto start = std::chrono::steady_clock::now();
  auto progress = progress_callback(app, version);
  // Does nothing; only the progress callback moves Status.
  auto finished = [] {};
  auto bytes = co_await update.download(std::move(progress), std::move(finished));
  const auto seconds = whole_seconds_since(start);
  if (!bytes) {
    report::send(app, "download", 3,
                 {{"version", version},
                  {"result", "failed"},
                  {"detail", bytes.error()},
                  {"seconds", seconds}});
    if (waiting)
      set(app, Status{Status::Ready{*waiting}});
    else
      set(app, Status{Status::Failed{"the download failed"}});
    co_return false;
  }
  report::send(app, "download", 1,
               {{"version", version}, {"bytes", bytes->size()}, {"seconds", seconds}});
  {
    auto ready = app.state<State>().ready_update.lock();
    ready->emplace(ReadyUpdate{std::move(update), std::move(*bytes)});
  }
  set(app, Status{Status::Ready{version}});
  co_return true;
}

}  // namespace

void check_failed(const std::string& reason, const Optional& waiting, const desktop::AppHandle& app,
                  const std::string& detail) {
  report::send(app, "check", 2,
               {{"reason", reason},
                {"result", "failed"},
                {"detail", detail},
                {"waiting", version_or_null(waiting)}});
  if (waiting)
    set(app, Status{Status::Ready{*waiting}});
  else
    set(app, Status{Status::Failed{"could not reach the update server"}});
}

desktop::Task<bool> fetch(desktop::AppHandle app, std::string reason) {
  // One check at a time, held across every wait of this one.
  auto hold = co_await app.state<State>().fetch_lock.acquire();
  // Read once, then used both for the fallback Status and to spot a repeated offer.
  const auto waiting = ready_version(app);
  set(app, Status{Status::Checking{}});
  const auto running = settings(app).running;
  auto list = co_await withdrawn(app);
  if (!list) {
    check_failed(reason, waiting, app, list.error());
    co_return false;
  }
  // Whether the running version is itself withdrawn; it is reported as currentWithdrawn or
  // rollback.
  const bool current_withdrawn = listed(*list, running);
  // *list is copied here, since build_updater takes its own list.
  auto updater = build_updater(app, *list);
  if (!updater) {
    check_failed(reason, waiting, app, updater.error());
    co_return false;
  }
  auto offer = co_await updater->check();
  if (!offer) {
    check_failed(reason, waiting, app, offer.error());
    co_return false;
  }
  // The check succeeded but nothing was offered.
  if (!*offer) {
    nothing_offered(app, reason, waiting, current_withdrawn);
    co_return false;
  }
  auto update = std::move(**offer);
  const auto version = update.version();
  // That version is already downloaded, so no second download is made.
  if (waiting && version == *waiting) {
    report::send(app, "check", 1,
                 {{"reason", reason}, {"result", "waiting-update-current"}, {"version", version}});
    set(app, Status{Status::Ready{version}});
    co_return true;
  }
  report::send(app, "check", 1,
               {{"reason", reason},
                {"result", "available"},
                {"version", version},
                {"replaces", version_or_null(waiting)},
                {"rollback", current_withdrawn}});
  co_return co_await download(app, std::move(update), waiting);
}

}  // namespace shell::update
