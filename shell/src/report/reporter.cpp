/*
 * Builds update report events and delivers each one twice: as a compact JSON line appended to the
 * local log, and as a one-element JSON array POSTed to the report endpoint. Each event carries the
 * install id, a session id and the time since the Reporter was made, plus a sequence number taken
 * atomically. Clocks, ids and the complaint sink all come from sources.
 */
#include <cstdio>

#include <fmt/format.h>

#include "base/fault.hpp"
#include "base/json_text.hpp"
#include "shell/report/report.hpp"
#include "update/files.hpp"

namespace shell::report {
namespace {

using nlohmann::json;

// duration_cast truncates, so 1,999,999 ns gives 1 ms.
std::uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

std::string compact(const json& value) { return base::compact_json(value); }

// A failed append is only printed to stderr, and send goes on to post the report anyway.
void append_log(const std::filesystem::path& path, const json& value) {
  if (auto ok = update::files::append(path, compact(value) + "\n"); !ok)
    std::fprintf(stderr, "update report: writing %s: %s\n", path.c_str(), ok.error().c_str());
}

// One session id and one start point are taken per Reporter, so every event from it shares them.
Reporter::Reporter(ReporterParts parts)
    : parts_(std::move(parts)),
      session_id_(parts_.sources.uuid()),
      started_at_(parts_.sources.steady()) {}

// timestamp is milliseconds on the steady clock since construction, and wallTime is milliseconds
// since the epoch. fetch_add returns the value from before the increment, so sends from different
// threads each get a distinct sequence number.
json Reporter::event(std::string_view kind, std::uint8_t severity, json data) {
  const auto wall = parts_.sources.wall().time_since_epoch();
  if (wall < std::chrono::nanoseconds::zero()) base::fault("the clock is after 1970");
  const auto since_start = parts_.sources.steady() - started_at_;
  // nlohmann::json keeps object keys in byte order, which is the order the format asks for.
  return json{
      {"clientId", parts_.installation_id},
      {"data", std::move(data)},
      {"id", parts_.sources.uuid()},
      {"sequenceNumber", next_sequence_.fetch_add(1)},
      {"sessionId", session_id_},
      {"severity", severity},
      {"source",
       {{"component", "production"}, {"plugin", "desktop-updater"}, {"version", parts_.version}}},
      {"timestamp", whole_ms(since_start)},
      {"type", fmt::format("desktop.update.{}", kind)},
      {"wallTime", whole_ms(wall)},
  };
}

// The event is logged before it is posted, so the log keeps it whether or not the network send
// succeeds.
void Reporter::send(std::string_view kind, std::uint8_t severity, json data) {
  const auto value = event(kind, severity, std::move(data));
  append_log(parts_.log_path, value);
  post(compact(value));
}

// Wraps the line in brackets, so {"a":1} is sent as [{"a":1}]. The result arrives in the callback:
// a transport failure or a non-2xx status is passed to complain, and nothing is retried.
void Reporter::post(std::string line) {
  desktop::updater::HttpRequest request;
  request.method = "POST";
  // The short name is ours, compiled in: it goes into the query as it is.
  request.url = fmt::format("{}?app={}", parts_.endpoint, parts_.short_name);
  request.headers = {"Origin: http://localhost", "Content-Type: application/json"};
  request.body = fmt::format("[{}]", line);
  request.timeout = parts_.post_limit;
  parts_.client->send(std::move(request), [complain = parts_.sources.complain](
                                              desktop::updater::HttpResult answer) {
    if (!answer) {
      complain(fmt::format("update report: sending failed: {}\n", answer.error()));
      return;
    }
    // Only 200 through 299 count as delivered: 204 passes, while 301 or 500 are reported through
    // complain.
    if (answer->status < 200 || answer->status > 299)
      complain(fmt::format("update report: the server answered {}\n",
                           desktop::updater::status_text(answer->status)));
  });
}

}  // namespace shell::report
