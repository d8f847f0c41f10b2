// POST "/save-file" over a real loopback connection: its checks in order, the body's limits and
// texts, strict base64, the save dialog (through the fake window system) and the write, which
// is on the disk before the answer.
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/percent.hpp"
#include "support/faulty_file_system.hpp"
#include "support/server_fixture.hpp"
#include "support/store_folder.hpp"

namespace {

using server_test::HttpReply;
using server_test::HttpRequest;
using ::testing::StartsWith;

// 2 MiB, 2 × 1024 × 1024 bytes: the largest body the save route takes, used at the limit and one
// byte past it.
constexpr std::size_t kLimit = 2'097'152;

// Reads a file whole in binary. A missing file gives an empty string, since the unopened stream
// yields no bytes.
std::string saved_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The real file system, noting every call that writes or syncs in order ("create", "mode",
// "write", "sync", "rename", "sync_folder"), and able to hold a file's sync until released or to
// fail it.
class RecordingFileSystem final : public shell::FileSystem {
 public:
  // Returns a copy taken under the lock, so the test thread can read it while a server thread is
  // still appending.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // From now on every File::sync blocks inside the save until release_syncs is called.
  void hold_syncs() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // Clears the flag under the lock, then wakes every sync waiting on changed_, which rechecks
  // holding_ and goes on.
  void release_syncs() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  // Every sync reached after this returns the error instead of calling the real sync; a
  // default-constructed error_code means no failure.
  void fail_syncs(std::error_code error) {
    std::lock_guard lock(mutex_);
    sync_error_ = error;
  }
  std::vector<std::filesystem::path> synced_folders() const {
    std::lock_guard lock(mutex_);
    return synced_folders_;
  }
  // Makes each folder sync return this error after its path has been noted.
  void fail_folder_syncs(std::error_code error) {
    std::lock_guard lock(mutex_);
    folder_sync_error_ = error;
  }

  // Each override notes its call, then hands the work to the real POSIX file system. create and
  // open_folder wrap what they return, so calls made later on that file or folder are noted too.
  std::expected<std::unique_ptr<File>, std::error_code> create(
      const std::filesystem::path& path) override {
    note("create");
    return recorded(shell::posix_file_system().create(path));
  }
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    note("rename");
    return shell::posix_file_system().rename(from, to);
  }
  std::error_code sync_folder(const std::filesystem::path& folder) override {
    note("sync_folder");
    return shell::posix_file_system().sync_folder(folder);
  }
  std::error_code remove(const std::filesystem::path& path) override {
    note("remove");
    return shell::posix_file_system().remove(path);
  }
  std::expected<std::unique_ptr<Folder>, std::error_code> open_folder(
      const std::filesystem::path& path) override {
    // open_folder itself is not noted; only what is done through the folder it returns is.
    auto real = shell::posix_file_system().open_folder(path);
    if (!real) return std::unexpected(real.error());
    return std::make_unique<RecordedFolder>(std::move(*real), path, *this);
  }

 private:
  using FileResult = std::expected<std::unique_ptr<File>, std::error_code>;

  // Wraps a real File, noting writes, syncs and attribute changes; facts is passed through without
  // a note.
  class Recorded final : public File {
   public:
    Recorded(std::unique_ptr<File> real, RecordingFileSystem& owner)
        : real_(std::move(real)), owner_(owner) {}
    std::error_code write_all(std::span<const std::uint8_t> bytes) override {
      owner_.note("write");
      return real_->write_all(bytes);
    }
    std::error_code sync() override {
      // The note comes before the wait, so a test polling calls() sees "sync" while the save is
      // still held at it.
      owner_.note("sync");
      std::unique_lock lock(owner_.mutex_);
      // The predicate form returns at once when no hold is set and guards against spurious wakeups
      // and a release that came before the wait.
      owner_.changed_.wait(lock, [&] { return !owner_.holding_; });
      if (owner_.sync_error_) return owner_.sync_error_;
      // The lock is dropped before the real sync, so a slow disk does not block note calls from
      // other threads.
      lock.unlock();
      return real_->sync();
    }
    std::expected<shell::FileFacts, std::error_code> facts() override { return real_->facts(); }
    std::error_code set_owner(uid_t owner, gid_t group) override {
      owner_.note("owner");
      return real_->set_owner(owner, group);
    }
    std::error_code set_mode(mode_t mode) override {
      owner_.note("mode");
      return real_->set_mode(mode);
    }
    std::error_code truncate(std::uint64_t size) override {
      owner_.note("truncate");
      return real_->truncate(size);
    }

   private:
    std::unique_ptr<File> real_;
    RecordingFileSystem& owner_;
  };

  // Wraps a real Folder for calls made by name. Its sync is noted as "sync_folder", the same word
  // the file-system-level call uses, so calls() reads alike whichever route the server takes.
  class RecordedFolder final : public Folder {
   public:
    RecordedFolder(std::unique_ptr<Folder> real, std::filesystem::path path,
                   RecordingFileSystem& owner)
        : real_(std::move(real)), path_(std::move(path)), owner_(owner) {}
    std::expected<shell::FileFacts, std::error_code> facts(const std::string& name) override {
      return real_->facts(name);
    }
    FileResult create_new(const std::string& name, mode_t mode) override {
      owner_.note("create");
      return owner_.recorded(real_->create_new(name, mode));
    }
    FileResult open_existing(const std::string& name) override {
      owner_.note("open_existing");
      return owner_.recorded(real_->open_existing(name));
    }
    std::error_code rename(const std::string& from, const std::string& to) override {
      owner_.note("rename");
      return real_->rename(from, to);
    }
    std::error_code remove(const std::string& name) override {
      owner_.note("remove");
      return real_->remove(name);
    }
    std::error_code sync() override {
      owner_.note("sync_folder");
      {
        std::lock_guard lock(owner_.mutex_);
        // The path is listed before the failure check, so a failed folder sync still shows in
        // synced_folders.
        owner_.synced_folders_.push_back(path_);
        if (owner_.folder_sync_error_) return owner_.folder_sync_error_;
      }
      return real_->sync();
    }

   private:
    std::unique_ptr<Folder> real_;
    std::filesystem::path path_;
    RecordingFileSystem& owner_;
  };

  // A failed result passes through unchanged; a success is wrapped so that its later calls are
  // noted.
  FileResult recorded(FileResult real) {
    if (!real) return real;
    return std::make_unique<Recorded>(std::move(*real), *this);
  }

  // Takes the lock itself, so it must not be called with mutex_ held. It notifies after each note,
  // so waiters on changed_ recheck their predicate.
  void note(std::string call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;  // guards everything below
  // Notified on each note and on release_syncs; syncs wait on it while holding_ is true.
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  bool holding_ = false;
  std::error_code sync_error_;
  std::vector<std::filesystem::path> synced_folders_;
  std::error_code folder_sync_error_;
};

// A save request from the page of `server`, with `body`.
HttpRequest save_post(const server_test::ServerFixture& server, std::string body,
                      std::string content_type = "application/json") {
  // The request passes the origin and token checks: Origin names this server on localhost and
  // comes first in headers, where other tests replace it by position. An empty content_type leaves
  // the header out.
  HttpRequest request;
  request.method = "POST";
  request.target = "/save-file";
  request.headers.emplace_back("Origin", fmt::format("http://localhost:{}", server.port()));
  request.headers.emplace_back("X-Save-Token", server.save_token());
  if (!content_type.empty()) request.headers.emplace_back("Content-Type", content_type);
  request.body = std::move(body);
  return request;
}

class SaveFile : public ::testing::Test {
 protected:
  // By default every save dialog answers saved.bin in the fixture's scratch folder.
  void SetUp() override { choose(target()); }

  std::filesystem::path target() const { return server.scratch() / "saved.bin"; }

  // The dialog answers `path`, or is cancelled.
  void choose(std::optional<std::filesystem::path> path) {
    // Replaces the whole dialog callback; path is captured by value, so it stays valid after this
    // call returns.
    server.windows().answer_save_dialogs(
        [path](const desktop::SaveDialogOptions&) { return path; });
  }

  HttpRequest post(std::string body, std::string content_type = "application/json") const {
    return save_post(server, std::move(body), std::move(content_type));
  }

  HttpReply save(std::string body, std::string content_type = "application/json") const {
    return server.send(post(std::move(body), std::move(content_type)));
  }

  // Counts every save dialog shown since the fixture was made, across all requests of the test.
  std::size_t dialogs() { return server.windows().save_dialogs().size(); }

  // files is declared before server, so it is built first and destroyed last, and it outlives the
  // server that is built with it.
  RecordingFileSystem files;
  server_test::ServerFixture server{"<p>recovery</p>", files};
};

// Checks only that each of the four headers appears once; their values are not compared here.
void expect_save_answer_headers(const HttpReply& reply) {
  for (std::string_view name : {"cross-origin-opener-policy", "cross-origin-embedder-policy",
                                "cross-origin-resource-policy", "cache-control"})
    EXPECT_EQ(reply.count(name), 1u) << name;
}

TEST_F(SaveFile, WritesTheDecodedBytesWhereTheUserChose) {
  const HttpReply reply = save(R"({"filename": "sleeve.k", "data": "AAEC"})");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "");
  expect_save_answer_headers(reply);
  // "AAEC" is base64 for the three bytes 00 01 02; the explicit length 3 keeps the leading NUL.
  EXPECT_EQ(saved_bytes(target()), std::string("\x00\x01\x02", 3));
  ASSERT_EQ(dialogs(), 1u);
  EXPECT_EQ(server.windows().save_dialogs()[0].suggested_name, "sleeve.k");
  // The page learns what happened and under which name: the one chosen, not the one suggested.
  EXPECT_EQ(reply.header("x-save-outcome"), "saved");
  // The name answered is the file name of the chosen path, saved.bin, not the "sleeve.k" the page
  // suggested.
  EXPECT_EQ(reply.header("x-saved-name"), "saved.bin");
}

TEST_F(SaveFile, TheChosenNameTravelsPercentEncoded) {
  choose(server.scratch() / "Ärmel mit Zopf & Rippe.tessalune");
  const HttpReply reply = save(R"({"filename": "a.tessalune", "data": "aGk="})");
  EXPECT_EQ(reply.status, 200u);
  // Spaces become %20, & becomes %26, and the non-ASCII letter travels as its UTF-8 bytes, each
  // percent-encoded.
  EXPECT_EQ(reply.header("x-saved-name"), "%C3%84rmel%20mit%20Zopf%20%26%20Rippe.tessalune");
}

TEST_F(SaveFile, AcceptsTheOtherFormsOfTheBody) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string written;
  };
  // Accepted forms: a two-element array holding filename then data, extra fields of any shape in
  // any order, white space after the object, a charset parameter, a type in mixed case, and a
  // vendor type ending in +json.
  const std::vector<Case> cases{
      {R"(["pass.txt", "aGk="])", "application/json", "hi"},
      {R"({"size": 2, "data": "aGk=", "meta": {"a": [1, {"b": null}]}, "filename": "a.txt"})",
       "application/json", "hi"},
      {"{\"filename\": \"empty\", \"data\": \"\"} \r\n\t", "application/json", ""},
      {R"({"filename": "a", "data": "aGk="})", "application/json; charset=utf-8", "hi"},
      {R"({"filename": "a", "data": "aGk="})", "Application/JSON", "hi"},
      {R"({"filename": "a", "data": "aGk="})", "application/vnd.tessalune+json", "hi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + " as " + c.content_type);
    // Removed before each case, so the case writing "" proves a new empty file was made rather
    // than one left from before.
    std::filesystem::remove(target());
    const HttpReply reply = save(c.body, c.content_type);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(saved_bytes(target()), c.written);
    // saved_bytes also gives "" for a missing file, so existence is checked on its own.
    EXPECT_TRUE(std::filesystem::exists(target()));
  }
}

TEST_F(SaveFile, ACancelledDialogAnswersOkAndWritesNothing) {
  choose(std::nullopt);
  const HttpReply reply = save(R"({"filename": "a.k", "data": "AAEC"})");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.header("x-save-outcome"), "cancelled") << "a cancel must not read as a save";
  EXPECT_EQ(reply.count("x-saved-name"), 0u);
  EXPECT_EQ(dialogs(), 1u);
  // An empty scratch folder also shows that no file made beside the target was left behind.
  EXPECT_TRUE(std::filesystem::is_empty(server.scratch()));
}

TEST_F(SaveFile, AFailedWriteAnswers500) {
  // Three ways for the write to fail: a missing parent folder, /dev/full whose writes fail with no
  // space, and a folder given as the file.
  for (const std::filesystem::path& chosen :
       {server.scratch() / "no-such-folder" / "a.k", std::filesystem::path("/dev/full"),
        server.scratch()}) {
    SCOPED_TRACE(chosen.string());
    choose(chosen);
    const HttpReply reply = save(R"({"filename": "a.k", "data": "AAEC"})");
    EXPECT_EQ(reply.status, 500u);
    EXPECT_EQ(reply.body, "");
    expect_save_answer_headers(reply);
    EXPECT_EQ(reply.header("x-save-outcome"), "failed");
    EXPECT_NE(reply.header("x-save-error"), "") << "the page can say why";
  }
}

TEST_F(SaveFile, AnswersOnlyOnceTheWrittenFileIsOnTheDisk) {
  // Every File::sync now waits, so the save is caught just after its write.
  files.hold_syncs();
  auto pending =
      std::async(std::launch::async, [&] { return save(R"({"filename": "a", "data": "AAEC"})"); });
  // Polls until three calls are noted, the third being the held sync.
  ASSERT_TRUE(server_test::eventually([&] { return files.calls().size() == 3; }));
  EXPECT_EQ(files.calls(), (std::vector<std::string>{"create", "write", "sync"}));
  // No answer after 300 ms while the sync is held shows that the reply waits for the sync.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "answered before the sync ended";
  files.release_syncs();
  const HttpReply reply = pending.get();
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("x-save-outcome"), "saved");
  // Beside, then over the name, whose new file is made durable in its folder.
  EXPECT_EQ(files.calls(),
            (std::vector<std::string>{"create", "write", "sync", "rename", "sync_folder"}));
  // The one folder synced is the parent of saved.bin, the folder the rename went into.
  EXPECT_EQ(files.synced_folders(), std::vector<std::filesystem::path>{target().parent_path()});
}

TEST_F(SaveFile, AFailedFolderSyncAnswersAsAFailedWrite) {
  // Only the folder sync fails; the file's own write and sync succeed, yet the answer still
  // reports failure.
  const auto error = std::make_error_code(std::errc::io_error);
  files.fail_folder_syncs(error);
  const HttpReply reply = save(R"({"filename": "a", "data": "AAEC"})");
  EXPECT_EQ(reply.status, 500u);
  EXPECT_EQ(reply.header("x-save-outcome"), "failed") << "the name may not survive a power cut";
  // x-save-error carries the error's message, percent-encoded.
  EXPECT_EQ(reply.header("x-save-error"), base::percent_encode(error.message()));
}

// A save's ticket writes the file it chose once more, without a dialog; only the latest ticket,
// only once.
TEST_F(SaveFile, ATicketWritesTheFileJustChosenOnceMore) {
  const HttpReply first = save(R"({"filename": "a.tessalune", "data": "aGk="})");
  ASSERT_EQ(first.status, 200u);
  const std::string ticket = first.header("x-save-again");
  // A ticket is 64 characters long.
  ASSERT_EQ(ticket.size(), 64u);
  // Sends a save carrying X-Save-Again; its filename "x" does not decide where the bytes go, as
  // the write to saved.bin below shows.
  auto again = [&](const std::string& with, const std::string& data) {
    HttpRequest request = post(fmt::format(R"({{"filename": "x", "data": "{}"}})", data));
    request.headers.emplace_back("X-Save-Again", with);
    return server.send(request);
  };
  choose(server.scratch() / "elsewhere.k");  // were a dialog shown, it would write here
  const HttpReply written = again(ticket, "Ynll");
  EXPECT_EQ(written.status, 200u);
  EXPECT_EQ(written.header("x-save-outcome"), "saved");
  EXPECT_EQ(written.header("x-saved-name"), "saved.bin");
  EXPECT_EQ(written.count("x-save-again"), 0u) << "a ticket would let it write for good";
  EXPECT_EQ(saved_bytes(target()), "bye");
  EXPECT_EQ(dialogs(), 1u);

  // A spent ticket, an unknown one of 64 zeros, and an empty header each get 410 with the same
  // text.
  for (const std::string& spent : {ticket, std::string(64, '0'), std::string()}) {
    const HttpReply refused = again(spent, "AAEC");
    EXPECT_EQ(refused.status, 410u);
    EXPECT_EQ(refused.body, "The file to write again is not known");
  }
  // A later save's ticket replaces the earlier one.
  const std::string second = save(R"({"filename": "b", "data": "aGk="})").header("x-save-again");
  const std::string third = save(R"({"filename": "c", "data": "aGk="})").header("x-save-again");
  // Two saves in a row give two different tickets.
  EXPECT_NE(second, third);
  EXPECT_EQ(again(second, "AAEC").status, 410u);
  // The third ticket writes elsewhere.k, the file its own save chose, while saved.bin keeps the
  // "bye" from before.
  EXPECT_EQ(again(third, "Ynll").status, 200u);
  EXPECT_EQ(saved_bytes(server.scratch() / "elsewhere.k"), "bye");
  EXPECT_EQ(saved_bytes(target()), "bye") << "only the file of the latest ticket";
}

// The dialog starts in the folder of a file this program saved, when the page names that file;
// any other name leaves the start to the panel.
TEST_F(SaveFile, StartsTheDialogOnlyInTheFolderOfAFileItSaved) {
  const std::filesystem::path cuff = server.scratch() / "files" / "cuff.tessalune";
  std::filesystem::create_directories(cuff.parent_path());
  choose(cuff);
  const HttpReply first = save(R"({"filename": "a.tessalune", "data": "aGk="})");
  ASSERT_EQ(first.status, 200u);
  // x-saved-path is the full chosen path, percent-encoded with "/" left as it is.
  EXPECT_EQ(first.header("x-saved-path"), base::percent_encode(cuff.string(), "/"));
  // This file exists but was written by the test and not the server, so the server does not know
  // it.
  std::ofstream(server.scratch() / "other.tessalune") << "not saved by us";

  struct Case {
    std::string name;
    std::vector<std::string> replaces;  // X-Design-File headers sent
    std::filesystem::path folder;       // where the dialog starts
  };
  const std::string encoded = base::percent_encode(cuff.string(), "/");
  // Only a single X-Design-File naming a file the server saved sets the dialog's starting folder;
  // a spelling with "." names the same file and also counts. An unknown file, a folder, a bad
  // escape or the header sent twice leave the folder empty.
  const std::vector<Case> cases{
      {"none", {}, {}},
      {"the saved file", {encoded}, cuff.parent_path()},
      {"the saved file, spelled otherwise",
       {base::percent_encode((cuff.parent_path() / "." / "cuff.tessalune").string(), "/")},
       cuff.parent_path()},
      {"a file it did not save",
       {base::percent_encode((server.scratch() / "other.tessalune").string(), "/")},
       {}},
      {"a folder of its own choosing",
       {base::percent_encode(cuff.parent_path().string(), "/")},
       {}},
      {"a bad escape", {encoded + "%zz"}, {}},
      {"twice", {encoded, encoded}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = post(R"({"filename": "cuff.tessalune", "data": "aGk="})");
    for (const std::string& value : c.replaces)
      request.headers.emplace_back("X-Design-File", value);
    EXPECT_EQ(server.send(request).status, 200u);
    // The dialogs come back in the order shown, so back() is the one this case opened.
    const auto shown = server.windows().save_dialogs();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().folder, c.folder);
    // The suggested name comes from the body, whatever X-Design-File names.
    EXPECT_EQ(shown.back().suggested_name, "cuff.tessalune");
  }
}

// The design's own file is written without a dialog when this program knows it (it saved, was
// handed or had chosen it); any other file named so brings the dialog as usual.
TEST_F(SaveFile, WritesTheDesignsOwnFileWithoutADialogOnlyWhenItKnowsIt) {
  const std::filesystem::path cuff = server.scratch() / "files" / "cuff.tessalune";
  const std::filesystem::path chosen = server.scratch() / "chosen" / "sock.tessalune";
  const std::filesystem::path stranger = server.scratch() / "other.tessalune";
  for (const auto& file : {cuff, chosen}) std::filesystem::create_directories(file.parent_path());
  choose(cuff);
  ASSERT_EQ(save(R"({"filename": "a.tessalune", "data": "aGk="})").status, 200u);
  // note_chosen makes the server know this file without any save having written it.
  server.context().design_files->note_chosen(chosen);
  std::ofstream(stranger) << "not ours";

  struct Case {
    std::string name;
    std::filesystem::path file;  // named as the design's file, with X-Save-Direct
    bool direct;                 // sent with X-Save-Direct
    std::filesystem::path written;
  };
  // A direct write needs both X-Save-Direct and a file the server knows; otherwise a dialog is
  // shown and the bytes go to its answer, saved.bin.
  const std::vector<Case> cases{
      {"a file it saved", cuff, true, cuff},
      {"a file chosen in the page's chooser", chosen, true, chosen},
      {"a file it does not know", stranger, true, target()},
      {"its own file, without asking for it", cuff, false, target()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    choose(target());
    std::filesystem::remove(target());
    const std::size_t before = dialogs();
    HttpRequest request = post(R"({"filename": "cuff.tessalune", "data": "Ynll"})");
    request.headers.emplace_back("X-Design-File", base::percent_encode(c.file.string(), "/"));
    if (c.direct) request.headers.emplace_back("X-Save-Direct", "1");
    const HttpReply reply = server.send(request);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(saved_bytes(c.written), "bye");
    EXPECT_EQ(reply.header("x-saved-path"), base::percent_encode(c.written.string(), "/"));
    // One dialog when the write went through a dialog, none for a direct write.
    EXPECT_EQ(dialogs() - before, c.written == target() ? 1u : 0u);
  }
  // The unknown file named in the header was never written.
  EXPECT_EQ(saved_bytes(stranger), "not ours");
}

// The page names the folder as its owner reads it: beneath the home folder with "~".
TEST_F(SaveFile, AnswersTheFolderAsItsOwnerReadsIt) {
  const std::filesystem::path home = server.scratch() / "home";
  // The old value is copied, since a pointer from getenv may not stay valid after setenv.
  const char* was = std::getenv("HOME");
  const std::string before = was != nullptr ? was : "";
  ASSERT_EQ(setenv("HOME", home.c_str(), 1), 0);  // before the request: the server reads it then
  struct Case {
    std::filesystem::path file;
    std::string folder;
  };
  // A folder at or under HOME is answered with "~" in place of HOME. A sibling whose name only
  // begins like the home folder's is not under it and keeps its full path.
  const std::vector<Case> cases{
      {home / "a.k", "~"},
      {home / "elsewhere" / "a.k", "~/elsewhere"},
      {server.scratch() / "other" / "a.k", (server.scratch() / "other").string()},
      {server.scratch() / "home-not" / "a.k", (server.scratch() / "home-not").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    std::filesystem::create_directories(c.file.parent_path());
    choose(c.file);
    const HttpReply reply = save(R"({"filename": "a.k", "data": "aGk="})");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("x-saved-folder"), base::percent_encode(c.folder, "/"));
  }
  // HOME is put back as it was, or unset if it was unset, so later tests see the same environment.
  if (was != nullptr)
    setenv("HOME", before.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST_F(SaveFile, AFailedSyncAnswersAsAFailedWrite) {
  const auto error = std::make_error_code(std::errc::io_error);
  // Every file sync fails with an I/O error at once, since no hold is set.
  files.fail_syncs(error);
  const HttpReply reply = save(R"({"filename": "a", "data": "AAEC"})");
  EXPECT_EQ(reply.status, 500u);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.header("x-save-outcome"), "failed");
  EXPECT_EQ(reply.header("x-save-error"), base::percent_encode(error.message()));
}

TEST_F(SaveFile, WithoutTheMainThreadAnswers500) {
  // With the fake window system stopped, no dialog can be shown; the save answers 500 and writes
  // nothing.
  server.windows().stop();
  const HttpReply reply = save(R"({"filename": "a.k", "data": "AAEC"})");
  EXPECT_EQ(reply.status, 500u);
  EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(SaveFile, RefusesDataThatIsNotCanonicalBase64BeforeAnyDialog) {
  // Each is refused: missing padding, an escaped newline or a space inside, URL-safe letters, too
  // much padding, padding bits that are not zero, data after padding, short padding, a lone "="
  // and an escaped NUL. The backslashes are JSON escapes, decoded before the base64 check.
  for (const std::string data : {"AAE", "AA\\nEC", "AA EC", "-_8=", "AAE==", "QR==", "QUI",
                                 "QUJD=", "QQ==QUJD", "QQ=", "Q===", "=", "QUJD\\u0000"}) {
    SCOPED_TRACE(data);
    const HttpReply reply = save(fmt::format(R"({{"filename": "a", "data": "{}"}})", data));
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.body, "");
    expect_save_answer_headers(reply);
  }
  // Every refusal came before a dialog, so none was shown.
  EXPECT_EQ(dialogs(), 0u);
  // The same letters, canonical, pass.
  EXPECT_EQ(save(R"({"filename": "a", "data": "QUI="})").status, 200u);
  // "QUI=" decodes to "AB": the same letters as the refused "QUI", now with their padding.
  EXPECT_EQ(saved_bytes(target()), "AB");
}

TEST_F(SaveFile, RefusesAnyContentTypeButJsonWithoutReadingTheBody) {
  // A type must be application/json or end in +json, in any letter case and with parameters, as
  // the cases above show; these near misses, and no Content-Type at all, get 415.
  for (const std::string type : {"", "text/plain", "application/jsonx", "text/json",
                                 "application/x-json", "json", "application/ json"}) {
    SCOPED_TRACE(type);
    const HttpReply reply = save(R"({"filename": "a", "data": ""})", type);
    EXPECT_EQ(reply.status, 415u);
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, "Expected request with `Content-Type: application/json`");
    expect_save_answer_headers(reply);
  }
  // The answer comes although the announced body never does.
  const std::string raw = fmt::format(
      "POST /save-file HTTP/1.1\r\nHost: localhost:{0}\r\nOrigin: "
      "http://localhost:{0}\r\nX-Save-Token: {1}\r\n"
      "Content-Type: text/plain\r\nContent-Length: 5000000\r\n\r\n",
      server.port(), server.save_token());
  // The raw request announces 5,000,000 bytes and sends none, so a 415 coming back shows that the
  // type is checked before the server waits for the body.
  EXPECT_EQ(server_test::exchange_raw(server.port(), raw).status, 415u);
  EXPECT_EQ(dialogs(), 0u);
}

// A well-formed body of exactly `size` bytes: the object, then white space.
std::string body_of_size(std::size_t size) {
  // The object is 31 bytes with empty data. resize pads it with spaces, which JSON allows after
  // the value, so the body stays valid at any size of 31 or more.
  std::string body = R"({"filename": "big", "data": "")";
  body += "}";
  body.resize(size, ' ');
  return body;
}

TEST_F(SaveFile, TakesBodiesUpToTwoMebibytes) {
  // A cancelled dialog keeps the test from writing a 2 MiB file; reaching the dialog at all shows
  // the body was accepted.
  choose(std::nullopt);
  EXPECT_EQ(save(body_of_size(kLimit)).status, 200u);
  EXPECT_EQ(dialogs(), 1u);

  const HttpReply over = save(body_of_size(kLimit + 1));
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(over.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
  expect_save_answer_headers(over);
  // The body one byte too long is refused before any dialog, so the count stays at one.
  EXPECT_EQ(dialogs(), 1u);
}

TEST_F(SaveFile, LimitsAChunkedBodyTheSameWay) {
  choose(std::nullopt);
  auto chunked = [&](const std::string& body) {
    std::string raw = fmt::format(
        "POST /save-file HTTP/1.1\r\nHost: localhost:{0}\r\nOrigin: "
        "http://localhost:{0}\r\nX-Save-Token: {1}\r\n"
        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
        server.port(), server.save_token());
    // Splits the body into two chunks with hex sizes, then the zero chunk that ends it. Each half
    // is about 1 MiB, well under the limit, so a 413 shows that the limit applies to the sum.
    const std::size_t half = body.size() / 2;
    raw += fmt::format("{:x}\r\n{}\r\n{:x}\r\n{}\r\n0\r\n\r\n", half, body.substr(0, half),
                       body.size() - half, body.substr(half));
    return server_test::exchange_raw(server.port(), raw);
  };
  EXPECT_EQ(chunked(body_of_size(kLimit)).status, 200u);
  const HttpReply over = chunked(body_of_size(kLimit + 1));
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
}

TEST_F(SaveFile, ExplainsABodyThatIsNotJson) {
  const std::string prefix = "Failed to parse the request body as JSON: ";
  struct Case {
    std::string body;
    std::string reason;
  };
  // Each reason ends with the line and column where the parser stopped. An array with three
  // elements is a syntax fault here, answered 400 like the rest.
  const std::vector<Case> cases{
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 "
       "column 0"},
      {R"({"filename": "a", "data": ""} {})",
       "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column "
       "31"},
      {R"({"filename": "a", "da)",
       "syntax error while parsing object key - invalid string: missing closing quote; expected "
       "string literal at line "
       "1 column 21"},
      {R"(["a", "", ""])", "expected `]` after 2 elements at line 1 column 9"},
      {"{\"filename\": \"\xFF\", \"data\": \"\"}",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column "
       "15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const HttpReply reply = save(c.body);
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, prefix + c.reason);
  }
  EXPECT_EQ(dialogs(), 0u);
}

TEST_F(SaveFile, ExplainsJsonThatIsNotASaveRequest) {
  const std::string prefix = "Failed to deserialize the JSON body into the target type: ";
  struct Case {
    std::string body;
    std::string reason;
  };
  // Syntactically valid JSON of the wrong shape gets 422: a missing or repeated field, a field of
  // the wrong type, an array of the wrong length, or a value that is not an object or array.
  const std::vector<Case> cases{
      {R"({"filename": "a"})", "missing field `data` at line 1 column 17"},
      {R"({"data": ""})", "missing field `filename` at line 1 column 12"},
      {R"({"filename": "a", "data": "", "data": "AAEC"})",
       "duplicate field `data` at line 1 column 36"},
      {R"({"filename": 5, "data": ""})",
       "filename: invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"filename": null, "data": ""})",
       "filename: invalid type: null, expected a string at line 1 column 17"},
      {R"({"filename": "a", "data": [1]})",
       "data: invalid type: sequence, expected a string at line 1 column 27"},
      {R"({"filename": -2.5e3, "data": ""})",
       "filename: invalid type: floating point `-2.5e3`, expected a string at line 1 column 19"},
      {"{\n  \"filename\": true,\n  \"data\": \"\"\n}",
       "filename: invalid type: boolean `true`, expected a string at line 2 column 18"},
      {R"(["a"])",
       "invalid length 1, expected struct SaveFileRequest with 2 elements at line 1 column 5"},
      {R"([])",
       "invalid length 0, expected struct SaveFileRequest with 2 elements at line 1 column 2"},
      {R"([1, ""])", "filename: invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"("a\"b")",
       R"(invalid type: string "a\"b", expected struct SaveFileRequest at line 1 column 6)"},
      {R"(12)", "invalid type: integer `12`, expected struct SaveFileRequest at line 1 column 2"},
      // The first fault counts, even when the text goes wrong after it.
      {R"({"filename": "a"} trailing)", "missing field `data` at line 1 column 17"},
      {R"({"filename": 5, "data": )",
       "filename: invalid type: integer `5`, expected a string at line 1 column 14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const HttpReply reply = save(c.body);
    EXPECT_EQ(reply.status, 422u);
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, prefix + c.reason);
    expect_save_answer_headers(reply);
  }
  EXPECT_EQ(dialogs(), 0u);
}

TEST_F(SaveFile, ChecksInTheirOrder) {
  struct Case {
    HttpRequest request;
    unsigned status;
  };
  // Each request breaks two rules, and its status shows which check comes first: type before size,
  // JSON syntax and shape before base64, and origin before type.
  HttpRequest wrong_type_too_long = post(body_of_size(kLimit + 1), "text/plain");
  HttpRequest not_json_bad_base64 = post(R"({"filename": "a", "data": "AAE"} x)");
  HttpRequest bad_shape_bad_base64 = post(R"({"filename": 1, "data": "AAE"})");
  HttpRequest wrong_origin_wrong_type = post("", "text/plain");
  // headers[0] is the Origin that save_post adds first.
  wrong_origin_wrong_type.headers[0].second = "http://attacker.example";
  const std::vector<Case> cases{{wrong_type_too_long, 415},
                                {not_json_bad_base64, 400},
                                {bad_shape_bad_base64, 422},
                                {wrong_origin_wrong_type, 403}};
  for (const Case& c : cases) EXPECT_EQ(server.send(c.request).status, c.status);
  EXPECT_EQ(dialogs(), 0u);
}

TEST_F(SaveFile, OnlyOurOwnPageMaySave) {
  const std::string body = R"({"filename": "a", "data": "AAEC"})";
  // Refused: no Origin, another host, the IPv4 address in place of localhost, another port, the
  // string "null", and two Origin headers even when one of them is right.
  const std::vector<std::vector<std::pair<std::string, std::string>>> refused{
      {},
      {{"Origin", "http://attacker.example"}},
      {{"Origin", fmt::format("http://127.0.0.1:{}", server.port())}},
      {{"Origin", fmt::format("http://localhost:{}", server.port() + 1)}},
      {{"Origin", "null"}},
      {{"Origin", fmt::format("http://localhost:{}", server.port())},
       {"Origin", "http://attacker.example"}},
  };
  for (const auto& origins : refused) {
    HttpRequest request = post(body);
    request.headers.erase(request.headers.begin());  // the origin; the secret stays
    request.headers.insert(request.headers.end(), origins.begin(), origins.end());
    const HttpReply reply = server.send(request);
    EXPECT_EQ(reply.status, 403u) << (origins.empty() ? "no origin" : origins.back().second);
    EXPECT_EQ(reply.body, "");
    expect_save_answer_headers(reply);
  }
  HttpRequest rebound = post(body);
  // The Origin is right but Host names another server, and that is refused as well.
  rebound.host = fmt::format("attacker.example:{}", server.port());
  EXPECT_EQ(server.send(rebound).status, 403u);
  EXPECT_EQ(dialogs(), 0u);
  EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(SaveFile, OnlyWithThisLaunchsSecret) {
  const std::string body = R"({"filename": "a", "data": "AAEC"})";
  const std::string right = server.save_token();
  // flipped differs from the token only in its last character. upper is the token in upper case,
  // or the token plus "x" when upper-casing changed nothing, so it always differs from the token.
  std::string flipped = right;
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  std::string upper = right;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == right) upper += "x";
  struct Case {
    std::string name;
    std::vector<std::string> tokens;  // X-Save-Token headers sent
    unsigned status;
  };
  // Only the exact token sent once passes; a prefix, a longer value, another case and a repeat all
  // get 403.
  const std::vector<Case> cases{
      {"no secret", {}, 403},
      {"empty", {""}, 403},
      {"last digit wrong", {flipped}, 403},
      {"a prefix", {right.substr(0, right.size() - 1)}, 403},
      {"longer", {right + "0"}, 403},
      {"upper case", {upper}, 403},
      {"twice", {right, right}, 403},
      {"the secret", {right}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target());
    HttpRequest request = post(body);
    std::erase_if(request.headers,
                  [](const auto& header) { return header.first == "X-Save-Token"; });
    for (const std::string& token : c.tokens) request.headers.emplace_back("X-Save-Token", token);
    const HttpReply reply = server.send(request);
    EXPECT_EQ(reply.status, c.status);
    expect_save_answer_headers(reply);
    EXPECT_EQ(std::filesystem::exists(target()), c.status == 200u);
  }
  // Only the one passing case reached a dialog.
  EXPECT_EQ(dialogs(), 1u);
}

// The dialog gets a plain name, so that the file lands in the folder it shows.
TEST_F(SaveFile, TheDialogIsGivenAPlainName) {
  choose(std::nullopt);
  struct Case {
    std::string suggested;
    std::string shown;
  };
  // The suggestion is cut to its last path component, and a backslash is not a separator. An
  // empty, "." or ".." last part, or a trailing slash, becomes "Untitled"; a leading dot is kept.
  const std::vector<Case> cases{
      {"cuff.tessalune", "cuff.tessalune"},
      {"../up-one.tessalune", "up-one.tessalune"},
      {"../../x", "x"},
      {"/etc/passwd", "passwd"},
      {"~/x.k", "x.k"},
      {"a/b/c instructions.txt", "c instructions.txt"},
      {"back\\slash.k", "back\\slash.k"},  // no separator here
      {"", "Untitled"},
      {".", "Untitled"},
      {"..", "Untitled"},
      {"a/..", "Untitled"},
      {"folder/", "Untitled"},
      {".hidden", ".hidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested);
    // nlohmann::json builds the body so that names with backslashes or quotes come out as valid
    // JSON.
    const nlohmann::json body{{"filename", c.suggested}, {"data", "aGk="}};
    EXPECT_EQ(save(body.dump()).status, 200u);
    EXPECT_EQ(server.windows().save_dialogs().back().suggested_name, c.shown);
  }
}

// What the dialog answers and is no regular file is refused at once with the reason; no file
// thread is kept waiting, so later saves complete.
TEST_F(SaveFile, APathThatIsNoRegularFileIsRefusedWithoutWaiting) {
  const std::filesystem::path fifo = server.scratch() / "pipe.tessalune";
  // The dialog answers a FIFO each time; six tries, more than the server's file threads, would
  // leave every thread stuck if any one blocked on opening it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  choose(fifo);
  for (int i = 0; i < 6; ++i) {  // more than the server's file threads
    const HttpReply reply = save(R"({"filename": "a.tessalune", "data": "aGk="})");
    EXPECT_EQ(reply.status, 500u);
    EXPECT_EQ(reply.header("x-save-outcome"), "failed");
    EXPECT_EQ(reply.header("x-save-error"), base::percent_encode("it is not a regular file"));
  }
  // The FIFO is still a FIFO: nothing was written over it.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  choose(target());
  EXPECT_EQ(save(R"({"filename": "a.tessalune", "data": "aGk="})").status, 200u);
  EXPECT_EQ(saved_bytes(target()), "hi");
}

// Between a save and its ticket's rewrite, the saved name is swapped for something else: the
// rewrite is refused with the reason (or lands on the file it wrote, in the folder that moved),
// the other file stays as it was, and a later save completes.
TEST_F(SaveFile, TheRewriteReachesOnlyTheFileTheSaveWrote) {
  namespace fs = std::filesystem;
  const fs::path other = server.scratch() / "other";
  const fs::path designs = server.scratch() / "designs";
  const fs::path file = designs / "cuff.tessalune";
  fs::create_directories(other);
  std::ofstream(other / "cuff.tessalune") << "other";
  struct Case {
    std::string name;
    std::function<void()> swap;
    unsigned status;
    fs::path written;  // where "bye" lands; empty: nowhere
  };
  // Three swaps after the first save: the file replaced by a link to the other file, refused; the
  // folder moved away and a link to the other folder put in its place, where the write follows the
  // file into the moved folder; and the file replaced by a FIFO, refused.
  const std::vector<Case> cases{
      {"a link to another file",
       [&] {
         fs::remove(file);
         fs::create_symlink(other / "cuff.tessalune", file);
       },
       500,
       {}},
      {"its folder swapped for a link",
       [&] {
         fs::rename(designs, server.scratch() / "moved");
         fs::create_directory_symlink(other, designs);
       },
       200, server.scratch() / "moved" / "cuff.tessalune"},
      {"a FIFO",
       [&] {
         fs::remove(file);
         // An ASSERT inside this lambda returns from the lambda alone, not from the test.
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       500,
       {}},
  };
  for (int round = 0; round < 2; ++round) {  // past the server's four file threads
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // A link left by the second case is removed as a link, and designs is then rebuilt empty for
      // each case.
      if (fs::is_symlink(designs)) fs::remove(designs);
      fs::remove_all(designs);
      fs::remove_all(server.scratch() / "moved");
      fs::create_directories(designs);
      choose(file);
      const HttpReply first = save(R"({"filename": "cuff.tessalune", "data": "aGk="})");
      ASSERT_EQ(first.status, 200u);
      c.swap();
      HttpRequest request = post(R"({"filename": "cuff.tessalune", "data": "Ynll"})");
      request.headers.emplace_back("X-Save-Again", first.header("x-save-again"));
      const HttpReply again = server.send(request);
      EXPECT_EQ(again.status, c.status);
      if (c.written.empty()) {
        EXPECT_EQ(again.header("x-save-outcome"), "failed");
        EXPECT_EQ(again.header("x-save-error"),
                  base::percent_encode("it is no longer the file just saved"));
      } else {
        EXPECT_EQ(saved_bytes(c.written), "bye");
      }
      // Whatever the swap, the other file keeps its content.
      EXPECT_EQ(saved_bytes(other / "cuff.tessalune"), "other");
    }
  }
  // A last ordinary save succeeds, so no file thread was left waiting on a FIFO.
  choose(server.scratch() / "later.k");
  EXPECT_EQ(save(R"({"filename": "later.k", "data": "aGk="})").status, 200u);
  EXPECT_EQ(saved_bytes(server.scratch() / "later.k"), "hi");
}

// A full disk during the write: "failed", and the design that was in the file is still there.
TEST(SaveFileFullDisk, LeavesTheOldFileWholeAndAnswersFailed) {
  // The write step fails with no space on the device, after the dialog has chosen a file that
  // already holds a design.
  shell::testing::FaultyFileSystem faulty;
  server_test::ServerFixture server("<p>recovery</p>", faulty);
  const std::filesystem::path file = server.scratch() / "cuff.tessalune";
  std::ofstream(file) << "the design";
  server.windows().answer_save_dialogs(
      [file](const desktop::SaveDialogOptions&) { return std::optional(file); });
  faulty.fail(shell::testing::Step::write, std::make_error_code(std::errc::no_space_on_device));
  const HttpReply reply =
      server.send(save_post(server, R"({"filename": "cuff.tessalune", "data": "aGk="})"));
  EXPECT_EQ(reply.status, 500u);
  EXPECT_EQ(reply.header("x-save-outcome"), "failed");
  EXPECT_EQ(reply.header("x-save-error"), base::percent_encode("No space left on device"));
  EXPECT_EQ(saved_bytes(file), "the design");
  // Only the original name remains in the folder, so nothing made for the failed write was left
  // behind.
  EXPECT_EQ(shell::testing::names_in(server.scratch()), std::set<std::string>{"cuff.tessalune"});
}

// A project named without its extension in the dialog is saved with it; when that name is taken,
// the dialog comes again with it (so that its replace question is asked) rather than replacing
// the file unasked. Exports keep the name as chosen.
TEST(SaveFileExtension, AProjectNamedWithoutItGetsItAndATakenNameIsAskedAgain) {
  namespace fs = std::filesystem;
  // The third argument names "tessalune" as the extension added to a project name chosen without
  // it.
  server_test::ServerFixture server("<p>recovery</p>", shell::posix_file_system(), {"tessalune"});
  const fs::path folder = server.scratch();
  std::ofstream(folder / "mitts.tessalune") << "old mitts";
  // Each dialog answers the next of these; "" cancels, "=" takes what the dialog shows.
  std::vector<std::string> answers;
  std::mutex mutex;
  // The dialog callback runs on a server thread, so the script is taken under the mutex.
  server.windows().answer_save_dialogs([&](const desktop::SaveDialogOptions& options) {
    std::lock_guard lock(mutex);
    const std::string answer = answers.front();
    answers.erase(answers.begin());
    if (answer.empty()) return std::optional<fs::path>();
    if (answer == "=") return std::optional(options.folder / options.suggested_name);
    return std::optional(folder / answer);
  });
  // Each call sets the dialog answers for that one save before sending it.
  auto save = [&](std::string suggested, std::vector<std::string> script) {
    answers = std::move(script);
    return server.send(
        save_post(server, nlohmann::json{{"filename", suggested}, {"data", "aGk="}}.dump()));
  };
  const std::size_t before = server.windows().save_dialogs().size();
  // The extension is added only when the suggestion has it; a chosen name that already has it in
  // any case is kept, and export names such as .k or .txt stay as chosen.
  EXPECT_EQ(save("cuff.tessalune", {"scarf"}).header("x-saved-name"), "scarf.tessalune");
  EXPECT_EQ(saved_bytes(folder / "scarf.tessalune"), "hi");
  EXPECT_EQ(save("cuff.tessalune", {"Cable 2.5"}).header("x-saved-name"), "Cable%202.5.tessalune");
  EXPECT_EQ(save("cuff.tessalune", {"Kept.TESSALUNE"}).header("x-saved-name"), "Kept.TESSALUNE");
  EXPECT_EQ(save("cuff.k", {"mitts"}).header("x-saved-name"), "mitts");
  EXPECT_EQ(save("cuff instructions.txt", {"notes"}).header("x-saved-name"), "notes");
  EXPECT_EQ(server.windows().save_dialogs().size(), before + 5) << "no name was asked again";

  // Taken: asked again with the full name in the same folder; a cancel there writes nothing.
  const HttpReply cancelled = save("cuff.tessalune", {"mitts", ""});
  EXPECT_EQ(cancelled.header("x-save-outcome"), "cancelled");
  const auto shown = server.windows().save_dialogs();
  // Two dialogs for this save: the first answer, then the one asking again under the full name.
  ASSERT_EQ(shown.size(), before + 7);
  EXPECT_EQ(shown.back().suggested_name, "mitts.tessalune");
  EXPECT_EQ(shown.back().folder, folder);
  EXPECT_EQ(saved_bytes(folder / "mitts.tessalune"), "old mitts");
  // Taken as the dialog shows it (after its own replace question): replaced.
  EXPECT_EQ(save("cuff.tessalune", {"mitts", "="}).header("x-saved-name"), "mitts.tessalune");
  EXPECT_EQ(saved_bytes(folder / "mitts.tessalune"), "hi");
  // Neither a bare name nor a name with another extension was written.
  EXPECT_FALSE(fs::exists(folder / "mitts.k") || fs::exists(folder / "scarf"));
}

TEST(SaveFileSecret, EachLaunchHasItsOwn) {
  // A token is 64 lower-case hex characters, and two calls give different tokens.
  const std::string first = shell::server::new_save_token();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, shell::server::new_save_token());
}

TEST_F(SaveFile, OneDialogAtATime) {
  // The first dialog stays up until the test lets it go.
  std::promise<void> let_go;
  // The shared_future is captured by value, so the dialog thread waits on its own copy.
  std::shared_future<void> released = let_go.get_future().share();
  std::promise<void> shown;
  // exchange lets only the first dialog block; later ones answer at once.
  std::atomic<bool> first{true};
  server.windows().answer_save_dialogs([&, released](const desktop::SaveDialogOptions&) {
    if (first.exchange(false)) {
      shown.set_value();
      released.wait();
    }
    return std::optional<std::filesystem::path>(target());
  });
  auto pending =
      std::async(std::launch::async, [&] { return save(R"({"filename": "a", "data": "AAEC"})"); });
  // Waits until the first dialog is up, so the second save finds one already open.
  shown.get_future().wait();

  const HttpReply second = save(R"({"filename": "b", "data": "AAEC"})");
  // The second save is refused with 409 and a text body, without a second dialog.
  EXPECT_EQ(second.status, 409u);
  EXPECT_EQ(second.body, "A save dialog is already open");
  expect_save_answer_headers(second);
  // The rest of the server answers meanwhile.
  server.put("index.html", "<p>start</p>");
  EXPECT_EQ(server.get("/").status, 200u);

  let_go.set_value();
  EXPECT_EQ(pending.get().status, 200u);
  // The held save writes its three bytes once released.
  EXPECT_EQ(saved_bytes(target()), std::string("\x00\x01\x02", 3));
  // Once it is closed, the next save gets its dialog.
  EXPECT_EQ(save(R"({"filename": "c", "data": "aGk="})").status, 200u);
  EXPECT_EQ(saved_bytes(target()), "hi");
  // Two dialogs in all, the first save's and the last one's; the refused save showed none.
  EXPECT_EQ(dialogs(), 2u);
}

}  // namespace
