// Files handed over by the system: which paths count, what a payload holds, file URLs, and the
// run event and later launch that deliver them.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fstream>

#include <gtest/gtest.h>

#include "server/design_files.hpp"
#include "shell/opened_files.hpp"
#include "support/shell_app.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

class OpenedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/opened-files-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }

  fs::path dir_;
};

// Paths that pass are read; every other one is left out without a word, in any order among the
// ones that count.
TEST_F(OpenedFilesTest, OnlyReadableFilesOfAnAcceptedExtensionCount) {
  const std::string_view accepted[] = {"tessalune"};
  fs::create_directory(dir_ / "folder.tessalune");
  // Opens, but every read fails (nothing is mapped at address 0), also for root.
  fs::create_symlink("/proc/self/mem", dir_ / "mem.tessalune");
  const std::vector<fs::path> paths = {
      dir_ / "missing.tessalune",
      write("upper.TESSALUNE", "{\"a\":1}"),
      write("notes.txt", "text"),
      write(".tessalune", "hidden, no extension"),
      write("noext", "x"),
      dir_ / "folder.tessalune",
      write("binary.tessalune", std::string("\xff\x00\x01", 3)),
      dir_ / "mem.tessalune",
      dir_ / "notes.txt" / "below-a-file.tessalune",
      dir_,
      write("empty.tessalune", ""),
  };
  const auto payloads = payloads_from_paths(paths, accepted);
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(to_json(payloads[0]),
            "{\"path\":\"" + paths[1].string() +
                R"(","ext":"tessalune","contents":"{\"a\":1}","data":"eyJhIjoxfQ=="})");
  EXPECT_EQ(payloads[1].path, paths[6].string());
  EXPECT_FALSE(payloads[1].contents);  // not UTF-8
  EXPECT_EQ(payloads[1].data, "/wAB");
  EXPECT_EQ(to_json(payloads[2]), "{\"path\":\"" + paths[10].string() +
                                      R"(","ext":"tessalune","contents":"","data":""})");
  for (const auto& payload : payloads) EXPECT_FALSE(payload.error) << payload.path;
}

// Root reads whatever the permission bits say: the file that denies reading is tried as "nobody",
// by running this test again under setpriv.
TEST_F(OpenedFilesTest, AFileThatDeniesReadingIsSkipped) {
  const std::string_view accepted[] = {"tessalune"};
  if (const char* asked = std::getenv("TESSALUNE_TEST_NOBODY_FILES")) {
    const fs::path dir(asked);
    const std::vector<fs::path> paths = {dir / "secret.tessalune", dir / "open.tessalune"};
    const auto payloads = payloads_from_paths(paths, accepted);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0].path, paths[1].string());
    EXPECT_EQ(payloads[0].contents, "O");
    return;
  }
  write("secret.tessalune", "S");
  write("open.tessalune", "O");
  fs::permissions(dir_ / "secret.tessalune", fs::perms::none);
  fs::permissions(dir_, fs::perms(0755));
  fs::permissions(dir_ / "open.tessalune", fs::perms(0644));
  if (::geteuid() != 0) {
    const std::vector<fs::path> paths = {dir_ / "secret.tessalune", dir_ / "open.tessalune"};
    EXPECT_EQ(payloads_from_paths(paths, accepted).size(), 1u);
    return;
  }
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string command = "TESSALUNE_TEST_NOBODY_FILES='" + dir_.string() +
                              "' setpriv --reuid=65534 --regid=65534 --clear-groups '" + self +
                              "' --gtest_filter=OpenedFilesTest.AFileThatDeniesReadingIsSkipped "
                              ">/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// Paths that must never block or exhaust the reader, beside a normal project, through the same
// hand-over a later launch uses: what the reader's own bounds refuse comes back with the reason,
// what cannot be read is left out, and the application still answers afterwards.
TEST_F(OpenedFilesTest, HostileFilesAreRefusedWithAReasonWithoutBlocking) {
  testing::ShellApp shell;
  ASSERT_EQ(::mkfifo((dir_ / "fifo.tessalune").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.tessalune");
  fs::create_directory(dir_ / "folder.tessalune");
  // Sparse: one byte past the limit costs no disk.
  std::ofstream(dir_ / "huge.tessalune").close();
  fs::resize_file(dir_ / "huge.tessalune", kMaxOpenedFileBytes + 1);
  write("project.tessalune", "{}");
  struct Case {
    const char* name;
    bool delivered;
    const char* error;  // nullptr: read
  };
  const Case cases[] = {
      {"fifo.tessalune", true, "it is not a regular file"},
      {"zero.tessalune", true, "it is not a regular file"},
      {"folder.tessalune", false, nullptr},
      {"huge.tessalune", true, "it is larger than 64 MiB"},
      {"missing.tessalune", false, nullptr},
      {"project.tessalune", true, nullptr},
  };
  std::vector<std::string> args{"/usr/bin/tessalune"};
  for (const auto& c : cases) args.push_back(c.name);
  on_second_instance(shell.app().handle(), args, dir_.string(), testing::kExtensions);
  auto pending = shell.app().handle().state<PendingFiles>().take();
  std::size_t at = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.delivered) continue;
    ASSERT_LT(at, pending.size());
    const auto& payload = pending[at++];
    EXPECT_EQ(payload.path, (dir_ / c.name).string());
    EXPECT_EQ(payload.ext, "tessalune");
    if (c.error == nullptr) {
      EXPECT_FALSE(payload.error);
      EXPECT_EQ(payload.contents, "{}");
      continue;
    }
    // What the page receives for it.
    EXPECT_EQ(to_json(payload), R"({"path":")" + (dir_ / c.name).string() +
                                    R"(","ext":"tessalune","contents":null,"data":"","error":")" +
                                    c.error + R"("})");
  }
  EXPECT_EQ(at, pending.size());

  // A FIFO handed over again and again, more often than the runtime has threads, never holds a
  // later hand-over up: each returns, and the files of the last one arrive.
  for (int i = 0; i < 64; ++i)
    on_second_instance(shell.app().handle(), {"/usr/bin/tessalune", "fifo.tessalune"},
                       dir_.string(), testing::kExtensions);
  on_second_instance(shell.app().handle(), {"/usr/bin/tessalune", "project.tessalune"},
                     dir_.string(), testing::kExtensions);
  const auto later = testing::json_of(shell.call("get_pending_files"));
  EXPECT_NE(later.find(R"("contents":"{}")"), std::string::npos) << later.substr(0, 200);
  EXPECT_EQ(testing::json_of(shell.call("get_pending_files")), "[]");
}

// Nothing left after the skips: nothing is queued and no event goes out.
TEST_F(OpenedFilesTest, ALaunchWithNothingReadableSendsNoEvent) {
  testing::ShellApp shell;
  fs::create_directory(dir_ / "folder.tessalune");
  write(".tessalune", "no extension");
  on_second_instance(shell.app().handle(),
                     {"/usr/bin/tessalune", "folder.tessalune", "missing.tessalune", ".tessalune"},
                     dir_.string(), testing::kExtensions);
  EXPECT_EQ(testing::json_of(shell.call("get_pending_files")), "[]");
  EXPECT_TRUE(shell.events("file-opened").empty());
}

TEST(FileUrl, ConvertsLocalFileUrlsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"file:///home/u/a%20b.tessalune", "/home/u/a b.tessalune"},
      {"file://localhost/tmp/x.tessalune", "/tmp/x.tessalune"},
      {"file://LOCALHOST/tmp/x", "/tmp/x"},
      {"whatever:///tmp/x", "/tmp/x"},  // the scheme is not examined
      // A "%" that starts no escape is a plain "%"; an escape may give any byte.
      {"file:///tmp/100%25/a%zz%4.tessalune", "/tmp/100%/a%zz%4.tessalune"},
      {"file:///tmp/50%.tessalune", "/tmp/50%.tessalune"},
      {"file:///tmp/%FF%41.tessalune",
       "/tmp/\xff"
       "A.tessalune"},
      {"file://server/share/x", nullptr},
      {"file:relative", nullptr},
      {"file:///tmp/a%00b", nullptr},
      {"not a url", nullptr},
  };
  for (const auto& [url, path] : cases) {
    auto got = file_url_to_path(url);
    if (path == nullptr) {
      EXPECT_FALSE(got) << url;
    } else {
      ASSERT_TRUE(got) << url;
      EXPECT_EQ(got->string(), path);
    }
  }
  EXPECT_EQ(file_url_to_path(path_to_file_url("/tmp/a b/%c\xff.tessalune"))->string(),
            "/tmp/a b/%c\xff.tessalune");
}

TEST_F(OpenedFilesTest, OpenedFilesAreQueuedAndAnnouncedOnce) {
  testing::ShellApp shell;
  const auto accepted = write("a.tessalune", "A");
  write("b.txt", "B");
  const desktop::RunEvent opened{desktop::RunEvent::FilesOpened{
      {path_to_file_url(accepted), path_to_file_url(dir_ / "b.txt")}}};
  (void)desktop::run_on_main(shell.windows(), [&] { shell.app().raise(opened); });
  auto first = testing::json_of(shell.call("get_pending_files"));
  EXPECT_EQ(first, R"([{"path":")" + accepted.string() +
                       R"(","ext":"tessalune","contents":"A","data":"QQ=="}])");
  EXPECT_EQ(testing::json_of(shell.call("get_pending_files")), "[]");
  // One event with the one payload.
  const auto events = shell.events("file-opened");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], nlohmann::json::parse(first));
}

TEST_F(OpenedFilesTest, ASecondLaunchsRelativePathsFollowItsFolderAndFocusTheMainWindow) {
  testing::ShellApp shell;
  write("rel.tessalune", "R");
  on_second_instance(shell.app().handle(), {"/usr/bin/tessalune", "rel.tessalune", "other.txt"},
                     dir_.string(), testing::kExtensions);
  shell.windows().drain();
  EXPECT_EQ(shell.windows().windows().at("main").focus_requests, 1);
  auto pending = testing::json_of(shell.call("get_pending_files"));
  EXPECT_NE(pending.find((dir_ / "rel.tessalune").string()), std::string::npos) << pending;
  // No files: nothing queued, the window still comes forward.
  on_second_instance(shell.app().handle(), {"/usr/bin/tessalune"}, dir_.string(),
                     testing::kExtensions);
  shell.windows().drain();
  EXPECT_EQ(shell.windows().windows().at("main").focus_requests, 2);
  EXPECT_EQ(testing::json_of(shell.call("get_pending_files")), "[]");
}

// A file handed over is one whose folder a later save dialog may start in; one that could not be
// read is not.
TEST_F(OpenedFilesTest, HandedOverFilesAreRememberedForTheSaveDialog) {
  testing::ShellApp shell;
  auto& known = shell.app().handle().manage(std::make_shared<server::DesignFiles>());
  write("cuff.tessalune", "{}");
  fs::create_directory(dir_ / "folder.tessalune");
  on_second_instance(shell.app().handle(),
                     {"/usr/bin/tessalune", "cuff.tessalune", "folder.tessalune", "gone.tessalune"},
                     dir_.string(), testing::kExtensions);
  EXPECT_EQ(known.folder_of(dir_ / "cuff.tessalune"), dir_);
  EXPECT_EQ(known.folder_of(dir_ / "folder.tessalune"), fs::path()) << "refused: not opened";
  EXPECT_EQ(known.folder_of(dir_ / "gone.tessalune"), fs::path());
  EXPECT_EQ(known.folder_of(dir_ / "other.tessalune"), fs::path());
}

}  // namespace
}  // namespace shell
