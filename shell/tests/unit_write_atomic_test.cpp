// Atomic replacement of a file: the temporary name, the content, and every failing step leaving
// no temporary file behind.

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/write_atomic.hpp"
#include "support/faulty_file_system.hpp"
#include "support/store_folder.hpp"

namespace shell {
namespace {

using testing::FaultyFileSystem;
using testing::Step;
namespace fs = std::filesystem;

// System errors are expected to read as the text followed by "(os error N)".
constexpr std::string_view kIoError = "Input/output error (os error 5)";
constexpr std::string_view kDenied = "Permission denied (os error 13)";

// Each test writes settings.json in a fresh folder. Writes go through faulty_, so created names
// are recorded and steps can be made to fail.
class WriteAtomicTest : public ::testing::Test {
 protected:
  fs::path target() const { return folder_.path() / "settings.json"; }
  std::expected<void, std::string> write(std::string_view text) {
    return write_atomic(target(), testing::bytes_of(text), faulty_);
  }

  testing::TempFolder folder_;
  FaultyFileSystem faulty_;
};

// Writing "" truncates the target to empty. Temporary names are
// .tmp-settings.json-<pid>-<counter>, and the counter grows by 1 with each write. Only the target
// is left afterwards.
TEST_F(WriteAtomicTest, WritesTheBytesThroughATemporaryNameOfPidAndCounter) {
  ASSERT_TRUE(write("first"));
  ASSERT_TRUE(write(""));
  EXPECT_EQ(testing::read_text(target()), "");
  ASSERT_TRUE(write("third"));
  EXPECT_EQ(testing::read_text(target()), "third");

  const auto created = faulty_.created();
  ASSERT_EQ(created.size(), 3u);
  const std::string prefix = fmt::format(".tmp-settings.json-{}-", ::getpid());
  std::vector<std::uint64_t> counters;
  for (const auto& path : created) {
    EXPECT_EQ(path.parent_path(), folder_.path());
    const std::string name = path.filename().string();
    ASSERT_TRUE(name.starts_with(prefix)) << name;
    counters.push_back(std::stoull(name.substr(prefix.size())));
  }
  EXPECT_EQ(counters[1], counters[0] + 1);
  EXPECT_EQ(counters[2], counters[1] + 1);
  EXPECT_EQ(testing::names_in(folder_.path()), std::set<std::string>{"settings.json"});
}

// With a mask of 027 the file ends up 0640, which is 0666 less the mask. The old mask is restored
// before any assertion so that a failure cannot leak it into other tests.
TEST_F(WriteAtomicTest, CreatesWithPermissionsLessTheMask) {
  const mode_t old_mask = ::umask(027);
  const auto written = write("x");
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error();
  struct stat info {};
  ASSERT_EQ(::stat(target().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// These calls use the default file system. An empty path gives an empty name before " has no
// folder". An invalid 0xff byte is shown as U+FFFD in the message, and that name counts as having
// no file name.
TEST_F(WriteAtomicTest, RefusesPathsWithoutFolderOrFileName) {
  std::vector<std::uint8_t> none;
  EXPECT_EQ(write_atomic("", none).error(), " has no folder");
  EXPECT_EQ(write_atomic("/", none).error(), "/ has no folder");
  const fs::path dots = folder_.path() / "..";
  EXPECT_EQ(write_atomic(dots, none).error(), dots.string() + " has no file name");
  const fs::path trailing = folder_.path() / "sub" / "";
  EXPECT_EQ(write_atomic(trailing, none).error(), trailing.string() + " has no file name");
  const fs::path not_utf8 = folder_.path() / "bad\xFF";
  EXPECT_EQ(write_atomic(not_utf8, none).error(),
            folder_.path().string() + "/bad\xEF\xBF\xBD has no file name");
  // Refused before the counter is taken: the next write's counter follows the last one's.
  ASSERT_TRUE(write("a"));
  // A refused path goes through faulty_ but creates nothing, so only two creations are recorded.
  EXPECT_FALSE(write_atomic(dots, none, faulty_));
  ASSERT_TRUE(write("b"));
  const auto created = faulty_.created();
  ASSERT_EQ(created.size(), 2u);
  // The counter is whatever follows the last '-' in the name.
  const auto counter = [](const fs::path& p) {
    const std::string name = p.filename().string();
    return std::stoull(name.substr(name.rfind('-') + 1));
  };
  EXPECT_EQ(counter(created[1]), counter(created[0]) + 1);
}

// A row names a failing step and the target's content once that step has failed.
struct StepCase {
  Step step;
  const char* name;
  const char* content_after;  // the target's content after the failed write of "new"
};

// The row order matters only for the trace. Each case first rewrites "old" itself.
const StepCase kSteps[] = {
    {Step::create, "create", "old"},
    {Step::write, "write", "old"},
    {Step::sync, "sync", "old"},
    {Step::rename, "rename", "old"},
    {Step::sync_folder, "folder sync", "new"},  // after the rename: the new bytes are in place
};

// heal clears the previous case's failure, so the write of "old" succeeds before the new failure
// is set. Every error begins "writing <target> failed: ".
TEST_F(WriteAtomicTest, EachFailingStepIsReportedAndLeavesNoTemporaryFile) {
  for (const auto& c : kSteps) {
    SCOPED_TRACE(c.name);
    faulty_.heal();
    ASSERT_TRUE(write("old"));
    faulty_.fail(c.step);
    const auto written = write("new");
    ASSERT_FALSE(written);
    // A refused create leaves nothing to remove: the folder that refused is named instead.
    const std::string cause =
        c.step == Step::create
            ? fmt::format("no file can be made in {}: {}", folder_.path().string(), kIoError)
            : std::string(kIoError);
    EXPECT_EQ(written.error(), fmt::format("writing {} failed: {}", target().string(), cause));
    EXPECT_EQ(testing::read_text(target()), c.content_after);
    EXPECT_EQ(testing::names_in(folder_.path()), std::set<std::string>{"settings.json"});
  }
}

// The step failure and a refused removal are reported together. Exactly one temporary file
// remains, and it is deleted by hand so that the next case starts from the target alone.
TEST_F(WriteAtomicTest, AFailedRemovalOfTheTemporaryFileIsReportedToo) {
  for (const auto& c : kSteps) {
    if (c.step == Step::create || c.step == Step::sync_folder) continue;  // no temporary file then
    SCOPED_TRACE(c.name);
    faulty_.heal();
    ASSERT_TRUE(write("old"));
    faulty_.fail(c.step);
    faulty_.fail(Step::remove, std::make_error_code(std::errc::permission_denied));
    const auto written = write("new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
              fmt::format("writing {} failed ({}) and its temporary file could not be removed: {}",
                          target().string(), kIoError, kDenied));
    EXPECT_EQ(testing::temp_names_in(folder_.path()).size(), 1u);
    for (const auto& temp : testing::temp_names_in(folder_.path()))
      fs::remove(folder_.path() / temp);
  }
}

// No seam is passed here, so these errors come from the real file system.
TEST_F(WriteAtomicTest, RealFailuresOfTheFileSystemAreWorded) {
  // A file where the folder should be.
  testing::write_bytes(folder_.path() / "plain", "x");
  const fs::path below_file = folder_.path() / "plain" / "settings.json";
  EXPECT_EQ(
      write_atomic(below_file, testing::bytes_of("x")).error(),
      fmt::format("writing {} failed: no file can be made in {}: Not a directory (os error 20)",
                  below_file.string(), (folder_.path() / "plain").string()));
  // A folder where the file should be: the rename fails, and the temporary file goes.
  fs::create_directory(folder_.path() / "taken");
  testing::write_bytes(folder_.path() / "taken" / "inside", "x");
  const fs::path onto_folder = folder_.path() / "taken";
  EXPECT_EQ(write_atomic(onto_folder, testing::bytes_of("x")).error(),
            fmt::format("writing {} failed: Is a directory (os error 21)", onto_folder.string()));
  EXPECT_TRUE(testing::temp_names_in(folder_.path()).empty());
}

// The working folder is restored before any assertion, so a failure cannot leave it changed for
// later tests.
TEST_F(WriteAtomicTest, ABareFileNameIsWrittenInTheCurrentFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(folder_.path());
  const auto written = write_atomic("bare.txt", testing::bytes_of("here"));
  fs::current_path(before);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(testing::read_text(folder_.path() / "bare.txt"), "here");
}

}  // namespace
}  // namespace shell
