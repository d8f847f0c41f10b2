/*
 * Drives end-to-end update tests against the real built program. It strips the program, lays out
 * an installed bundle in a temporary root, and packs an offered bundle into a signed archive that
 * the loopback UpdateServer serves. It then starts the program with an environment that points
 * home, the XDG folders, feed, report endpoint and public key into that root. The process makes
 * itself a child subreaper, so relaunched programs and the helpers of killed ones become its
 * children; children() finds them in /proc, and orphans are children that start() did not launch.
 * Waits poll every 50 ms up to kProgramWait and add a test failure on timeout.
 */
#include "support/update_program.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

// The process environment, which posix_spawnp passes on and environment() filters.
extern char** environ;

namespace shell::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr auto kPoll = std::chrono::milliseconds(50);

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The built program without its debugging sections, at `out`: an eighth of the size to pack,
// serve, check and unpack in every test.
void strip_program(const fs::path& out) {
  std::string tool = "objcopy";
  std::string flag = "--strip-debug";
  std::string from = TESSALUNE_PROGRAM;
  std::string to = out.string();
  char* argv[] = {tool.data(), flag.data(), from.data(), to.data(), nullptr};
  pid_t pid = -1;
  // ASSERT failures return only from this void helper; the constructor then goes on without a
  // stripped program.
  ASSERT_EQ(posix_spawnp(&pid, tool.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "objcopy ended with status " << status;
}

// A bundle of `program` in `tree`, as `make install` lays it out, running as `version` and
// recording `recorded` (no version file when none). The executable is a hard link: nothing
// writes into it, and an install swaps whole trees.
void lay_out(const fs::path& tree, const fs::path& program, const std::string& version,
             const std::optional<std::string>& recorded) {
  const fs::path executable = tree / "usr/bin/tessalune";
  fs::create_directories(executable.parent_path());
  // A hard link needs program and tree on one file system.
  fs::create_hard_link(program, executable);
  fs::create_directories(tree / "usr/share/tessalune");
  fs::copy(SHELL_GUI_UPDATE_WEBROOT, tree / "usr/share/tessalune/webroot",
           fs::copy_options::recursive);
  write_file(tree / "bundle-identity", "co.quorvane.tessalune\n");
  // This file holds the running version, which version_on_disk reads back; the recorded version
  // goes to bundle-version.
  write_file(tree / "test-running-version", version);
  if (recorded) write_file(tree / "bundle-version", *recorded + "\n");
}

// libarchive's write callback: appends each block to the string and reports every byte as written.
la_ssize_t append_out(archive*, void* out, const void* bytes, size_t length) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), length);
  return static_cast<la_ssize_t>(length);
}

// A tar.gz of the contents of `tree` (names relative to it), files with their permission bits.
std::string archive_of(const fs::path& tree) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");  // the executable is large
  archive_write_set_format_pax_restricted(a);
  // The last block is not padded to full size, so the archive ends where its data does.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, append_out, nullptr);
  for (const auto& item : fs::recursive_directory_iterator(tree)) {
    archive_entry* entry = archive_entry_new();
    // Names are relative to tree, so the archive has no enclosing folder.
    archive_entry_set_pathname(entry, item.path().lexically_relative(tree).c_str());
    archive_entry_set_perm(
        entry, static_cast<mode_t>(fs::status(item.path()).permissions() & fs::perms::mask));
    std::string content;
    if (item.is_directory()) {
      archive_entry_set_filetype(entry, AE_IFDIR);
    } else {
      content = read_file(item.path());
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    }
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    // Folders and empty files have no data to write after the header.
    if (!content.empty()) {
      EXPECT_EQ(archive_write_data(a, content.data(), content.size()),
                static_cast<la_ssize_t>(content.size()));
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::vector<pid_t> children() {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  std::error_code error;
  for (const auto& item : fs::directory_iterator("/proc", error)) {
    const std::string name = item.path().filename();
    // Only all-digit entries of /proc are processes.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, the last ")" ends it.
    const std::string stat = read_file(item.path() / "stat");
    // Example: "12 (a) b) S 7 ..." ends the name at the last ")", so the rest reads state 'S' and
    // parent 7.
    const auto end = stat.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream rest(stat.substr(end + 1));
    char state = 0;
    pid_t parent = 0;
    // Only direct children count; because of the subreaper setting, orphans below this process are
    // reparented here and show up too.
    if (rest >> state >> parent && parent == self)
      found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

}  // namespace

UpdateProgram::UpdateProgram(const std::string& installed, const std::string& offered)
    : UpdateProgram(installed, offered, offered) {}

UpdateProgram::UpdateProgram(const std::string& installed, const std::string& offered,
                             const std::optional<std::string>& recorded) {
  // Orphans below us (the relaunched program and the helpers of a killed one) become ours.
  EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  char pattern[] = "/tmp/shell-update-e2e-XXXXXX";
  root_ = ::mkdtemp(pattern);
  for (const char* sub : {"data", "state", "config", "cache", "runtime", "apps"})
    fs::create_directories(root_ / sub);
  // The runtime folder is left owner-only (0700), as the XDG base directory rules require of
  // XDG_RUNTIME_DIR.
  fs::permissions(root_ / "runtime", fs::perms::owner_all);
  program_ = root_ / "tessalune";
  strip_program(program_);
  // The installed bundle runs as, and records, the installed version.
  lay_out(bundle(), program_, installed, installed);
  offer(offered, recorded);
  // An empty withdrawn list, and a 204 for each report post carrying app=tessalune.
  server_.route("/tessalune/app/withdrawn.json", UpdateServer::answer(200, R"({"withdrawn":[]})"));
  server_.route("/reports?app=tessalune", UpdateServer::answer(204));
}

void UpdateProgram::offer(const std::string& offered, const std::optional<std::string>& recorded) {
  const fs::path release = root_ / "release";
  // The release runs as the recorded version, or as the offered one when nothing is recorded; the
  // tree is deleted once packed.
  lay_out(release, program_, recorded.value_or(offered), recorded);
  const std::string bytes = archive_of(release);
  fs::remove_all(release);
  const std::string file = "/files/" + offered + ".tar.gz";
  server_.route(file, UpdateServer::answer(200, bytes));
  const json manifest{
      {"version", offered},
      {"notes", "notes"},
      {"targets",
       {{"linux-x86_64", {{"url", server_.url(file)}, {"signature", key_.sign(bytes)}}}}}};
  // latest.json is replaced, so only the last offer is in the feed.
  server_.route("/tessalune/app/latest.json", UpdateServer::answer(200, manifest.dump()));
}

UpdateProgram::~UpdateProgram() {
  end_every_process();
  // Logs are printed only when the current test has already failed.
  if (::testing::Test::HasFailure()) {
    for (const auto& [pid, log] : launches_)
      std::cerr << "--- launch " << pid << ":\n" << read_file(log) << "\n";
    std::cerr << "--- update.log:\n" << read_file(log_path()) << "\n";
    std::cerr << "--- settings.json:\n" << read_file(data_dir() / "settings.json") << "\n";
  }
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string UpdateProgram::marker() const {
  const fs::path path = data_dir() / "launch-in-progress";
  return fs::exists(path) ? read_file(path) : "<none>";
}

std::string UpdateProgram::version_on_disk() const {
  return read_file(bundle() / "test-running-version");
}

std::vector<std::string> UpdateProgram::environment() const {
  // Ours replace the caller's; a resource folder would point the new bundle at the old one.
  const std::vector<std::string> replaced{"HOME=", "XDG_", "TESSALUNE_", "DESKTOP_TEST_",
                                          "MESA_SHADER_CACHE_DISABLE="};
  // So are those the test adds (a lookup takes the first of a name).
  std::vector<std::string> names = replaced;
  for (const auto& entry : extra_environment_)
    names.push_back(entry.substr(0, entry.find('=') + 1));
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& p) { return text.starts_with(p); }))
      env.push_back(text);
  }
  const auto at = [this](const char* sub) { return (root_ / sub).string(); };
  for (std::string entry :
       {"HOME=" + root_.string(), "XDG_DATA_HOME=" + at("data"), "XDG_STATE_HOME=" + at("state"),
        "XDG_CONFIG_HOME=" + at("config"), "XDG_CACHE_HOME=" + at("cache"),
        "XDG_RUNTIME_DIR=" + at("runtime"), std::string("MESA_SHADER_CACHE_DISABLE=true"),
        "TESSALUNE_TEST_UPDATE_FEED=" + server_.url("/tessalune/app/latest.json"),
        "TESSALUNE_TEST_REPORT_ENDPOINT=" + server_.url("/reports"),
        "TESSALUNE_TEST_UPDATER_PUBKEY=" + key_.public_key(),
        std::string("DESKTOP_TEST_LOAD_FINISHED_LINE=1"),
        std::string("DESKTOP_TEST_MENU_ITEM_ON_SIGUSR2=quorvane-update")})
    env.push_back(std::move(entry));
  // The test's extra entries come last, after the fixed ones.
  env.insert(env.end(), extra_environment_.begin(), extra_environment_.end());
  return env;
}

pid_t UpdateProgram::start() {
  // Logs are numbered by launch count: the first start writes launch-0.log.
  const fs::path log = root_ / ("launch-" + std::to_string(launches_.size()) + ".log");
  auto env = environment();
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = executable().string();
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin reads /dev/null, stderr goes to the log, and stdout is duplicated onto stderr, so both
  // streams land in the same log; the child starts in root_.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The launch is recorded with whatever pid posix_spawn gave, so log_of and orphan filtering know
  // it.
  launches_.emplace_back(pid, log);
  return pid;
}

int UpdateProgram::wait_exit(pid_t pid) {
  int status = 0;
  pid_t ended = 0;
  // With WNOHANG, waitpid gives 0 while the process runs, and the pid or -1 once it has ended or
  // failed.
  const bool done = wait_until([&] { return (ended = ::waitpid(pid, &status, WNOHANG)) != 0; },
                               "the end of process " + std::to_string(pid));
  if (!done || ended != pid) return -1;
  // A normal exit gives its code; a signal gives 128 plus its number, so SIGKILL (9) gives 137. A
  // timeout or a waitpid error gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void UpdateProgram::kill_now(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::string UpdateProgram::log_of(pid_t pid) const {
  for (const auto& [started, log] : launches_)
    if (started == pid) return read_file(log);
  return {};
}

// Children that start() did not launch, each with the path /proc shows for its executable, or an
// empty path when that link cannot be read.
std::vector<std::pair<pid_t, fs::path>> UpdateProgram::orphan_processes() const {
  std::vector<std::pair<pid_t, fs::path>> found;
  for (pid_t pid : children()) {
    if (std::any_of(launches_.begin(), launches_.end(),
                    [&](const auto& l) { return l.first == pid; }))
      continue;
    std::error_code error;
    found.emplace_back(pid,
                       fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", error));
  }
  return found;
}

std::vector<fs::path> UpdateProgram::orphans() const {
  std::vector<fs::path> paths;
  for (auto& [pid, exe] : orphan_processes()) paths.push_back(std::move(exe));
  return paths;
}

// The orphan whose executable is the bundle's; -1 when none appears before the wait ends.
pid_t UpdateProgram::relaunched() {
  pid_t found = -1;
  wait_until(
      [&] {
        for (const auto& [pid, exe] : orphan_processes())
          if (exe == executable()) found = pid;
        return found > 0;
      },
      "the relaunched program");
  return found;
}

// done is checked before each sleep, so a condition that already holds returns at once. A timeout
// records a failure but returns false instead of stopping the test.
bool UpdateProgram::wait_until(const std::function<bool()>& done, const std::string& what) const {
  const auto until = std::chrono::steady_clock::now() + kProgramWait;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(kPoll);
  }
  ADD_FAILURE() << "waited in vain for " << what;
  return false;
}

std::vector<json> UpdateProgram::reports() const {
  std::vector<json> lines;
  std::istringstream log(read_file(log_path()));
  for (std::string line; std::getline(log, line);) {
    // Non-throwing parse: a line that does not parse, such as one still being written, is skipped.
    auto parsed = json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

std::optional<json> UpdateProgram::report(const std::string& kind, const json& data) const {
  for (auto& line : reports()) {
    if (line.value("type", "") != "desktop.update." + kind) continue;
    const auto& have = line["data"];
    // Every key in data must be present with an equal value; other keys are ignored, so
    // {"result":"x"} matches {"result":"x","from":"1"}. The first match in log order wins.
    if (std::all_of(data.items().begin(), data.items().end(), [&](const auto& want) {
          return have.contains(want.key()) && have[want.key()] == want.value();
        }))
      return line;
  }
  return std::nullopt;
}

json UpdateProgram::wait_report(const std::string& kind, const json& data) const {
  // Stays null when the wait runs out.
  json found;
  wait_until(
      [&] {
        auto line = report(kind, data);
        if (line) found = std::move(*line);
        return line.has_value();
      },
      "the report " + kind + " " + data.dump());
  return found;
}

bool UpdateProgram::wait_log(pid_t pid, const std::string& text) const {
  return wait_until([&] { return log_of(pid).find(text) != std::string::npos; },
                    "\"" + text + "\" from " + std::to_string(pid));
}

std::optional<std::string> UpdateProgram::setting(const std::string& key) const {
  auto parsed = json::parse(read_file(data_dir() / "settings.json"), nullptr, false);
  // A missing or unparsable file, a missing key, or a value that is not a string each give
  // nullopt.
  if (parsed.is_discarded() || !parsed.contains(key) || !parsed[key].is_string())
    return std::nullopt;
  return parsed[key].get<std::string>();
}

void UpdateProgram::end_every_process() {
  // Killing a program hands its helpers to us: repeat until nothing below us runs.
  for (int round = 0; round < 100; ++round) {
    const auto running = children();
    if (running.empty()) return;
    for (pid_t pid : running) kill_now(pid);
  }
  ADD_FAILURE() << "processes below the test kept appearing";
}

void expect_running_new_version(const nlohmann::json& applied, const std::string& from,
                                const std::string& to, const std::string& via) {
  // The applied report must have severity 1, name the new version as its source, and carry the
  // result, from and via values given.
  EXPECT_EQ(applied["severity"], 1);
  EXPECT_EQ(applied["source"]["version"], to);
  EXPECT_EQ(applied["data"]["result"], "running-new-version");
  EXPECT_EQ(applied["data"]["from"], from);
  EXPECT_EQ(applied["data"]["via"], via);
}

}  // namespace shell::testing
