// Files handed over by the system: which paths count, what a payload holds, file URLs, and the
// run event and later launch that deliver them.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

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

TEST_F(OpenedFilesTest, OnlyFilesOfAnAcceptedExtensionCount) {
  const std::string_view accepted[] = {"tessalune"};
  const fs::path paths[] = {
      write("upper.TESSALUNE", "{\"a\":1}"),
      write("notes.txt", "text"),
      write(".tessalune", "hidden, no extension"),
      write("noext", "x"),
      write("binary.tessalune", std::string("\xff\x00\x01", 3)),
      write("empty.tessalune", ""),
      dir_ / "missing.tessalune",
      dir_,  // a folder
  };
  fs::create_directory(dir_ / "folder.tessalune");
  std::vector<fs::path> all(std::begin(paths), std::end(paths));
  all.push_back(dir_ / "folder.tessalune");
  const auto payloads = payloads_from_paths(all, accepted);
  // The missing file and the folder are reported as not opened, after the files that were.
  ASSERT_EQ(payloads.size(), 5u);
  EXPECT_EQ(payloads[3].error, "it could not be opened: No such file or directory (os error 2)");
  EXPECT_EQ(payloads[4].error, "it is a folder");
  EXPECT_EQ(to_json(payloads[0]),
            "{\"path\":\"" + paths[0].string() +
                R"(","ext":"tessalune","contents":"{\"a\":1}","data":"eyJhIjoxfQ=="})");
  EXPECT_FALSE(payloads[1].contents);  // not UTF-8
  EXPECT_EQ(payloads[1].data, "/wAB");
  EXPECT_EQ(payloads[2].contents, "");
  EXPECT_EQ(payloads[2].data, "");
}

// Paths that must never block or exhaust the reader, beside a normal project: each hostile one
// comes back as a file that could not be opened, through the same hand-over a later launch uses,
// and the application still answers afterwards.
TEST_F(OpenedFilesTest, HostileFilesAreReportedAsNotOpenedWithoutBlocking) {
  testing::ShellApp shell;
  ASSERT_EQ(::mkfifo((dir_ / "fifo.tessalune").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.tessalune");
  fs::create_directory(dir_ / "folder.tessalune");
  // Sparse: one byte past the limit costs no disk.
  std::ofstream(dir_ / "huge.tessalune").close();
  fs::resize_file(dir_ / "huge.tessalune", kMaxOpenedFileBytes + 1);
  write("project.tessalune", "{}");
  const std::pair<const char*, const char*> cases[] = {
      {"fifo.tessalune", "it is not a regular file"},
      {"zero.tessalune", "it is not a regular file"},
      {"folder.tessalune", "it is a folder"},
      {"huge.tessalune", "it is larger than 64 MiB"},
      {"missing.tessalune", "it could not be opened: No such file or directory (os error 2)"},
      {"project.tessalune", nullptr},
  };
  std::vector<std::string> args{"/usr/bin/tessalune"};
  for (const auto& [name, error] : cases) args.push_back(name);
  on_second_instance(shell.app().handle(), args, dir_.string(), testing::kExtensions);
  auto pending = shell.app().handle().state<PendingFiles>().take();
  ASSERT_EQ(pending.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ(pending[i].path, (dir_ / cases[i].first).string());
    EXPECT_EQ(pending[i].ext, "tessalune");
    if (cases[i].second == nullptr) {
      EXPECT_FALSE(pending[i].error);
      continue;
    }
    EXPECT_EQ(pending[i].error, cases[i].second);
    EXPECT_EQ(pending[i].contents, std::nullopt);
    EXPECT_EQ(pending[i].data, "");
    // What the page receives for it.
    EXPECT_EQ(to_json(pending[i]),
              R"({"path":")" + (dir_ / cases[i].first).string() +
                  R"(","ext":"tessalune","contents":null,"data":"","error":")" + cases[i].second +
                  R"("})");
  }
  EXPECT_EQ(pending[5].contents, "{}");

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

TEST(FileUrl, ConvertsLocalFileUrlsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"file:///home/u/a%20b.tessalune", "/home/u/a b.tessalune"},
      {"file://localhost/tmp/x.tessalune", "/tmp/x.tessalune"},
      {"file://LOCALHOST/tmp/x", "/tmp/x"},
      {"whatever:///tmp/x", "/tmp/x"},  // the scheme is not examined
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

}  // namespace
}  // namespace shell
