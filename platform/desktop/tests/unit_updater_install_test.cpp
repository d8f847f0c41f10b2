// The updater's install of a Linux bundle: a fake bundle in a temporary folder replaced by an
// archive made here; hostile archives and foreign folders refused with the bundle untouched; the
// two-rename fallback of the swap and its rollback.

#include <archive.h>
#include <archive_entry.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/updater_install.hpp"
#include "support/another_user.hpp"
#include "updater_swap.hpp"

namespace desktop::updater {
namespace {

namespace fs = std::filesystem;

// The identity that the installed bundle and every good archive write in bundle-identity. The
// ForeignTree cases change one side so that the two differ.
constexpr const char* kIdentity = "co.example.app";

// One archive member as tar_gz writes it. type is a libarchive AE_IF* file type, and a nonempty
// hardlink turns the entry into a hard link to that name with no data of its own.
struct Entry {
  std::string name;
  unsigned type = AE_IFREG;
  std::string content;  // a file's bytes, or a link's target
  unsigned mode = 0644;
  std::string hardlink = {};
};

// A tar.gz of `entries`, in memory.
std::vector<std::uint8_t> tar_gz(const std::vector<Entry>& entries) {
  // The whole compressed archive must fit this 1 MiB buffer. libarchive stores the count of bytes
  // it wrote in used, and the buffer is cut to that count at the end.
  std::vector<std::uint8_t> out(1 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    // Only link entries use content as their target, and only regular files use it as data.
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
    // Size and data go only with regular files that are not hard links, because a hard-link header
    // carries no body.
    if (e.type == AE_IFREG && e.hardlink.empty())
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && e.hardlink.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// The contents of a good bundle of version `version`.
std::vector<Entry> good_tree(const std::string& version) {
  // current is a link to a sibling, and up leads from usr/lib to ../share/app; both stay inside
  // the bundle. The tests read through them after install, and the hostile cases build on up.
  return {{"./", AE_IFDIR, "", 0755},
          {"./bundle-identity", AE_IFREG, std::string(kIdentity) + "\n"},
          {"./bundle-version", AE_IFREG, version + "\n"},
          {"./usr/", AE_IFDIR, "", 0755},
          {"./usr/bin/", AE_IFDIR, "", 0755},
          {"./usr/bin/app", AE_IFREG, "program " + version, 0755},
          {"./usr/share/app/", AE_IFDIR, "", 0755},
          {"./usr/share/app/index.html", AE_IFREG, "page " + version},
          {"./usr/share/app/current", AE_IFLNK, "index.html"},
          {"./usr/lib/", AE_IFDIR, "", 0755},
          {"./usr/lib/up", AE_IFLNK, "../share/app"}};
}

// A version check that takes whatever the staged bundle records.
std::expected<void, std::string> any_version(std::string_view) { return {}; }

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates any missing parent folders, and sets the mode after writing so the file gets exactly
// perms whatever the umask is.
void write(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// Every entry below `root` with its kind and content, for "untouched" comparisons.
std::map<std::string, std::string> listing(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const auto name = item.path().lexically_relative(root).string();
    if (item.is_symlink())
      out[name] = "-> " + fs::read_symlink(item.path()).string();
    else if (item.is_regular_file())
      out[name] = read(item.path());
    else
      out[name] = "<dir>";
  }
  return out;
}

class BundleInstall : public ::testing::Test {
 protected:
  // The old bundle is version 1.0 with no bundle-version file. It holds only-in-old, which an
  // install that merged trees instead of replacing them would leave behind.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tessalune-install-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // canonical gives a root whose path has no symlinked components.
    root_ = fs::canonical(pattern);
    // mkdtemp creates the folder with mode 0700; 0755 lets a process running as another user reach
    // the bundle below it.
    fs::permissions(root_, fs::perms(0755));
    parent_ = root_ / "apps";
    bundle_ = parent_ / "My App";
    write(bundle_ / "bundle-identity", std::string(kIdentity) + "\n");
    write(bundle_ / "usr/bin/app", "program 1.0", fs::perms(0755));
    write(bundle_ / "usr/share/app/index.html", "page 1.0");
    write(bundle_ / "usr/share/app/only-in-old", "gone after the update");
    fs::permissions(parent_, fs::perms(0755));
  }
  // parent_ is made writable again first, because a test may leave it at 0555 and remove_all could
  // not delete its entries then. Errors are ignored so that cleanup always goes on.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(parent_, fs::perms(0755), ignored);
    fs::remove_all(root_, ignored);
  }
  // The executable sits two levels below the bundle root. The ForeignTree cases that move it show
  // that install finds the bundle from this path.
  BundleTarget target() const { return {bundle_ / "usr/bin/app", kIdentity}; }
  // The names beside the bundle: only the bundle itself once an install is over.
  std::vector<std::string> beside() const {
    std::vector<std::string> out;
    for (const auto& item : fs::directory_iterator(parent_))
      out.push_back(item.path().filename().string());
    return out;
  }

  fs::path root_;
  fs::path parent_;
  fs::path bundle_;
};

// The helper's 06755 mode must come out as 0755. only-in-old must be gone, and nothing else may be
// left next to the bundle.
TEST_F(BundleInstall, ReplacesTheBundleWholeAndLeavesNothingBeside) {
  auto tree = good_tree("2.0");
  tree.push_back({"./usr/bin/helper", AE_IFREG, "helper", 06755});
  auto done = install(tar_gz(tree), target(), any_version);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read(bundle_ / "usr/bin/app"), "program 2.0");
  EXPECT_EQ(read(bundle_ / "usr/share/app/index.html"), "page 2.0");
  EXPECT_EQ(read(bundle_ / "usr/share/app/current"), "page 2.0");
  EXPECT_EQ(read(bundle_ / "usr/lib/up/index.html"), "page 2.0");
  EXPECT_FALSE(fs::exists(bundle_ / "usr/share/app/only-in-old"));
  // No set-id bits come out of an archive.
  EXPECT_EQ(fs::status(bundle_ / "usr/bin/helper").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(bundle_).permissions(), fs::perms(0755));
  EXPECT_EQ(beside(), std::vector<std::string>{"My App"});
}

// One bad entry added to an otherwise good tree. refusal is a piece of text the error must
// contain.
struct Hostile {
  const char* name;
  Entry entry;
  const char* refusal;  // part of the error
};
void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

class HostileArchive : public BundleInstall, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileArchive, IsRefusedWithTheBundleUntouched) {
  auto entry = GetParam().entry;
  const auto outside = root_ / "evil";
  // "<outside>" is 9 characters long and is replaced by the absolute path of root_/evil, which
  // cannot be known when the parameter list is built.
  for (auto* text : {&entry.name, &entry.content, &entry.hardlink})
    if (auto at = text->find("<outside>"); at != std::string::npos)
      text->replace(at, 9, outside.string());
  auto tree = good_tree("2.0");
  tree.push_back(entry);
  const auto before = listing(bundle_);
  auto done = install(tar_gz(tree), target(), any_version);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find(GetParam().refusal), std::string::npos) << done.error();
  EXPECT_EQ(listing(bundle_), before);
  EXPECT_EQ(beside(), std::vector<std::string>{"My App"});
  // symlink_status is used so that a dangling link named evil also counts as something created.
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(parent_ / "evil")));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, HostileArchive,
    ::testing::Values(
        Hostile{"DotDot", {"../evil", AE_IFREG, "x"}, "climbs out"},
        Hostile{"DotDotInside", {"./usr/../../evil", AE_IFREG, "x"}, "climbs out"},
        Hostile{"Absolute", {"<outside>", AE_IFREG, "x"}, "absolute name"},
        Hostile{"AbsoluteLink", {"./usr/evil", AE_IFLNK, "<outside>"}, "usr/evil points outside"},
        Hostile{"EscapingLink", {"./usr/evil", AE_IFLNK, "../../evil"}, "usr/evil points outside"},
        Hostile{"LinkClimbingAfterALink",
                {"./usr/lib/evil", AE_IFLNK, "up/../../../evil"},
                "usr/lib/evil points outside"},
        Hostile{"CharacterDevice", {"./usr/null", AE_IFCHR, "", 0666}, "special file"},
        Hostile{"Fifo", {"./usr/pipe", AE_IFIFO, "", 0666}, "special file"},
        Hostile{"HardLinkOut", {"./usr/evil", AE_IFREG, "", 0644, "<outside>"}, "hard link"},
        Hostile{"HardLinkIn", {"./usr/copy", AE_IFREG, "", 0644, "./usr/bin/app"}, "hard link"},
        Hostile{"WriteThroughALink", {"./usr/lib/up/evil", AE_IFREG, "x"}, "usr/lib/up/evil"}),
    [](const auto& info) { return std::string(info.param.name); });

// change edits the installed bundle, the target or the archive tree before install runs. Every
// case must fail with nothing under root_ changed.
struct Foreign {
  const char* name;
  std::function<void(const fs::path& bundle, BundleTarget& target, std::vector<Entry>& tree)>
      change;
};
void PrintTo(const Foreign& c, std::ostream* os) { *os << c.name; }

class ForeignTree : public BundleInstall, public ::testing::WithParamInterface<Foreign> {};

TEST_P(ForeignTree, IsRefusedWithTheBundleUntouched) {
  auto t = target();
  auto tree = good_tree("2.0");
  GetParam().change(bundle_, t, tree);
  // The listing covers root_ and not just the bundle, so a staging folder left next to the bundle
  // would also fail the test.
  const auto before = listing(root_);
  auto done = install(tar_gz(tree), t, any_version);
  ASSERT_FALSE(done);
  EXPECT_EQ(listing(root_), before) << done.error();
}

// Removes every entry whose name matches exactly, so names must be written as the tree writes
// them, with the leading "./".
void drop(std::vector<Entry>& tree, const std::string& name) {
  std::erase_if(tree, [&](const Entry& e) { return e.name == name; });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignTree,
    ::testing::Values(
        Foreign{"BundleWithoutIdentity",
                [](const fs::path& b, BundleTarget&, auto&) { fs::remove(b / "bundle-identity"); }},
        Foreign{"BundleOfAnotherApp",
                [](const fs::path&, BundleTarget& t, auto&) { t.identity = "co.example.other"; }},
        Foreign{"ExecutableNotInABundle",
                [](const fs::path& b, BundleTarget& t, auto&) { t.executable = b / "usr/app"; }},
        Foreign{"ExecutableTooShallow",
                [](const fs::path&, BundleTarget& t, auto&) { t.executable = "/app"; }},
        Foreign{"UpdateWithoutIdentity", [](const fs::path&, BundleTarget&,
                                            auto& tree) { drop(tree, "./bundle-identity"); }},
        Foreign{"UpdateOfAnotherApp",
                [](const fs::path&, BundleTarget&, auto& tree) {
                  drop(tree, "./bundle-identity");
                  tree.push_back({"./bundle-identity", AE_IFREG, "co.example.other\n"});
                }},
        Foreign{"UpdateWithoutExecutable",
                [](const fs::path&, BundleTarget&, auto& tree) { drop(tree, "./usr/bin/app"); }},
        Foreign{"UpdateExecutableNotExecutable",
                [](const fs::path&, BundleTarget&, auto& tree) {
                  drop(tree, "./usr/bin/app");
                  tree.push_back({"./usr/bin/app", AE_IFREG, "program", 0644});
                }},
        Foreign{"EmptyArchive", [](const fs::path&, BundleTarget&, auto& tree) { tree.clear(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// What the staged bundle records as its version, and what the check says of it: a bundle
// without a recorded version, or one the check refuses, never replaces the running one.
struct Recorded {
  const char* name;
  std::optional<Entry> file;           // the bundle-version entry, or none
  std::optional<std::string> refusal;  // part of the error; none: installed
};
void PrintTo(const Recorded& c, std::ostream* os) { *os << c.name; }

class RecordedVersion : public BundleInstall, public ::testing::WithParamInterface<Recorded> {};

// The check records every string it is shown. In the accepted cases seen must be exactly {"2.0"},
// so the check runs once, and the "2.0\n" file reaches it without its line end.
TEST_P(RecordedVersion, IsCheckedBeforeTheSwap) {
  auto tree = good_tree("2.0");
  drop(tree, "./bundle-version");
  if (GetParam().file) tree.push_back(*GetParam().file);
  std::vector<std::string> seen;
  auto only_2_0 = [&seen](std::string_view recorded) -> std::expected<void, std::string> {
    seen.emplace_back(recorded);
    if (recorded != "2.0") return std::unexpected(std::string("not the offered version"));
    return {};
  };
  const auto before = listing(root_);
  auto done = install(tar_gz(tree), target(), only_2_0);
  if (!GetParam().refusal) {
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read(bundle_ / "usr/bin/app"), "program 2.0");
    EXPECT_EQ(seen, std::vector<std::string>{"2.0"});
    return;
  }
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find(*GetParam().refusal), std::string::npos) << done.error();
  EXPECT_EQ(listing(root_), before);
}

// A link, a folder and an oversized file all count as recording no version. Only a readable
// version that the check turns down gives the "is refused" error.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordedVersion,
    ::testing::Values(
        Recorded{"TheOfferedOne", Entry{"./bundle-version", AE_IFREG, "2.0\n"}, std::nullopt},
        Recorded{"WithoutLineEnd", Entry{"./bundle-version", AE_IFREG, "2.0"}, std::nullopt},
        Recorded{"Missing", std::nullopt, "records no version"},
        Recorded{"AnOlderOne", Entry{"./bundle-version", AE_IFREG, "1.0\n"},
                 "version is refused: not the offered"},
        Recorded{"ALink", Entry{"./bundle-version", AE_IFLNK, "usr/share/app/index.html"},
                 "records no version"},
        Recorded{"AFolder", Entry{"./bundle-version/", AE_IFDIR, "", 0755}, "records no version"},
        Recorded{"Oversized", Entry{"./bundle-version", AE_IFREG, "2.0\n" + std::string(8192, ' ')},
                 "records no version"}),
    [](const auto& info) { return std::string(info.param.name); });

// Modes as the archive gives them; once unpacked nothing is writable by group or others, so
// another local user cannot change the program. Root ignores permission bits: the mode is read.
TEST_F(BundleInstall, NothingUnpackedIsWritableByGroupOrOthers) {
  auto tree = good_tree("2.0");
  // Every entry that is not a link becomes writable by group and others: folders get 0777 and
  // files get mode | 0666. usr/bin/app's 0755 thus becomes 0777 and must come out as 0777 & ~022 =
  // 0755.
  for (auto& entry : tree)
    if (entry.type != AE_IFLNK) entry.mode = entry.type == AE_IFDIR ? 0777 : (entry.mode | 0666);
  tree.push_back({"./usr/open/", AE_IFDIR, "", 01777});
  tree.push_back({"./usr/open/shared", AE_IFREG, "x", 0666});
  tree.push_back({"./usr/open/group", AE_IFREG, "x", 0775});
  tree.push_back({"./usr/implied/below/file", AE_IFREG, "x", 0620});  // folders not in the archive
  auto done = install(tar_gz(tree), target(), any_version);
  ASSERT_TRUE(done) << done.error();
  for (const auto& item : fs::recursive_directory_iterator(bundle_)) {
    // Links are skipped, since a symlink's own mode bits mean nothing on Linux.
    if (item.is_symlink()) continue;
    struct stat info {};
    ASSERT_EQ(::lstat(item.path().c_str(), &info), 0) << item.path();
    // 022 masks the group-write and other-write bits. The sticky 01777 folder and the implied
    // folders are checked too.
    EXPECT_EQ(info.st_mode & 022, 0u)
        << item.path() << " has mode " << std::oct << (info.st_mode & 07777);
  }
  EXPECT_TRUE(fs::is_regular_file(bundle_ / "usr/implied/below/file"));
  EXPECT_EQ(fs::status(bundle_ / "usr/open/group").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(bundle_ / "usr/bin/app").permissions(), fs::perms(0755));
}

// The bytes are not gzip at all. The unchanged listing of root_ shows that no staging folder was
// left behind either.
TEST_F(BundleInstall, GarbageBytesAreRefused) {
  const std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'g', 'z'};
  const auto before = listing(root_);
  EXPECT_FALSE(install(garbage, target(), any_version));
  EXPECT_EQ(listing(root_), before);
}

// A folder the user cannot write: an error, nothing changed. Root ignores permission bits, so
// that case runs as the unprivileged user "nobody" in a child process.
TEST_F(BundleInstall, AFolderWeCannotWriteIsAnError) {
  const auto archive = tar_gz(good_tree("2.0"));
  const auto before = listing(root_);
  if (::geteuid() != 0) {
    // parent_ at 0555 stops anything being created next to the bundle, so install has nowhere to
    // stage the update.
    fs::permissions(parent_, fs::perms(0555));
    EXPECT_FALSE(install(archive, target(), any_version));
  } else {
    // cannot_become_nobody gives a reason text, which is empty when switching user is possible;
    // otherwise the test is skipped.
    if (const auto why = testing::cannot_become_nobody(); !why.empty()) GTEST_SKIP() << why;
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // Groups go first, then the group id, then the user id, because after setuid the process can
      // no longer change its groups. The child uses _exit so that test and at-exit handlers in its
      // copy of the process never run.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      auto done = install(archive, target(), any_version);
      ::_exit(done ? 0 : (done.error().find("Permission denied") != std::string::npos ? 1 : 2));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
  EXPECT_EQ(listing(root_), before);
}

// In renames mode the staging folder takes the bundle's name, the old bundle moves elsewhere and
// its new path comes back, and the staging name no longer exists.
TEST_F(BundleInstall, TwoRenamesSwapWhereTheExchangeIsMissing) {
  const auto staging = parent_ / "staged";
  write(staging / "new-file", "new");
  auto old = swap_folders(staging, bundle_, SwapMode::renames);
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(read(bundle_ / "new-file"), "new");
  EXPECT_EQ(read(*old / "usr/bin/app"), "program 1.0");
  EXPECT_FALSE(fs::exists(staging));
}

// The staging folder does not exist, so its rename fails. An unchanged root_ listing shows that
// the bundle is back under its own name.
TEST_F(BundleInstall, TwoRenamesPutTheBundleBackWhenTheSecondFails) {
  const auto before = listing(root_);
  EXPECT_FALSE(swap_folders(parent_ / "missing", bundle_, SwapMode::renames));
  EXPECT_EQ(listing(root_), before);
}

// The default exchange keeps both names and swaps their contents, so the path returned for the old
// bundle is staging itself, which now holds 1.0.
TEST_F(BundleInstall, TheExchangeSwapsBothWays) {
  const auto staging = parent_ / "staged";
  write(staging / "new-file", "new");
  auto old = swap_folders(staging, bundle_);
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(*old, staging);
  EXPECT_EQ(read(bundle_ / "new-file"), "new");
  EXPECT_EQ(read(staging / "usr/bin/app"), "program 1.0");
}

}  // namespace
}  // namespace desktop::updater
