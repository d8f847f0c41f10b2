// The key-value stores: values as files, listings, deletion, clearing, and every error text.

#include <sys/stat.h>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/store/store.hpp"
#include "support/store_folder.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Keys = std::vector<std::string>;

// The same text is used whether the store name or the key is the empty one.
constexpr std::string_view kEmptyName = "A storage key or store name must not be empty.";

// db() is the folder that holds one folder per store, under a root that the tests start without.
class StoreTest : public ::testing::Test {
 protected:
  fs::path root() const { return folder_.path() / "root"; }
  fs::path db() const { return root() / "db"; }

  testing::TempFolder folder_;
  // Built with only a path. It creates nothing until a write needs a folder.
  Store store_{root()};
};

TEST_F(StoreTest, StoreDirIsTheEncodedNameUnderDbAndCreatesNothing) {
  // The folder name is "k_" plus the store name with capitals and the space written as percent
  // escapes while lower-case letters stay. Working out the path touches nothing on disk.
  EXPECT_EQ(store_.store_dir("My Store").value(), db() / "k_%4Dy%20%53tore");
  EXPECT_EQ(store_.store_dir("").error(), kEmptyName);
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(StoreTest, AValueIsExactlyItsBytesInOneFile) {
  // A missing key is an empty optional, not an error, and looking it up creates no folder.
  EXPECT_EQ(store_.get("s", "k").value(), std::nullopt);
  EXPECT_FALSE(fs::exists(root()));

  // An empty value is a zero-byte file, which still differs from a missing key.
  ASSERT_TRUE(store_.put("s", "k", Bytes{}));
  EXPECT_EQ(store_.get("s", "k").value(), Bytes{});
  EXPECT_EQ(fs::file_size(db() / "k_s" / "k_k"), 0u);

  const Bytes value{0x00, 0x01, 0xFF, '\n'};
  ASSERT_TRUE(store_.put("s", "k", value));
  EXPECT_EQ(store_.get("s", "k").value(), value);
  // The file holds exactly the value, NUL and 0xFF included, with no header or line break added.
  EXPECT_EQ(testing::read_bytes(db() / "k_s" / "k_k"), value);

  ASSERT_TRUE(store_.put("Other", "Key.1", testing::bytes_of("v")));
  // The dot in "Key.1" is escaped along with the capitals.
  EXPECT_EQ(testing::read_text(db() / "k_%4Fther" / "k_%4Bey%2E1"), "v");
  EXPECT_EQ(testing::names_in(db()), (std::set<std::string>{"k_s", "k_%4Fther"}));
}

TEST_F(StoreTest, EmptyAndOverlongNamesAreRefusedBeforeAnyFileIsTouched) {
  const Bytes value{1};
  // Each empty name is refused before any path is used, so the root still does not exist
  // afterwards.
  EXPECT_EQ(store_.get("", "k").error(), kEmptyName);
  EXPECT_EQ(store_.get("s", "").error(), kEmptyName);
  EXPECT_EQ(store_.put("", "k", value).error(), kEmptyName);
  EXPECT_EQ(store_.remove("s", "").error(), kEmptyName);
  EXPECT_EQ(store_.list("").error(), kEmptyName);
  EXPECT_EQ(store_.clear("").error(), kEmptyName);
  EXPECT_FALSE(fs::exists(root()));
  // The store's folder comes first, so a refused key leaves it behind, empty.
  EXPECT_EQ(store_.put("s", "", value).error(), kEmptyName);
  EXPECT_TRUE(fs::is_directory(db() / "k_s"));
  EXPECT_TRUE(testing::names_in(db() / "k_s").empty());

  // A key's file name is "k_" plus its encoding. So 199 plain letters give 201 bytes, one over the
  // limit of 200, while 198 give exactly 200 and are accepted.
  const std::string overlong(199, 'k');
  EXPECT_EQ(store_.put("s", overlong, value).error(),
            "The storage key \"" + overlong +
                "\" is too long to be a file name (201 bytes encoded, at most 200).");
  ASSERT_TRUE(store_.put("s", std::string(198, 'k'), value));
  EXPECT_EQ(store_.list("s").value(), Keys{std::string(198, 'k')});
}

TEST_F(StoreTest, ListingSortsByBytesAndSkipsDotNames) {
  EXPECT_EQ(store_.list("s").value(), Keys{});
  for (const std::string key : {"b", "a", "é", "B", "a b"})
    ASSERT_TRUE(store_.put("s", key, Bytes{}));
  // Names starting with a dot are skipped, whatever they are. A folder with an encoded name still
  // counts as a key, here "sub".
  testing::write_bytes(db() / "k_s" / ".tmp-k_c-7-3", "half");
  testing::write_bytes(db() / "k_s" / ".DS_Store", "");
  fs::create_directory(db() / "k_s" / "k_sub");  // a folder counts as a key too
  // The listing is in byte order: "B" before the lower-case names, "a" before "a b", and the
  // multi-byte "é" last.
  EXPECT_EQ(store_.list("s").value(), (Keys{"B", "a", "a b", "b", "sub", "é"}));
}

// One name that is neither a dot name nor a valid encoded name fails the listing outright instead
// of being skipped.
TEST_F(StoreTest, AStrayEntryFailsTheWholeListing) {
  ASSERT_TRUE(store_.put("s", "a", Bytes{}));
  const fs::path folder = db() / "k_s";
  testing::write_bytes(folder / "notes.txt", "");
  // A name without the "k_" prefix is refused.
  EXPECT_EQ(store_.list("s").error(), R"("notes.txt" is not a storage file name)");
  fs::remove(folder / "notes.txt");
  testing::write_bytes(folder / "k_%zz", "");
  // "%zz" is not a hex escape.
  EXPECT_EQ(store_.list("s").error(), R"("k_%zz" has a bad escape %zz)");
  fs::remove(folder / "k_%zz");
  testing::write_bytes(folder / "k_\xFF", "");
  // Only the not-UTF-8 message names the folder. The name is shown in the quoted form from
  // quoted_text.
  EXPECT_EQ(store_.list("s").error(),
            fmt::format(R"("k_\xFF" in {} is not UTF-8)", folder.string()));
  // Even a dot name must be UTF-8.
  fs::remove(folder / "k_\xFF");
  testing::write_bytes(folder / ".\xFE", "");
  EXPECT_EQ(store_.list("s").error(),
            fmt::format(R"(".\xFE" in {} is not UTF-8)", folder.string()));
}

TEST_F(StoreTest, DeletingAMissingKeyOrClearingAMissingStoreCreatesNothing) {
  // Removing a missing key and clearing a missing store both succeed without making any folder.
  ASSERT_TRUE(store_.remove("s", "k"));
  ASSERT_TRUE(store_.clear("s"));
  EXPECT_FALSE(fs::exists(root()));
  ASSERT_TRUE(store_.put("s", "k", Bytes{1}));
  ASSERT_TRUE(store_.remove("s", "k"));
  // Removing the same key twice succeeds both times.
  ASSERT_TRUE(store_.remove("s", "k"));
  EXPECT_EQ(store_.get("s", "k").value(), std::nullopt);
}

TEST_F(StoreTest, ClearingDeletesEveryKeyAndKeepsTheFolder) {
  for (const std::string key : {"a", "b", "c"}) ASSERT_TRUE(store_.put("s", key, Bytes{1}));
  ASSERT_TRUE(store_.put("t", "a", Bytes{2}));
  // The dot-named file survives the clear, since only names the listing reports are deleted.
  testing::write_bytes(db() / "k_s" / ".tmp-k_a-1-1", "left by a crash");
  ASSERT_TRUE(store_.clear("s"));
  EXPECT_EQ(store_.list("s").value(), Keys{});
  EXPECT_EQ(testing::names_in(db() / "k_s"), std::set<std::string>{".tmp-k_a-1-1"});
  // Clearing one store leaves the other store's keys alone.
  EXPECT_EQ(store_.get("t", "a").value(), Bytes{2});
}

TEST_F(StoreTest, ClearingStopsAtTheFirstKeyItCannotDelete) {
  for (const std::string key : {"a", "c"}) ASSERT_TRUE(store_.put("s", key, Bytes{1}));
  // "a" sorts before the undeletable "b" and is gone, while "c" after it remains. So clear deletes
  // in listing order and stops at the first failure.
  fs::create_directories(db() / "k_s" / "k_b" / "inside");  // cannot be unlinked
  EXPECT_EQ(store_.clear("s").error(),
            fmt::format("deleting {} failed: Is a directory (os error 21)",
                        (db() / "k_s" / "k_b").string()));
  EXPECT_EQ(store_.list("s").value(), (Keys{"b", "c"}));
  // And a listing that fails deletes nothing.
  testing::write_bytes(db() / "k_s" / "stray", "");
  // With a stray name the listing fails first, so "c" survives.
  EXPECT_EQ(store_.clear("s").error(), R"("stray" is not a storage file name)");
  EXPECT_TRUE(fs::exists(db() / "k_s" / "k_c"));
}

TEST_F(StoreTest, AFileWhereAFolderShouldBeIsWordedForEveryOperation) {
  fs::create_directories(db());
  testing::write_bytes(db() / "k_s", "a file where the store's folder should be");
  const fs::path folder = db() / "k_s";
  const fs::path value = folder / "k_k";
  constexpr std::string_view kNotDir = "Not a directory (os error 20)";
  // Each operation names its own verb and the path it tried. put fails while creating the store's
  // folder, and only the prefix of its text is checked.
  EXPECT_EQ(store_.get("s", "k").error(),
            fmt::format("reading {} failed: {}", value.string(), kNotDir));
  EXPECT_EQ(store_.remove("s", "k").error(),
            fmt::format("deleting {} failed: {}", value.string(), kNotDir));
  EXPECT_EQ(store_.list("s").error(),
            fmt::format("listing {} failed: {}", folder.string(), kNotDir));
  const auto put = store_.put("s", "k", Bytes{1});
  ASSERT_FALSE(put);
  EXPECT_TRUE(put.error().starts_with(fmt::format("creating {} failed: ", folder.string())))
      << put.error();
  // A folder where a value should be.
  fs::create_directories(db() / "k_t" / "k_k");
  EXPECT_EQ(store_.get("t", "k").error(),
            fmt::format("reading {} failed: Is a directory (os error 21)",
                        (db() / "k_t" / "k_k").string()));
  // The failed write leaves no temporary file in the store's folder, as the next check shows.
  EXPECT_EQ(store_.put("t", "k", Bytes{1}).error(),
            fmt::format("writing {} failed: Is a directory (os error 21)",
                        (db() / "k_t" / "k_k").string()));
  EXPECT_TRUE(testing::temp_names_in(db() / "k_t").empty());
}

// Permission bits, as a user whom they bind.
TEST_F(StoreTest, PermissionDeniedIsWordedForEveryOperation) {
  ASSERT_TRUE(store_.put("locked", "k", Bytes{1}));
  ASSERT_TRUE(store_.put("readonly", "k", Bytes{1}));
  ASSERT_TRUE(store_.put("secret", "k", Bytes{1}));
  ASSERT_TRUE(store_.put("blind", "k", Bytes{1}));
  ASSERT_TRUE(store_.write_settings({}));
  // With no bits on k_locked, its keys cannot be listed.
  fs::permissions(db() / "k_locked", fs::perms::none);
  // Bits that bind the owner too, for a developer who runs the tests as that owner.
  const fs::perms read_only = fs::perms::owner_read | fs::perms::owner_exec |
                              fs::perms::others_read | fs::perms::others_exec;
  // k_readonly can be read and searched, but no entry can be added to or deleted from it.
  fs::permissions(db() / "k_readonly", read_only);
  // Readable but not searchable: no temporary file can even be looked up in it.
  fs::permissions(db() / "k_blind", fs::perms::owner_read | fs::perms::others_read);
  // The read-only db folder stops any new store folder, here "fresh".
  fs::permissions(db(), read_only);
  // The value file of "secret" cannot be read, though its folder is open.
  fs::permissions(db() / "k_secret" / "k_k", fs::perms::none);
  // The settings file cannot be read either.
  fs::permissions(root() / "settings.json", fs::perms::none);
  fs::create_directory(folder_.path() / "closed");
  // A read-only folder above a root, so that root cannot be created.
  fs::permissions(folder_.path() / "closed", read_only);

  // Turns each result into "ok" or its error text, so all eight outcomes compare as one string.
  const auto report = [](auto result) { return result ? std::string("ok") : result.error(); };
  // The calls run in an unprivileged process, since a privileged user is not bound by these bits.
  // If no such process can be started, the test is skipped.
  const auto outcome = testing::run_unprivileged([&] {
    const Store store(root());
    const Store closed(folder_.path() / "closed" / "root");
    std::string lines;
    for (const auto& line :
         {report(store.get("secret", "k")), report(store.list("locked")),
          report(store.remove("readonly", "k")), report(store.put("readonly", "k2", Bytes{1})),
          report(store.put("blind", "k2", Bytes{1})), report(store.put("fresh", "k", Bytes{1})),
          report(store.read_settings()), report(closed.write_settings({}))})
      lines += line + "\n";
    return lines;
  });
  if (!outcome) GTEST_SKIP() << "no unprivileged process: " << outcome.error();
  constexpr std::string_view kDenied = "Permission denied (os error 13)";
  // put first makes a file in the store's folder, so the read-only and unsearchable folders fail
  // with "no file can be made" before the value's own path is touched.
  EXPECT_EQ(
      *outcome,
      fmt::format("reading {0}/k_secret/k_k failed: {1}\n"
                  "listing {0}/k_locked failed: {1}\n"
                  "deleting {0}/k_readonly/k_k failed: {1}\n"
                  "writing {0}/k_readonly/k_k2 failed: no file can be made in {0}/k_readonly: {1}\n"
                  "writing {0}/k_blind/k_k2 failed: no file can be made in {0}/k_blind: {1}\n"
                  "creating {0}/k_fresh failed: {1}\n"
                  "reading {2}/settings.json failed: {1}\n"
                  "creating {3}/closed/root failed: {1}\n",
                  db().string(), kDenied, root().string(), folder_.path().string()));
  // Nothing of the refused writes is left behind.
  EXPECT_TRUE(testing::temp_names_in(db() / "k_readonly").empty());
}

TEST_F(StoreTest, ConcurrentWritesOfOneKeyLeaveOneWholeValue) {
  // The two values differ in both size and byte, so a mixed or cut-off value can equal neither of
  // them.
  const Bytes first(64 * 1024, 0xAA);
  const Bytes second(96 * 1024, 0x55);
  std::atomic<bool> done = false;
  std::vector<std::thread> writers;
  for (const Bytes* value : {&first, &second}) {
    writers.emplace_back([&, value] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(store_.put("s", "k", *value));
    });
  }
  std::thread reader([&] {
    while (!done) {
      const auto got = store_.get("s", "k");
      ASSERT_TRUE(got);
      // The value is absent until the first put lands.
      if (*got) {
        EXPECT_TRUE(**got == first || **got == second)
            << "a torn value of " << (*got)->size() << " bytes";
      }
      const auto keys = store_.list("s");
      ASSERT_TRUE(keys) << keys.error();
      // The temporary files of puts in flight never show up as keys; the listing holds only "k" or
      // nothing.
      EXPECT_TRUE(keys->empty() || *keys == Keys{"k"});
    }
  });
  for (auto& writer : writers) writer.join();
  done = true;
  reader.join();
  const Bytes last = store_.get("s", "k").value().value();
  EXPECT_TRUE(last == first || last == second);
  // Once every put is done, no temporary file remains.
  EXPECT_TRUE(testing::temp_names_in(db() / "k_s").empty());
}

}  // namespace
}  // namespace shell
