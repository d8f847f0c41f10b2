// Writing a saved file over the chosen one: every failing step leaves the old file whole, a
// process killed at any file event in the folder leaves the old or the new bytes, the replaced
// file keeps its permission bits, owner and group, links are kept, a rewrite lands only on the
// file just written, and nothing that is not a regular file is written or waited on.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/unique_fd.hpp"
#include "server/saved_file.hpp"
#include "support/faulty_file_system.hpp"
#include "support/store_folder.hpp"

namespace shell::server {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileSystem;
using testing::Step;

struct stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

class SavedFileTest : public ::testing::Test {
 protected:
  fs::path target() const { return folder_.path() / "cuff.tessalune"; }
  std::expected<SavedFile, std::string> save(const fs::path& chosen, std::string_view text) {
    return write_chosen(faulty_, chosen, testing::bytes_of(text));
  }

  testing::TempFolder folder_;
  FaultyFileSystem faulty_;
};

// A failure at any step before the rename leaves the old file whole and no temporary file; a
// folder refusing new files leaves it to be written in place.
TEST_F(SavedFileTest, AFailureAtEachStepLeavesTheOldFileWhole) {
  const auto io = std::make_error_code(std::errc::io_error);
  const auto full = std::make_error_code(std::errc::no_space_on_device);
  const auto denied = std::make_error_code(std::errc::permission_denied);
  struct Case {
    Step step;
    std::error_code error;
    bool saved;
    const char* content;  // what the name holds afterwards
  };
  const Case cases[] = {
      {Step::open_folder, io, false, "old"},
      {Step::look, io, false, "old"},
      {Step::open_existing, io, false, "old"},
      {Step::create, io, false, "old"},
      {Step::file_facts, io, false, "old"},
      {Step::set_mode, io, false, "old"},
      {Step::write, full, false, "old"},
      {Step::write, io, false, "old"},
      {Step::sync, io, false, "old"},
      {Step::rename, io, false, "old"},
      // After the rename: the new bytes are in place, but "saved" would not hold a power cut.
      {Step::sync_folder, io, false, "new"},
      // No new file may be made in the folder: the file is written in place.
      {Step::create, denied, true, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(
        fmt::format("step {} failing with {}", static_cast<int>(c.step), c.error.message()));
    faulty_.heal();
    testing::write_bytes(target(), "old");
    faulty_.fail(c.step, c.error);
    const auto saved = save(target(), "new");
    EXPECT_EQ(saved.has_value(), c.saved);
    if (!saved) {
      EXPECT_EQ(saved.error(), c.error.message());
    }
    EXPECT_EQ(testing::read_text(target()), c.content);
    EXPECT_EQ(testing::names_in(folder_.path()), std::set<std::string>{"cuff.tessalune"});
  }
}

TEST_F(SavedFileTest, ATemporaryFileThatCannotBeRemovedIsNamedInTheReason) {
  testing::write_bytes(target(), "old");
  faulty_.fail(Step::write, std::make_error_code(std::errc::no_space_on_device));
  faulty_.fail(Step::remove, std::make_error_code(std::errc::permission_denied));
  const auto saved = save(target(), "new");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "No space left on device, and a temporary file beside it could not be removed: "
            "Permission denied");
  EXPECT_EQ(testing::read_text(target()), "old");
}

TEST_F(SavedFileTest, ANewFileIsMadeWholeUnderItsName) {
  const auto saved = save(target(), "new");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(testing::read_text(target()), "new");
  EXPECT_EQ(testing::names_in(folder_.path()), std::set<std::string>{"cuff.tessalune"});
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(stat_of(target()).st_mode & 07777, 0666u & ~mask);
  EXPECT_EQ(saved->facts.inode, stat_of(target()).st_ino);
}

TEST_F(SavedFileTest, TheReplacedFileKeepsItsPermissionBits) {
  for (const mode_t mode : {0600u, 0640u, 0644u, 0755u, 0604u, 0660u}) {
    SCOPED_TRACE(fmt::format("{:o}", mode));
    testing::write_bytes(target(), "old");
    ASSERT_EQ(::chmod(target().c_str(), mode), 0);
    const ino_t before = stat_of(target()).st_ino;
    ASSERT_TRUE(save(target(), "new"));
    EXPECT_EQ(testing::read_text(target()), "new");
    EXPECT_EQ(stat_of(target()).st_mode & 07777, mode);
    EXPECT_NE(stat_of(target()).st_ino, before) << "replaced, not written in place";
  }
}

TEST_F(SavedFileTest, LinksStayAndTheirFileIsReplaced) {
  const fs::path elsewhere = folder_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path real = elsewhere / "real.tessalune";
  testing::write_bytes(real, "old");

  // A symbolic link, relative: its file is replaced beside itself, the link stays a link.
  const fs::path link = folder_.path() / "link.tessalune";
  fs::create_symlink("elsewhere/real.tessalune", link);
  ASSERT_TRUE(save(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "elsewhere/real.tessalune");
  EXPECT_EQ(testing::read_text(real), "new");
  EXPECT_EQ(testing::names_in(elsewhere), std::set<std::string>{"real.tessalune"});

  // A link to nothing: refused, nothing made.
  const fs::path dangling = folder_.path() / "dangling.tessalune";
  fs::create_symlink("missing.tessalune", dangling);
  EXPECT_EQ(save(dangling, "new").error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(folder_.path() / "missing.tessalune"));

  // A file with another name too: written in place, so both names keep showing one file.
  const fs::path twin = folder_.path() / "twin.tessalune";
  fs::create_hard_link(real, twin);
  const ino_t inode = stat_of(real).st_ino;
  ASSERT_TRUE(save(twin, "newer"));
  EXPECT_EQ(stat_of(twin).st_ino, inode);
  EXPECT_EQ(testing::read_text(real), "newer");
  EXPECT_EQ(stat_of(real).st_nlink, 2u);
}

// Nothing that is not a regular file is written or waited on: a FIFO without a reader would hold
// an open for good.
TEST_F(SavedFileTest, WhatIsNotARegularFileIsRefusedAtOnce) {
  const fs::path fifo = folder_.path() / "pipe.tessalune";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = folder_.path() / "folder.tessalune";
  fs::create_directory(folder);
  const fs::path device = folder_.path() / "null.tessalune";
  fs::create_symlink("/dev/null", device);
  for (const fs::path& chosen : {fifo, folder, device, fs::path("/dev/full")}) {
    SCOPED_TRACE(chosen.string());
    const auto saved = save(chosen, "new");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "it is not a regular file");
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(testing::temp_names_in(folder_.path()).size(), 0u);
  EXPECT_EQ(save(folder_.path() / "", "x").error(), "it has no file name");
}

// The rewrite reaches the file the save wrote through its held folder, or nothing.
TEST_F(SavedFileTest, TheRewriteLandsOnlyOnTheFileJustSaved) {
  const fs::path other = folder_.path() / "other";
  fs::create_directories(other);
  testing::write_bytes(other / "cuff.tessalune", "other");
  const fs::path designs = folder_.path() / "designs";
  fs::create_directories(designs);
  const fs::path file = designs / "cuff.tessalune";
  struct Case {
    const char* name;
    std::function<void()> swap;
    const char* refusal;  // nullptr: written
    fs::path written;     // where the rewrite's bytes are then
  };
  const std::vector<Case> cases{
      {"unchanged", [] {}, nullptr, file},
      {"a link to another file",
       [&] {
         fs::remove(file);
         fs::create_symlink(other / "cuff.tessalune", file);
       },
       "it is no longer the file just saved",
       {}},
      {"a FIFO",
       [&] {
         fs::remove(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       "it is no longer the file just saved",
       {}},
      {"another file renamed over it",
       [&] {
         testing::write_bytes(designs / "x", "x");
         fs::rename(designs / "x", file);
       },
       "it is no longer the file just saved",
       {}},
      {"gone", [&] { fs::remove(file); }, "it is no longer the file just saved", {}},
      // The folder moved away and a link to another folder put in its place: the rewrite follows
      // the file it wrote, into the folder that moved.
      {"its folder swapped for a link",
       [&] {
         fs::rename(designs, folder_.path() / "moved");
         fs::create_directory_symlink(other, designs);
       },
       nullptr, folder_.path() / "moved" / "cuff.tessalune"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (fs::is_symlink(designs)) fs::remove(designs);
    fs::remove_all(folder_.path() / "moved");
    fs::create_directories(designs);
    fs::remove(file);
    auto saved = save(file, "saved");
    ASSERT_TRUE(saved) << saved.error();
    c.swap();
    const auto again = write_again(*saved, testing::bytes_of("again"));
    if (c.refusal) {
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error(), c.refusal);
    } else {
      ASSERT_TRUE(again) << again.error();
      EXPECT_EQ(testing::read_text(c.written), "again");
    }
    EXPECT_EQ(testing::read_text(other / "cuff.tessalune"), "other");
    EXPECT_EQ(testing::names_in(other), std::set<std::string>{"cuff.tessalune"});
  }
}

// As a user who may write the file but not add one beside it, or whose new file could not take
// the file's group: written in place, keeping what it was; a file made read-only is not written.
// Run as nobody when this is root.
TEST_F(SavedFileTest, WhereNoNewFileCanTakeItsPlaceTheFileIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files for another user";
  constexpr uid_t kNobody = 65534;
  const fs::path locked = folder_.path() / "locked";  // root's folder, nobody's writable file
  const fs::path shared = folder_.path() / "shared";  // nobody's folder, a file of root's group
  fs::create_directories(locked);
  fs::create_directories(shared);
  fs::permissions(folder_.path(), fs::perms(0755));
  fs::permissions(locked, fs::perms(0755));
  ASSERT_EQ(::chown(shared.c_str(), kNobody, kNobody), 0);
  struct Case {
    fs::path file;
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char* outcome;
  };
  const Case cases[] = {{locked / "a.tessalune", 0, 0, 0666, "saved"},
                        {shared / "b.tessalune", kNobody, 0, 0640, "saved"},
                        {shared / "c.tessalune", kNobody, kNobody, 0444, "Permission denied"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    testing::write_bytes(c.file, "old and longer");
    ASSERT_EQ(::chown(c.file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(c.file.c_str(), c.mode), 0);
    const ino_t inode = stat_of(c.file).st_ino;
    const auto outcome = testing::run_unprivileged([&] {
      auto saved = write_chosen(posix_file_system(), c.file, testing::bytes_of("new"));
      return saved ? std::string("saved") : saved.error();
    });
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, c.outcome);
    EXPECT_EQ(testing::read_text(c.file), *outcome == "saved" ? "new" : "old and longer");
    const struct stat after = stat_of(c.file);
    EXPECT_EQ(after.st_ino, inode);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.group);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_TRUE(testing::temp_names_in(c.file.parent_path()).empty());
  }
}

// Root replacing another user's file gives the new file that user and group.
TEST_F(SavedFileTest, TheReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  testing::write_bytes(target(), "old");
  ASSERT_EQ(::chown(target().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(target().c_str(), 0640), 0);
  const ino_t inode = stat_of(target()).st_ino;
  ASSERT_TRUE(save(target(), "new"));
  const struct stat after = stat_of(target());
  EXPECT_NE(after.st_ino, inode);
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_gid, 65534u);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// The next event of the watch on the folder; false when none came (the writer ended first).
bool next_event(int watch, int writer_done) {
  pollfd fds[2] = {{watch, POLLIN, 0}, {writer_done, POLLIN, 0}};
  // A hang guard, not a speed limit.
  if (::poll(fds, 2, 120'000) <= 0) return false;
  if (!(fds[0].revents & POLLIN)) return false;
  alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
  return ::read(watch, buffer, sizeof buffer) > 0;
}

// A process saving a 1.5 MB project, then writing it once more, killed at its n-th file event in
// the folder, for every n until it finishes first: the name holds the old, the saved or the
// rewritten bytes, whole, never anything else.
TEST_F(SavedFileTest, AProcessKilledAtAnyFileEventLeavesOldOrNewBytes) {
  constexpr std::size_t kSize = 1'500'000;
  const std::string old_bytes(kSize, 'o'), saved_bytes(kSize, 's'), again_bytes(kSize - 7, 'a');
  const std::set<std::string> allowed{old_bytes, saved_bytes, again_bytes};
  bool finished = false;
  for (int kill_at = 1; !finished && kill_at < 200; ++kill_at) {
    SCOPED_TRACE(fmt::format("killed at event {}", kill_at));
    testing::write_bytes(target(), old_bytes);
    base::UniqueFd watch(::inotify_init1(IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(::inotify_add_watch(watch.get(), folder_.path().c_str(), IN_ALL_EVENTS), 0);
    int done[2];
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto saved = write_chosen(posix_file_system(), target(), testing::bytes_of(saved_bytes));
      const bool ok = saved && write_again(*saved, testing::bytes_of(again_bytes));
      ::_exit(ok ? 0 : 1);
    }
    ::close(done[1]);  // the child's copy closes when it ends
    base::UniqueFd writer_done(done[0]);
    for (int seen = 0; seen < kill_at && !finished;) {
      if (next_event(watch.get(), writer_done.get()))
        ++seen;
      else
        finished = true;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      finished = true;
    }
    const std::string left = testing::read_text(target());
    EXPECT_TRUE(allowed.contains(left))
        << left.size() << " bytes of '" << (left.empty() ? ' ' : left.front()) << "'";
    for (const auto& temp : testing::temp_names_in(folder_.path()))
      fs::remove(folder_.path() / temp);
  }
  EXPECT_TRUE(finished) << "the writer never ended";
}

}  // namespace
}  // namespace shell::server
