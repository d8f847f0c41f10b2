// The shell's thirteen commands through the application's dispatch: grants, argument decoding, the
// served-origin check, and the bodies that are not storage commands.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"
#include "support/process_parents.hpp"
#include "support/shell_app.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::json_of;

const char* const kCommands[] = {
    "storage_get",           "storage_delete",         "storage_list",      "storage_clear",
    "storage_settings_read", "update_status",          "update_check",      "update_now",
    "get_pending_files",     "storage_settings_write", "open_external_url", "chosen_file"};

nlohmann::json valid_args(std::string_view command) {
  if (command == "storage_get" || command == "storage_delete")
    return {{"store", "s"}, {"key", "k"}};
  if (command == "storage_list" || command == "storage_clear") return {{"store", "s"}};
  if (command == "storage_settings_write") return {{"changes", nlohmann::json::array()}};
  if (command == "open_external_url") return {{"url", "https://example.com/"}};
  if (command == "chosen_file") return {{"name", "sock.tessalune"}};
  return nlohmann::json::object();
}

TEST(ShellCommands, EveryCommandRefusesPagesOfAnotherOrigin) {
  testing::ShellApp shell;
  const std::pair<const char*, const char*> pages[] = {
      {"http://localhost:8081/index.html",
       "Refused: the page at http://localhost:8081 is not this app's page."},
      {"http://localhost:8093/", nullptr},
  };
  for (const char* command : kCommands) {
    EXPECT_EQ(error_of(shell.call_from(pages[0].first, command, valid_args(command))),
              pages[0].second)
        << command;
  }
  // A page of the embedded-asset scheme passes the grants, but its origin is opaque.
  for (const char* command : kCommands)
    EXPECT_EQ(
        error_of(shell.call_from("app://localhost/index.html", command, valid_args(command), true)),
        "Refused: the page at null is not this app's page.")
        << command;
}

TEST(ShellCommands, BeforeTheOriginIsSetEveryCommandIsRefused) {
  testing::ShellApp shell(false);
  // (The storage commands need the store first, which the set-up makes.)
  for (const char* command : {"update_status", "update_check", "update_now", "get_pending_files",
                              "open_external_url", "chosen_file"})
    EXPECT_EQ(error_of(shell.call_from("http://localhost:8093/", command, valid_args(command))),
              "the app's page address is not set yet")
        << command;
}

TEST(ShellCommands, GrantsAndArgumentsComeBeforeTheOriginCheck) {
  testing::ShellApp shell;
  EXPECT_EQ(error_of(shell.call("Update_Status")), "Command Update_Status not allowed by ACL");
  EXPECT_EQ(error_of(shell.call("update_status ")), "Command update_status  not allowed by ACL");
  const auto missing = error_of(shell.call_from("http://localhost:8081/", "open_external_url"));
  EXPECT_NE(missing.find("url"), std::string::npos) << missing;
  EXPECT_EQ(missing.find("Refused"), std::string::npos) << missing;
}

TEST(ShellCommands, UpdateCommandsAnswerWhenTheFeedCannotBeReached) {
  testing::ShellApp shell;  // the feed is a closed loopback port
  EXPECT_TRUE(json_of(shell.call("update_status")).starts_with(R"({"state":")"));
  EXPECT_EQ(json_of(shell.call("update_check")), "null");  // whatever the check found
  EXPECT_EQ(error_of(shell.call("update_now")), "No update is downloaded.");
}

TEST(ShellCommands, SettingsTravelThroughTheDispatch) {
  testing::ShellApp shell;
  const nlohmann::json changes = {{{"key", "theme"}, {"value", "dark"}}};
  EXPECT_EQ(json_of(shell.call("storage_settings_write", {{"changes", changes}})), "null");
  EXPECT_EQ(json_of(shell.call("storage_settings_read")), R"({"theme":"dark"})");
  std::ifstream file(shell.data_dir() / "local" / "settings.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "{\n  \"theme\": \"dark\"\n}");
}

// Whether `pid` is a child of this process, ended or not, read from /proc without collecting it.
bool is_child(pid_t pid) {
  const auto children = desktop::testing::children_by_parent();
  const auto [first, last] = children.equal_range(getpid());
  return std::any_of(first, last, [pid](const auto& entry) { return entry.second == pid; });
}

// A stand-in browser opener first on PATH that records its process id, its descriptors (as `ls`
// holds them: its own listing's is the lowest free number) and its arguments.
class OpenExternalUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/xdg-open-XXXXXX";
    bin_ = mkdtemp(pattern);
    const fs::path script = bin_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\necho $$ >> \"" << (bin_ / "pids").string()
                          << "\"\nls /proc/self/fd > \"" << (bin_ / "descriptors").string()
                          << "\"\nprintf '%s|' \"$#\" \"$@\" > \"" << (bin_ / "seen.tmp").string()
                          << "\"\nmv \"" << (bin_ / "seen.tmp").string() << "\" \""
                          << (bin_ / "seen").string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    path_ = std::getenv("PATH");
    setenv("PATH", (bin_.string() + ":" + path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", path_.c_str(), 1);
    fs::remove_all(bin_);
  }

  // What the stand-in saw, once it has run (a hang is the test runner's to catch).
  std::string seen() {
    while (!fs::exists(bin_ / "seen")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream in(bin_ / "seen");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The process ids of the stand-ins that have run.
  std::vector<pid_t> openers() {
    std::ifstream in(bin_ / "pids");
    std::vector<pid_t> found;
    for (pid_t pid = 0; in >> pid;) found.push_back(pid);
    return found;
  }

  // The descriptors the stand-in's `ls` held, once it has run.
  std::vector<int> descriptors() {
    (void)seen();
    std::ifstream in(bin_ / "descriptors");
    std::vector<int> found;
    for (int fd = 0; in >> fd;) found.push_back(fd);
    return found;
  }

  fs::path bin_;
  std::string path_;
};

TEST_F(OpenExternalUrl, OnlyHttpAddressesReachTheOpenerUnchangedAndTheChildIsReaped) {
  testing::ShellApp shell;
  for (const char* refused :
       {"HTTPS://example.com", "mailto:a@b.c", "file:///etc/passwd", " https://x", ""})
    EXPECT_EQ(error_of(shell.call("open_external_url", {{"url", refused}})),
              "Only http/https URLs allowed")
        << refused;
  EXPECT_EQ(json_of(shell.call("open_external_url", {{"url", "http://"}})), "null");
  EXPECT_EQ(seen(), "1|http://|");
  fs::remove(bin_ / "seen");
  EXPECT_EQ(json_of(shell.call("open_external_url", {{"url", "https://a.example/?q=1;rm -rf /"}})),
            "null");
  EXPECT_EQ(seen(), "1|https://a.example/?q=1;rm -rf /|");
  // The openers are collected: neither stays a child of ours, zombie or not (an uncollected one
  // would stay forever; a live one ends once its script has). Other tests' children are not ours
  // to count.
  const auto started = openers();
  ASSERT_EQ(started.size(), 2u);
  const auto any_left = [&] { return std::any_of(started.begin(), started.end(), is_child); };
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       any_left() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(any_left());
}

TEST_F(OpenExternalUrl, TheOpenerGetsNoDescriptorButTheStandardThree) {
  testing::ShellApp shell;
  // Open without close-on-exec, as a library's would be.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const base::UniqueFd one(pair[0]), other(pair[1]);
  EXPECT_EQ(json_of(shell.call("open_external_url", {{"url", "https://example.com/"}})), "null");
  // 0 to 2 and the listing's own, which takes the lowest number free: one more, inherited, would
  // push it up.
  for (const int fd : descriptors()) EXPECT_LE(fd, 3) << "the opener holds descriptor " << fd;
}

}  // namespace
}  // namespace shell
