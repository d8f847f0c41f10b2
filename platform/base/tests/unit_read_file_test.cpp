// Reading a small file whole: its bytes, files under /proc that say they are empty, the limit,
// and links refused when asked.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/read_file.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;

class ReadFile : public ::testing::Test {
 protected:
  // Each test gets a fresh mkdtemp folder holding five, a five-byte file with a NUL in the middle;
  // the explicit length 5 is what keeps the bytes after the NUL.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "base-read-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    std::ofstream(folder_ / "five", std::ios::binary) << std::string("ab\0cd", 5);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(ReadFile, ReadsEveryByteUpToTheLimit) {
  EXPECT_EQ(read_file(folder_ / "five", 5), std::string("ab\0cd", 5));
  // The single five-byte read already exceeds 4, so the call fails instead of returning four
  // bytes.
  EXPECT_EQ(read_file(folder_ / "five", 4).error(), std::errc::file_too_large);
  EXPECT_EQ(read_file(folder_ / "none", 5).error(), std::errc::no_such_file_or_directory);
}

TEST_F(ReadFile, ReadsAProcFileThatSaysItIsEmpty) {
  const auto status = read_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_NE(status->find("Pid:"), std::string::npos);
}

TEST_F(ReadFile, FollowsALinkOnlyWhenAsked) {
  fs::create_symlink(folder_ / "five", folder_ / "link");
  EXPECT_TRUE(read_file(folder_ / "link", 5));
  // With follow false, the open uses O_NOFOLLOW, so the link is refused while its target still
  // reads.
  EXPECT_FALSE(read_file(folder_ / "link", 5, false));
}

}  // namespace
}  // namespace base
