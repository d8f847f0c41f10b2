// Where the socket goes: the runtime folder when it is usable, else a private fallback folder;
// folders that are not a real, private folder of ours are refused.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "single_instance_folder.hpp"
#include "support/another_user.hpp"
#include "support/temp_folder.hpp"

namespace desktop::single_instance {
namespace {

namespace fs = std::filesystem;
// The identifier names the folder created inside the runtime folder.
constexpr const char* kId = "co.quorvane.tessalune";

// lstat reports a symbolic link's own mode, not its target's. Only the permission bits, sticky and
// set-id bits included, are kept.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// With a usable runtime folder the socket goes to <runtime>/<kId>/instance.sock, the id folder is
// made 0700, and the fallback is never created.
TEST(SingleInstanceFolder, TheRuntimeFolderIsUsedAndMadePrivate) {
  testing::TempFolder temp;
  const auto socket = socket_path(kId, temp.path(), temp.path() / "fallback");
  ASSERT_TRUE(socket.has_value()) << socket.error();
  EXPECT_EQ(*socket, temp.path() / kId / "instance.sock");
  EXPECT_EQ(mode_of(temp.path() / kId), 0700u);
  EXPECT_FALSE(fs::exists(temp.path() / "fallback"));
}

// Three runtime choices fall back: unset, nonexistent, and one whose id folder exists with mode
// 0755. Each time the socket goes into the fallback, which ends with mode 0700. The first pass
// creates it and later passes find it.
TEST(SingleInstanceFolder, TheFallbackServesWhenTheRuntimeFolderIsUnsetOrUnusable) {
  testing::TempFolder temp;
  fs::create_directories(temp.path() / "open" / kId);
  fs::permissions(temp.path() / "open" / kId, fs::perms(0755));  // ours, but others may enter
  const std::optional<fs::path> runtime_dirs[] = {std::nullopt, temp.path() / "missing",
                                                  temp.path() / "open"};
  for (const auto& runtime_dir : runtime_dirs) {
    const auto fallback = temp.path() / "fallback";
    const auto socket = socket_path(kId, runtime_dir, fallback);
    ASSERT_TRUE(socket.has_value()) << socket.error();
    EXPECT_EQ(*socket, fallback / "instance.sock");
    EXPECT_EQ(mode_of(fallback), 0700u);
  }
}

// A 100-character folder name plus the id and "instance.sock" no longer fits the fixed-size
// sun_path of a Unix socket address, so the fallback is used.
TEST(SingleInstanceFolder, APathTooLongForASocketIsNotUsed) {
  testing::TempFolder temp;
  const auto deep = temp.path() / std::string(100, 'd');
  const auto socket = socket_path(kId, deep, temp.path() / "fallback");
  ASSERT_TRUE(socket.has_value()) << socket.error();
  EXPECT_EQ(*socket, temp.path() / "fallback" / "instance.sock");
}

// `make` builds the unsafe entry at `folder`, using `temp` for helpers such as a link target.
// `needs_root` marks cases that must change ownership.
struct UnsafeFolder {
  const char* name;
  std::function<void(const fs::path& folder, const fs::path& temp)> make;
  bool needs_root;
};

// Each unsafe fallback must be refused by ensure_private_folder and by socket_path, and it must be
// left exactly as found.
TEST(SingleInstanceFolder, UnsafeFallbackFoldersAreRefused) {
  const UnsafeFolder cases[] = {
      {"group and others may enter",
       [](const fs::path& f, const fs::path&) {
         ::mkdir(f.c_str(), 0755);
         ::chmod(f.c_str(), 0755);
       },
       false},
      {"others may write",
       [](const fs::path& f, const fs::path&) {
         ::mkdir(f.c_str(), 0700);
         ::chmod(f.c_str(), 0703);
       },
       false},
      {"sticky",
       [](const fs::path& f, const fs::path&) {
         ::mkdir(f.c_str(), 0700);
         ::chmod(f.c_str(), 01700);
       },
       false},
      {"a symbolic link to a private folder",
       [](const fs::path& f, const fs::path& t) {
         ::mkdir((t / "real").c_str(), 0700);
         // The target is itself private, so this case is refused for being a link, not for its
         // target's mode.
         fs::create_directory_symlink(t / "real", f);
       },
       false},
      {"a file", [](const fs::path& f, const fs::path&) { ::close(::creat(f.c_str(), 0700)); },
       false},
      {"another user's",
       [](const fs::path& f, const fs::path&) {
         ::mkdir(f.c_str(), 0700);
         // chown to 65534 works only where the process may give files away. This case is skipped
         // elsewhere.
         ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const auto& unsafe : cases) {
    // Only a root whose namespace maps another user can give a folder away.
    if (unsafe.needs_root && !testing::cannot_become_nobody().empty()) continue;
    testing::TempFolder temp;
    const auto folder = temp.path() / "fallback";
    unsafe.make(folder, temp.path());
    // symlink_status rather than status, so a link is compared as the link, not as its target.
    const auto before = fs::symlink_status(folder);
    EXPECT_FALSE(ensure_private_folder(folder).has_value()) << unsafe.name;
    EXPECT_FALSE(socket_path(kId, std::nullopt, folder).has_value()) << unsafe.name;
    // Refused as found: nothing was repaired or replaced.
    EXPECT_EQ(fs::symlink_status(folder).type(), before.type()) << unsafe.name;
    EXPECT_EQ(fs::symlink_status(folder).permissions(), before.permissions()) << unsafe.name;
  }
}

}  // namespace
}  // namespace desktop::single_instance
