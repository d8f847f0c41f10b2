// The real program in a real web view: the page writes a setting and reads it back, later
// launches hand files over and the page receives exactly the ones that count, SIGTERM ends
// the program orderly, also while it starts, and an ignore of SIGHUP or SIGINT it started with
// stays (`nohup`, a job a script started in the background).

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr auto kWait = std::chrono::seconds(90);  // a hang, not a speed limit

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shell-gui-XXXXXX";
    home_ = mkdtemp(pattern);
    for (const char* sub : {"data", "state", "runtime", "resources", "work"})
      fs::create_directories(home_ / sub);
    fs::permissions(home_ / "runtime", fs::perms::owner_all);
    fs::copy(SHELL_GUI_WEBROOT, home_ / "resources" / "webroot", fs::copy_options::recursive);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
    setenv("TESSALUNE_RESOURCE_DIR", (home_ / "resources").c_str(), 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    // The feed and the report service on a closed loopback port: nothing leaves the machine.
    setenv("TESSALUNE_TEST_UPDATE_FEED", "http://127.0.0.1:9/tessalune/app/latest.json", 1);
    setenv("TESSALUNE_TEST_REPORT_ENDPOINT", "http://127.0.0.1:9/api/telemetry/batch", 1);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(home_);
  }

  // `attributes`: the spawn's, when given (signal dispositions reset to their default).
  pid_t start(std::vector<std::string> args, const fs::path& cwd,
              const posix_spawnattr_t* attributes = nullptr) {
    std::vector<char*> argv;
    std::string program = TESSALUNE_PROGRAM;
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  static int wait_exit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The settings file once `done` holds for it (waits for the file to change; a hang fails).
  nlohmann::json settings_when(const std::function<bool(const nlohmann::json&)>& done,
                               const std::string& what) {
    const fs::path file = home_ / "data" / "co.quorvane.tessalune" / "settings.json";
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream in(file);
      auto parsed = nlohmann::json::parse(in, nullptr, false);
      if (!parsed.is_discarded() && done(parsed)) return parsed;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "settings.json never held " << what;
    return nlohmann::json::object();
  }
  nlohmann::json settings_with(const std::string& key) {
    return settings_when([&](const nlohmann::json& s) { return s.contains(key); }, key);
  }
  // The page's record of "file-opened" events, as the page wrote it, once it holds `count`.
  std::string opened_events(std::size_t count) {
    auto settings = settings_when(
        [&](const nlohmann::json& s) {
          if (!s.contains("opened")) return false;
          auto opened = nlohmann::json::parse(s["opened"].get<std::string>(), nullptr, false);
          return !opened.is_array() || opened.size() >= count;
        },
        std::to_string(count) + " opened-file events");
    return settings.value("opened", "");
  }

  fs::path home_;
  pid_t pid_ = -1;
};

// The names of the threads `pid` runs now (empty once it has ended).
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code gone;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    if (std::getline(in, name)) names.push_back(name);
  }
  return names;
}

bool runs_thread(pid_t pid, std::string_view name) {
  return std::ranges::count(thread_names(pid), name) > 0;
}

// Moments of the program's start, each told by a thread that appears then and stays.
struct StartMoment {
  const char* what;
  bool (*reached)(pid_t);
};
constexpr StartMoment kStartMoments[] = {
    {"the libraries' start-up, before main (a thread of theirs)",
     [](pid_t pid) { return thread_names(pid).size() >= 2; }},
    {"the program's runtime", [](pid_t pid) { return runs_thread(pid, "rt-task"); }},
    {"the toolkit's start", [](pid_t pid) { return runs_thread(pid, "gmain"); }},
};

TEST_F(ProgramRun, AnEndSignalWhileTheProgramStartsEndsItCleanly) {
  const fs::path marker = home_ / "data" / "co.quorvane.tessalune" / "launch-in-progress";
  for (int round = 0; round < 2; ++round)
    for (const auto& moment : kStartMoments) {
      pid_ = start({}, home_ / "work");
      const auto until = std::chrono::steady_clock::now() + kWait;
      while (!moment.reached(pid_) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(moment.reached(pid_)) << "the program never reached " << moment.what;
      kill(pid_, SIGTERM);
      EXPECT_EQ(wait_exit(pid_), 0) << "SIGTERM during " << moment.what;
      pid_ = -1;
      EXPECT_FALSE(fs::exists(marker)) << "an orderly end marks the launch healthy";
    }
}

TEST_F(ProgramRun, SettingsFilesOpenedAndAnOrderlyEnd) {
  pid_ = start({}, home_ / "work");
  auto settings = settings_with("ready");
  EXPECT_EQ(settings.value("ready", ""), "yes");
  EXPECT_EQ(settings.value("theme", ""), "dark");

  // A later launch hands over only what can be read: nothing here, so no event at all.
  const fs::path work = home_ / "work";
  fs::create_directory(work / "folder.tessalune");
  std::ofstream(work / ".tessalune") << "a name without an extension";
  std::ofstream(work / "README") << "no extension";
  const std::vector<std::string> unreadable = {"folder.tessalune", "missing.tessalune",
                                               ".tessalune", "README"};
  EXPECT_EQ(wait_exit(start(unreadable, work)), 0);

  // The same beside a project and a file of another kind: exactly the project arrives.
  std::ofstream(work / "Swatch.TESSALUNE") << "{\"rows\":4}";
  std::vector<std::string> args = unreadable;
  args.insert(args.begin() + 2, "Swatch.TESSALUNE");
  args.push_back("ignored.txt");
  EXPECT_EQ(wait_exit(start(args, work)), 0);
  // A FIFO is refused with its reason and holds nothing up: the project after it arrives too.
  ASSERT_EQ(::mkfifo((work / "pipe.tessalune").c_str(), 0600), 0);
  std::ofstream(work / "Later.tessalune") << "L";
  EXPECT_EQ(wait_exit(start({"pipe.tessalune", "Later.tessalune"}, work)), 0);

  const auto payload = [&](const std::string& name, const std::string& rest) {
    return R"({"path":")" + (work / name).string() + R"(","ext":"tessalune",)" + rest + "}";
  };
  const std::string swatch = payload("Swatch.TESSALUNE", R"("contents":"{\"rows\":4}",)"
                                                         R"("data":"eyJyb3dzIjo0fQ==")");
  const std::string later = "[" +
                            payload("pipe.tessalune", R"("contents":null,"data":"",)"
                                                      R"("error":"it is not a regular file")") +
                            "," + payload("Later.tessalune", R"("contents":"L","data":"TA==")") +
                            "]";
  // Each event as the page received it, and the queue as get_pending_files gave it then; the
  // keys in their order.
  const std::string expected = R"([{"event":[)" + swatch + R"(],"pending":[)" + swatch +
                               R"(]},{"event":)" + later + R"(,"pending":)" + later + "}]";
  EXPECT_EQ(opened_events(2), expected);

  const fs::path marker = home_ / "data" / "co.quorvane.tessalune" / "launch-in-progress";
  EXPECT_TRUE(fs::exists(marker));  // this launch is not yet healthy
  kill(pid_, SIGTERM);
  EXPECT_EQ(wait_exit(pid_), 0);
  pid_ = -1;
  EXPECT_FALSE(fs::exists(marker));  // an orderly end marks the launch healthy
}

// One end signal sent to a program that started with it ignored, or with its default.
struct SignalCase {
  const char* name;
  int signal;
  bool inherited_ignore;
  bool ends;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

const SignalCase kSignalCases[] = {
    {"SIGHUP ignored by nohup", SIGHUP, true, false},
    {"SIGINT ignored for a background job", SIGINT, true, false},
    {"SIGTERM ignored all the same", SIGTERM, true, true},
    {"SIGHUP", SIGHUP, false, true},
    {"SIGINT", SIGINT, false, true},
};

class EndSignal : public ProgramRun, public ::testing::WithParamInterface<SignalCase> {
 protected:
  // The program, with the case's signal ignored from the start or at its default.
  pid_t start_for(const SignalCase& c) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    if (!c.inherited_ignore) sigaddset(&defaults, c.signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // An ignore passes to the child through the spawn: this process ignores it meanwhile.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    if (c.inherited_ignore) sigaction(c.signal, &ignore, &before);
    const pid_t pid = start({}, home_ / "work", &attributes);
    if (c.inherited_ignore) sigaction(c.signal, &before, nullptr);
    posix_spawnattr_destroy(&attributes);
    return pid;
  }
};

TEST_P(EndSignal, EndsTheProgramUnlessTheUserIgnoredIt) {
  const SignalCase& c = GetParam();
  pid_ = start_for(c);
  settings_with("ready");  // the event loop runs, the page has started
  kill(pid_, c.signal);
  if (c.ends) {
    EXPECT_EQ(wait_exit(pid_), 0) << "an orderly end";
    pid_ = -1;
    return;
  }
  // Still at work after the signal: a later launch hands its file over and ends, and the page
  // records the file. Had the program ended, the later launch would be the program itself.
  std::ofstream(home_ / "work" / "After.tessalune") << "A";
  const pid_t later = start({"After.tessalune"}, home_ / "work");
  int status = 0;
  while (waitpid(later, &status, WNOHANG) == 0) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = later;  // ended by TearDown
      FAIL() << "the program ended on an ignored signal";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(opened_events(1).find("After.tessalune"), std::string::npos);
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the program ended on an ignored signal";
  kill(pid_, SIGTERM);
  EXPECT_EQ(wait_exit(pid_), 0);
  pid_ = -1;
}

INSTANTIATE_TEST_SUITE_P(Cases, EndSignal, ::testing::ValuesIn(kSignalCases),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

}  // namespace
