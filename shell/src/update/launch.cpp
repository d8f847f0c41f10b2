/*
 * Counts launches that never became healthy with a marker file in the data folder. begin writes
 * the count in a row and reports it when nonzero, and healthy removes the marker. A marker still
 * present at the next begin therefore means the last launch never reached healthy. report_applied
 * turns a leftover install record into an applied report. Read and write failures in begin and
 * report_applied go to base::fault; healthy only prints.
 */
#include <charconv>
#include <cstdio>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fault.hpp"
#include "files.hpp"
#include "shell/report/report.hpp"
#include "shell/update/settings.hpp"
#include "update/pending_install.hpp"
#include "update/update.hpp"

namespace shell::update::launch {
namespace {

constexpr std::string_view kMarkerName = "launch-in-progress";
constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";
constexpr std::uint32_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

// The launches in a row before this one that never became healthy, from the marker's text. A
// marker that holds no count still stands for one such launch; the count stops at its maximum.
std::uint32_t count_after(std::string_view text) {
  // White space at both ends is trimmed; an empty or all-blank marker counts as one launch.
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return 1;
  text = text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
  std::uint32_t before = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), before);
  // A number too large for 32 bits stops at the maximum.
  if (error == std::errc::result_out_of_range) return kMaxCount;
  // Other text, such as "3x" or "-1", counts as one.
  if (error != std::errc{} || end != text.data() + text.size()) return 1;
  // "2" gives 3; the maximum stays the maximum, so the count never wraps to 0.
  return before == kMaxCount ? kMaxCount : before + 1;
}

}  // namespace

std::filesystem::path marker(const desktop::AppHandle& app) { return data_dir(app) / kMarkerName; }

std::uint32_t begin(const desktop::AppHandle& app) {
  const auto path = marker(app);
  auto text = files::read(path);
  if (!text) base::fault(fmt::format("reading {}: {}", path.string(), text.error()));
  // No marker gives 0, still written so that a crash before healthy is counted next time.
  const std::uint32_t count = *text ? count_after(**text) : 0;
  if (auto ok = files::write_plain(path, std::to_string(count)); !ok)
    base::fault(fmt::format("writing {}: {}", path.string(), ok.error()));
  if (count != 0) report::send(app, "unclean-launch", 2, {{"inARow", count}});
  return count;
}

void healthy(const desktop::AppHandle& app) {
  const auto path = marker(app);
  // A missing marker is fine; other errors are printed, not faulted.
  if (auto removed = files::remove(path); !removed)
    std::fprintf(stderr, "update: removing %s: %s\n", path.c_str(), removed.error().c_str());
}

void report_applied(const desktop::AppHandle& app) {
  const auto path = pending_install_path(app);
  auto bytes = files::read(path);
  if (!bytes) base::fault(fmt::format("reading {}: {}", path.string(), bytes.error()));
  if (!*bytes) return;
  auto record = read_pending_install(**bytes);
  // Removed before reporting, so a crash after this cannot report the record again.
  if (auto removed = files::remove(path); !removed)
    base::fault(fmt::format("removing {}: {}", path.string(), removed.error()));
  if (!record) {
    // Nothing can be said of an install whose record cannot be read; it is not reported twice.
    std::fprintf(stderr, "update: %s is not an install record: %s\n", path.c_str(),
                 record.error().message.c_str());
    return;
  }
  const auto running = settings(app).running.to_string();
  const std::uint64_t now = wall_clock_ms();
  // A clock before the record's time gives 0 instead of wrapping; 90500 ms later gives 90.
  const std::uint64_t seconds = now > record->at_ms ? (now - record->at_ms) / 1000 : 0;
  // Applied only when the running version's text equals the record's target exactly.
  const bool applied = running == record->to;
  report::send(app, "applied", applied ? 1 : 3,
               {{"from", record->from},
                {"result", applied ? "running-new-version" : "still-old-version"},
                {"running", running},
                {"secondsAfterInstall", seconds},
                {"to", record->to},
                {"via", record->via}});
}

}  // namespace shell::update::launch
