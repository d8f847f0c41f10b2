#pragma once
// Update reports: each event is appended as one line of compact JSON to "update.log" in the log
// folder and posted once, in the background, to the report service. Sending never fails towards
// its caller and never waits for the network.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/app_handle.hpp"
#include "desktop/updater_http.hpp"

namespace shell::report {

// A fresh version-4 UUID, 36 lower-case characters with hyphens. Any thread.
std::string new_uuid();

// Where a Reporter takes identifiers and times from; tests substitute their own.
struct Sources {
  std::function<std::string()> uuid = new_uuid;
  std::function<std::chrono::system_clock::time_point()> wall = [] {
    return std::chrono::system_clock::now();
  };
  std::function<std::chrono::steady_clock::time_point()> steady = [] {
    return std::chrono::steady_clock::now();
  };
  // Where the outcome of a failed post is told (one line, with its line feed); standard error by
  // default. Runs on the HTTP client's thread.
  std::function<void(const std::string&)> complain = [](const std::string& line) {
    std::fputs(line.c_str(), stderr);
  };
};

struct ReporterParts {
  std::string installation_id;
  std::filesystem::path log_path;
  std::string short_name;
  std::string endpoint;  // the service's address without the query
  std::string version;   // the running version's text
  std::chrono::milliseconds post_limit{15'000};
  std::shared_ptr<desktop::updater::HttpClient> client;
  Sources sources;
};

// Made once by init; only the sequence counter changes afterwards. Any thread.
class Reporter {
 public:
  explicit Reporter(ReporterParts parts);

  const std::string& installation_id() const { return parts_.installation_id; }
  const std::string& session_id() const { return session_id_; }
  const std::filesystem::path& log_path() const { return parts_.log_path; }

  // Builds the event of `kind` ("check", "download", ...), appends it to the log and starts its
  // post. A clock before 1970 is a fault. Any thread.
  void send(std::string_view kind, std::uint8_t severity, nlohmann::json data);

 private:
  nlohmann::json event(std::string_view kind, std::uint8_t severity, nlohmann::json data);
  void post(std::string line);

  ReporterParts parts_;
  std::string session_id_;
  std::chrono::steady_clock::time_point started_at_;
  std::atomic<std::uint64_t> next_sequence_{0};
};

// Sets the reports up for the product `short_name`: the data and log folders, the install id,
// the HTTP client. Failures stop the program (faults); a second call is the fault
// "report::init called twice". Main thread, first in the set-up.
void init(const desktop::AppHandle& app, std::string_view short_name);
void init(const desktop::AppHandle& app, std::string_view short_name, Sources sources);

// Records one event (see Reporter::send). Before init, the fault "report::init runs in setup,
// before any report". Any thread.
void send(const desktop::AppHandle& app, std::string_view kind, std::uint8_t severity,
          nlohmann::json data);

// Appends the compact JSON of `value` and a line feed to `path` in one write; a failure is the
// line "update report: writing {}: {}" on standard error. Any thread.
void append_log(const std::filesystem::path& path, const nlohmann::json& value);

// The compact JSON text of `value`: keys in byte order, invalid UTF-8 replaced. Any thread.
std::string compact(const nlohmann::json& value);

}  // namespace shell::report
