#pragma once
// The real program installed as a bundle in a temporary folder, with a loopback feed that offers a
// newer signed bundle of the same program, for end-to-end update tests. Each bundle names its
// version in the file "test-running-version" at its root, which test builds read, so the program
// an update relaunches runs as the version it was replaced with.
//
// The test process becomes a subreaper: the program an update relaunches (a grandchild, started by
// a detached shell) is reparented to it, so it can be found, ended and reaped. Every process still
// running below the test is killed and reaped when the fixture is dropped.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/update_server.hpp"
#include "support/update_signing.hpp"

namespace shell::testing {

// A hang, not a speed limit; a test stops at its first hang, well inside CTest's limit.
inline constexpr auto kProgramWait = std::chrono::seconds(120);

class UpdateProgram {
 public:
  // Installs the program as `installed` and has the feed offer it as `offered`.
  UpdateProgram(const std::string& installed, const std::string& offered);
  // The same with the offered bundle recording `recorded` as its version (no version file when
  // none) and running as that version.
  UpdateProgram(const std::string& installed, const std::string& offered,
                const std::optional<std::string>& recorded);
  ~UpdateProgram();
  UpdateProgram(const UpdateProgram&) = delete;
  UpdateProgram& operator=(const UpdateProgram&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path bundle() const { return root_ / "apps" / "Tessalune"; }
  std::filesystem::path executable() const { return bundle() / "usr/bin/tessalune"; }
  std::filesystem::path data_dir() const { return root_ / "data" / "co.quorvane.tessalune"; }
  std::filesystem::path log_path() const {
    return root_ / "state/co.quorvane.tessalune/logs/update.log";
  }
  // The launch marker's text ("<none>" without one).
  std::string marker() const;
  // The version the bundle on disk names.
  std::string version_on_disk() const;
  UpdateServer& server() { return server_; }
  // Has the feed offer a signed bundle of the program as `offered`, recording `recorded`.
  void offer(const std::string& offered, const std::optional<std::string>& recorded);

  // Adds "NAME=value" to the environment of the launches that follow, in place of the test's own.
  void add_environment(std::string entry) { extra_environment_.push_back(std::move(entry)); }
  // Starts the installed bundle's executable; its standard error goes to a log of this launch.
  pid_t start();
  // The exit code of a started launch (128 + signal when killed); a hang fails the test.
  int wait_exit(pid_t pid);
  void kill_now(pid_t pid);
  // Standard error of the launch `pid`, for checks and failure messages.
  std::string log_of(pid_t pid) const;
  // The launch of the bundle's executable that this test did not start itself (the relaunch).
  pid_t relaunched();

  // The executables of the processes now running below the test that it did not start itself.
  std::vector<std::filesystem::path> orphans() const;

  // Polls `done` until it holds; a hang fails the test with `what`.
  bool wait_until(const std::function<bool()>& done, const std::string& what) const;
  // The lines of update.log, parsed.
  std::vector<nlohmann::json> reports() const;
  // The first report of `kind` whose data hold every key of `data`, if any.
  std::optional<nlohmann::json> report(const std::string& kind,
                                       const nlohmann::json& data = nlohmann::json::object()) const;
  // Waits for that report; null after a hang (which fails the test).
  nlohmann::json wait_report(const std::string& kind,
                             const nlohmann::json& data = nlohmann::json::object()) const;
  // Whether standard error of the launch `pid` holds `text`, waiting for it to appear.
  bool wait_log(pid_t pid, const std::string& text) const;
  // A page setting, once the page wrote it.
  std::optional<std::string> setting(const std::string& key) const;

 private:
  std::vector<std::string> environment() const;
  std::vector<std::pair<pid_t, std::filesystem::path>> orphan_processes() const;
  void end_every_process();

  std::filesystem::path root_;
  std::filesystem::path program_;  // the stripped program that every bundle links
  UpdateServer server_;
  SigningKey key_;
  std::vector<std::pair<pid_t, std::filesystem::path>> launches_;  // started here, with their logs
  std::vector<std::string> extra_environment_;
};

// Expects `applied` to be the new version's "applied" report: the update from `from` to `to`
// (the version now running) came `via` that path.
void expect_running_new_version(const nlohmann::json& applied, const std::string& from,
                                const std::string& to, const std::string& via);

}  // namespace shell::testing
