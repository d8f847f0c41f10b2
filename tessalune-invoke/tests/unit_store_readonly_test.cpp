// The driver as an unprivileged user (root ignores permission bits) over a store it may not
// write: each refusal names the file and the folder that refused it and why, and the driver
// still answers afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tessalune_invoke {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kNobody = 65534;

// The built driver beside this test program.
fs::path driver_binary() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "tessalune-invoke";
}

// Runs the driver through setpriv as nobody with `home` as its home, one input line each; its
// answer lines. Nothing but the driver's own folders and a closed loopback port for reports.
std::vector<std::string> run_as_nobody(const fs::path& home, const std::vector<json>& lines) {
  const fs::path input = home / "input.jsonl";
  {
    std::ofstream out(input);
    for (const auto& line : lines) out << line.dump() << '\n';
  }
  const std::string command = fmt::format(
      "setpriv --reuid={0} --regid={0} --clear-groups env HOME='{1}' XDG_DATA_HOME='{1}/data' "
      "XDG_STATE_HOME='{1}/state' XDG_CONFIG_HOME='{1}/config' XDG_CACHE_HOME='{1}/cache' "
      "TESSALUNE_TEST_UPDATE_FEED=http://127.0.0.1:9/feed.json "
      "TESSALUNE_TEST_REPORT_ENDPOINT=http://127.0.0.1:9/reports '{2}' < '{3}' 2>/dev/null",
      kNobody, home.string(), driver_binary().string(), input.string());
  std::vector<std::string> answers;
  std::FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return answers;
  std::string line;
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    answers.push_back(std::exchange(line, {}));
  }
  ::pclose(out);
  return answers;
}

json put(std::string_view store) {
  return {{"cmd", "storage_put"},
          {"body_b64", "aGk="},
          {"headers", {{"x-store", store}, {"x-key", "k"}}}};
}

json refused(const std::string& text) { return {{"ok", false}, {"text", json(text).dump()}}; }

class ReadOnlyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folders to another user";
    char pattern[] = "/tmp/readonly-store-XXXXXX";
    home_ = ::mkdtemp(pattern);
    // A root of a user namespace that maps no other user (unshare -r) cannot give files away.
    if (::chown(home_.c_str(), kNobody, kNobody) != 0)
      GTEST_SKIP() << "this root cannot hand a folder to user " << kNobody << ": "
                   << std::strerror(errno);
    fs::permissions(home_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    for (const auto* sub : {"data", "state", "config", "cache"}) fs::create_directory(home_ / sub);
    fs::create_directories(db() / "k_blind");
    fs::create_directories(db() / "k_shelf");
    for (const auto& entry : fs::recursive_directory_iterator(home_))
      ::chown(entry.path().c_str(), kNobody, kNobody);
    // A first run makes the store's own files (the install id) while everything may be written.
    ASSERT_EQ(run_as_nobody(home_, {{{"cmd", "storage_settings_read"}}}).size(), 1u);
  }
  void TearDown() override {
    if (home_.empty()) return;
    std::error_code absent;  // a skipped set-up made none of them
    for (const auto& folder : {root(), db(), db() / "k_blind", db() / "k_shelf"})
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, absent);
    fs::remove_all(home_);
  }

  fs::path root() const { return home_ / "data" / "co.quorvane.tessalune"; }
  fs::path db() const { return root() / "db"; }

  fs::path home_;
};

TEST_F(ReadOnlyStore, RefusedWritesNameTheFolderThatRefusedAndWhy) {
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                         fs::perms::others_exec;
  // Readable, but not even searchable: no temporary file can be looked up in it, let alone made.
  fs::permissions(db() / "k_blind", fs::perms::owner_read | fs::perms::others_read);
  fs::permissions(db() / "k_shelf", read_only);
  fs::permissions(db(), read_only);
  fs::permissions(root(), read_only);
  constexpr std::string_view kDenied = "Permission denied (os error 13)";
  const std::string r = root().string(), d = db().string();
  const struct {
    json line;
    json answer;
  } cases[] = {
      {put("blind"),
       refused(fmt::format(
           "writing {0}/k_blind/k_k failed: no file can be made in {0}/k_blind: {1}", d, kDenied))},
      {put("shelf"),
       refused(fmt::format(
           "writing {0}/k_shelf/k_k failed: no file can be made in {0}/k_shelf: {1}", d, kDenied))},
      {put("fresh"), refused(fmt::format("creating {}/k_fresh failed: {}", d, kDenied))},
      {{{"cmd", "storage_settings_write"},
        {"args", {{"changes", json::array({json::array({"theme", "dark"})})}}}},
       refused(fmt::format("writing {0}/settings.json failed: no file can be made in {0}: {1}", r,
                           kDenied))},
      // Still answering: reads go on.
      {{{"cmd", "storage_settings_read"}}, {{"ok", true}, {"kind", "json"}, {"text", "{}"}}},
  };
  std::vector<json> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  const auto answers = run_as_nobody(home_, lines);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(json::parse(answers[i]), cases[i].answer) << cases[i].line;
  // Nothing was left behind in the folders that refused.
  EXPECT_TRUE(fs::is_empty(db() / "k_shelf"));
}

}  // namespace
}  // namespace tessalune_invoke
