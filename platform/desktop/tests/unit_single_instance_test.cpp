// The single-instance plug-in end to end: two applications in one test process (and one in a
// child process) sharing a runtime folder of the test's own.

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "desktop/app_builder.hpp"
#include "desktop/runtime.hpp"
#include "desktop/single_instance.hpp"
#include "single_instance_handover.hpp"
#include "single_instance_listener.hpp"
#include "single_instance_socket.hpp"
#include "single_instance_wire.hpp"
#include "support/another_user.hpp"
#include "support/temp_folder.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;
namespace si = single_instance;
// Every launch in these tests uses this identifier, so they all meet at the same socket under
// run_dir().
constexpr const char* kId = "co.quorvane.tessalune";

// One hand-over as the running instance's callback got it. `on_runtime_thread` records whether the
// callback ran on that application's runtime.
struct Received {
  std::vector<std::string> args;
  std::string cwd;
  bool on_runtime_thread = false;
};

// What the running instance's callback saw, in order.
class Inbox {
 public:
  // The callback runs on the receiving application's thread while the test reads from its own, so
  // each entry is pushed under the mutex and waiters are woken. The lambda keeps `this`, so the
  // Inbox must outlive every application built with it.
  SecondInstanceCallback callback() {
    return [this](const AppHandle& app, std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mutex_);
      received_.push_back({std::move(args), std::move(cwd), app.runtime().on_runtime_thread()});
      arrived_.notify_all();
    };
  }
  // Blocks until a hand-over arrives (no time limit: a hang is the test runner's to catch).
  Received next() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return !received_.empty(); });
    auto first = std::move(received_.front());
    received_.pop_front();
    return first;
  }
  // A snapshot count, used to show that no extra hand-over arrived.
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return received_.size();
  }

 private:
  std::mutex mutex_;  // guards received_
  std::condition_variable arrived_;
  std::deque<Received> received_;
};

// One launch of the application: its own exit statuses and inbox.
struct Launch {
  // Statuses the plug-in passed to its exit hook instead of ending the process. Empty means this
  // launch kept running as the instance.
  std::vector<int> exits;
  Inbox inbox;
  // Declared after `inbox`, so the application is destroyed first and its callback never reaches a
  // destroyed Inbox.
  std::optional<App> app;
};

class SingleInstance : public ::testing::Test {
 protected:
  // A private run folder stands in for the runtime folder, so socket_path uses it rather than the
  // fallback.
  void SetUp() override {
    fs::create_directory(run_dir());
    fs::permissions(run_dir(), fs::perms(0700));
  }

  fs::path run_dir() const { return temp_.path() / "run"; }
  // Where the first launch's socket is expected: run folder, then identifier folder, then
  // "instance.sock".
  fs::path socket() const { return run_dir() / kId / "instance.sock"; }

  // The exit hook records the status in `launch` instead of ending the process, so a second launch
  // can be watched inside the same test. It holds `launch` by reference, which must outlive the
  // application.
  SingleInstanceOptions options(Launch& launch, std::vector<std::string> args,
                                std::string cwd) const {
    return {.identifier = kId,
            .runtime_dir = run_dir(),
            .fallback_dir = temp_.path() / "fallback",
            .args = std::move(args),
            .cwd = std::move(cwd),
            .exit = [&launch](int status) { launch.exits.push_back(status); }};
  }

  // A failed ASSERT here returns only from this helper and leaves `launch.app` empty; the test
  // goes on and fails on its own checks.
  static void build(Launch& launch, SingleInstanceOptions options) {
    auto plugin = single_instance_plugin(std::move(options), launch.inbox.callback());
    ASSERT_TRUE(plugin.has_value()) << plugin.error();
    auto app = AppBuilder()
                   .plugin(std::move(*plugin))
                   .runtime({.task_threads = 2, .blocking_threads = 1})
                   .build();
    ASSERT_TRUE(app.has_value()) << app.error();
    launch.app.emplace(std::move(*app));
  }

  void launch(Launch& launch, std::vector<std::string> args = {"/usr/bin/tessalune"},
              std::string cwd = "/") const {
    build(launch, options(launch, std::move(args), std::move(cwd)));
  }

  testing::TempFolder temp_;
};

// The byte the running instance answered, or nothing when it closed the connection unanswered.
std::optional<std::uint8_t> answer_to(const fs::path& socket, const std::string& bytes) {
  // Sends `bytes` as they are, then shuts the write side, so a short or empty frame reaches end of
  // input at the listener instead of leaving it waiting for more.
  auto fd = si::connect_to(socket, std::chrono::seconds(30));
  if (!fd) return std::nullopt;
  ::send(fd->get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd->get(), SHUT_WR);
  std::uint8_t answer = 0;
  // Anything but exactly one byte back (a close with no answer, or an error) counts as no answer.
  if (::recv(fd->get(), &answer, 1, 0) != 1) return std::nullopt;
  return answer;
}

// A four-byte length, low byte first: 5 gives 05 00 00 00, and 0x01020304 gives 04 03 02 01.
std::string head_of(std::uint32_t length) {
  return {static_cast<char>(length), static_cast<char>(length >> 8),
          static_cast<char>(length >> 16), static_cast<char>(length >> 24)};
}

// Length prefix then body: framed("nope!") is head_of(5) followed by the five bytes.
std::string framed(const std::string& body) {
  return head_of(static_cast<std::uint32_t>(body.size())) + body;
}

// The first launch binds the socket and keeps running. The second finds it, hands over its
// arguments and working folder, and its exit hook gets 0. The arguments include an empty one and
// arbitrary non-ASCII bytes, and they must arrive unchanged, on the first application's runtime
// thread.
TEST_F(SingleInstance, ASecondLaunchHandsOverItsArgumentsAndEndsWithStatusZero) {
  Launch first;
  launch(first);
  ASSERT_TRUE(first.exits.empty());
  ASSERT_TRUE(fs::is_socket(socket()));

  const std::vector<std::string> args = {"/usr/bin/tessalune", "coat.tessalune",
                                         std::string("sock\xff\xfe.tessalune"), "",
                                         "m\xc3\xbctze.tessalune"};
  const std::string cwd = "/home/\x80knit";
  Launch second;
  launch(second, args, cwd);
  ASSERT_EQ(second.exits, std::vector<int>{0});

  const auto got = first.inbox.next();
  EXPECT_EQ(got.args, args);
  EXPECT_EQ(got.cwd, cwd);
  EXPECT_TRUE(got.on_runtime_thread);

  // The second launch took nothing over: a third one still reaches the first.
  Launch third;
  launch(third, {"/usr/bin/tessalune", "third"});
  ASSERT_EQ(third.exits, std::vector<int>{0});
  EXPECT_EQ(first.inbox.next().args, (std::vector<std::string>{"/usr/bin/tessalune", "third"}));
  // The second launch never listened, so its own callback was never called.
  EXPECT_EQ(second.inbox.waiting(), 0u);
  EXPECT_TRUE(first.exits.empty());
}

// Destroying the application at the end of the block removes the socket file, so the next launch
// starts as the instance with no exit.
TEST_F(SingleInstance, TheSocketFileGoesWithTheApplication) {
  {
    Launch first;
    launch(first);
    ASSERT_TRUE(fs::is_socket(socket()));
  }
  EXPECT_FALSE(fs::exists(socket()));

  Launch next;
  launch(next);
  EXPECT_TRUE(next.exits.empty());
  EXPECT_TRUE(fs::is_socket(socket()));
}

TEST_F(SingleInstance, AStaleSocketIsReplaced) {
  fs::create_directory(run_dir() / kId);
  fs::permissions(run_dir() / kId, fs::perms(0700));
  {
    // Bound and closed without listening: what a crashed instance leaves.
    si::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket().c_str());
    // bind creates the socket file. Closing the descriptor without listening leaves a file that no
    // one answers.
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  ASSERT_TRUE(fs::is_socket(socket()));

  // The first launch must take the dead socket as stale, replace it and listen. The second launch
  // reaching it shows that.
  Launch first;
  launch(first);
  EXPECT_TRUE(first.exits.empty());
  Launch second;
  launch(second, {"/usr/bin/tessalune", "after.tessalune"});
  ASSERT_EQ(second.exits, std::vector<int>{0});
  EXPECT_EQ(first.inbox.next().args,
            (std::vector<std::string>{"/usr/bin/tessalune", "after.tessalune"}));
}

// listen_at on a socket that something is still listening on reports `busy` rather than removing
// the file. The first instance keeps answering, as the third launch shows.
TEST_F(SingleInstance, AnotherListenerIsHandedOverToRatherThanReplaced) {
  Launch first;
  launch(first);
  boost::asio::io_context context;
  auto second = si::listen_at(socket(), context.get_executor());
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().busy) << second.error().why;

  Launch third;
  launch(third);
  ASSERT_EQ(third.exits, std::vector<int>{0});
  EXPECT_EQ(first.inbox.next().args, std::vector<std::string>{"/usr/bin/tessalune"});
}

TEST_F(SingleInstance, GarbageAndSilentPeersDoNotStopTheListener) {
  Launch first;
  launch(first);
  // Held open throughout: a peer that never writes must not hold up the others.
  auto silent = si::connect_to(socket(), std::chrono::seconds(30));
  ASSERT_TRUE(silent.has_value());

  // A length one past kSingleInstanceMaxMessage, followed by 64 KiB of filler.
  const std::string oversized = head_of(static_cast<std::uint32_t>(kSingleInstanceMaxMessage + 1)) +
                                std::string(64 * 1024, 'x');
  // All of these must be closed unanswered: an all-ones length, a zero length, a body that is not
  // JSON, `args` that is not an array, `args` holding a non-string, a length promising 100 bytes
  // with fewer sent, two bytes, and nothing.
  const std::string frames[] = {
      oversized,
      head_of(0xFFFFFFFFu),
      head_of(0),
      framed("nope!"),
      framed(R"({"args": "a", "cwd": "/"})"),
      framed(R"({"args": [[300]], "cwd": "/"})"),
      head_of(100) + "{\"args\"",  // cut short
      "ab",                        // not even a length
      "",
  };
  for (const auto& frame : frames)
    EXPECT_EQ(answer_to(socket(), frame), std::nullopt) << frame.size() << " bytes";

  // A well-formed frame sent by hand is answered with kReceived and handed on like a launch.
  const auto valid = si::encode_frame({{"/usr/bin/tessalune", "raw.tessalune"}, "/raw"});
  ASSERT_TRUE(valid.has_value());
  EXPECT_EQ(answer_to(socket(), std::string(valid->begin(), valid->end())), si::kReceived);
  Launch second;
  launch(second, {"/usr/bin/tessalune", "ok.tessalune"});
  ASSERT_EQ(second.exits, std::vector<int>{0});

  // Each launch is answered before its arguments are handed on, so two launches in a row may
  // reach the program in either order.
  std::vector<std::vector<std::string>> got{first.inbox.next().args, first.inbox.next().args};
  std::ranges::sort(got);
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"/usr/bin/tessalune", "ok.tessalune"},
                                                        {"/usr/bin/tessalune", "raw.tessalune"}}));
  // Exactly the two valid hand-overs came through; none of the garbage did.
  EXPECT_EQ(first.inbox.waiting(), 0u);
}

// Thirty thousand nested brackets inside `args`, the same depth under an extra key, and sixty
// thousand unclosed brackets. Each is refused without an answer, and the listener still serves the
// next launch.
TEST_F(SingleInstance, AFrameNestedTooDeepIsRefusedAndTheListenerGoesOn) {
  Launch first;
  launch(first);
  const std::string deep = std::string(30'000, '[') + std::string(30'000, ']');
  const std::string frames[] = {
      framed(R"({"args": [)" + deep + R"(], "cwd": "/"})"),
      framed(R"({"args": [], "cwd": "/", "x": )" + deep + "}"),
      framed(std::string(60'000, '[')),
  };
  for (const auto& frame : frames)
    EXPECT_EQ(answer_to(socket(), frame), std::nullopt) << frame.size() << " bytes";
  Launch second;
  launch(second, {"/usr/bin/tessalune", "after.tessalune"});
  ASSERT_EQ(second.exits, std::vector<int>{0});
  EXPECT_EQ(first.inbox.next().args,
            (std::vector<std::string>{"/usr/bin/tessalune", "after.tessalune"}));
  EXPECT_EQ(first.inbox.waiting(), 0u);
}

// Runs as user 65534 in a child process: connects to `socket`, sends `frame` and reports how the
// listener answered (0: closed unanswered, 1: answered, 2: could not try). Only system calls
// after fork: the parent has threads.
[[noreturn]] void peer_of_another_user(const char* socket, const std::vector<std::uint8_t>& frame) {
  // setgroups comes first while the process still has the right to call it, and the group is
  // changed before the user, because once the user is changed the process can no longer change its
  // group. Any failure exits 2.
  const gid_t nobody = 65534;
  if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
      ::setresuid(nobody, nobody, nobody) != 0)
    ::_exit(2);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
  ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
  // Exit 1 only if a byte came back; a close with no answer exits 0.
  std::uint8_t answer = 0;
  ::_exit(::recv(fd, &answer, 1, 0) == 1 ? 1 : 0);
}

// The first instance's socket is hard-linked into an open folder and opened to everyone, so
// another user can connect while the run folder stays 0700. The child must see the listener close
// without answering. A later launch of our own still gets through, and the intruder's arguments
// never arrive.
TEST_F(SingleInstance, APeerOfAnotherUserIsRefused) {
  if (const auto why = testing::cannot_become_nobody(); !why.empty()) GTEST_SKIP() << why;
  Launch first;
  launch(first);
  // Opened to others through a second name: the folder itself stays private.
  const auto open = temp_.path() / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms(0755));
  const auto link = open / "peer.sock";
  fs::create_hard_link(socket(), link);
  fs::permissions(link, fs::perms(0777));
  const auto frame = si::encode_frame({{"/usr/bin/tessalune", "intruder.tessalune"}, "/"});
  ASSERT_TRUE(frame.has_value());

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) peer_of_another_user(link.c_str(), *frame);
  int status = 0;
  // Reaping the child gives its status; WIFEXITED guards the reading of WEXITSTATUS.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the listener answered; 2: the peer could not connect";

  Launch second;
  launch(second, {"/usr/bin/tessalune", "mine.tessalune"});
  ASSERT_EQ(second.exits, std::vector<int>{0});
  EXPECT_EQ(first.inbox.next().args,
            (std::vector<std::string>{"/usr/bin/tessalune", "mine.tessalune"}));
  EXPECT_EQ(first.inbox.waiting(), 0u);
}

// Runs as user 65534 in a child process: listens at `socket`, says so through `ready`, takes one
// connection and exits with the number of bytes it received (at most 100).
[[noreturn]] void listener_of_another_user(const char* socket, int ready) {
  const gid_t nobody = 65534;
  if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
      ::setresuid(nobody, nobody, nobody) != 0)
    ::_exit(200);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0)
    ::_exit(201);
  // One byte on the pipe tells the parent the socket is listening, so hand_over cannot run before
  // bind.
  if (::write(ready, "r", 1) != 1) ::_exit(202);
  const int peer = ::accept(fd, nullptr, nullptr);
  std::size_t total = 0;
  char bytes[100];
  // Reads until 100 bytes have arrived, or until end of input or an error.
  for (ssize_t got;
       total < sizeof bytes && (got = ::recv(peer, bytes, sizeof bytes - total, 0)) > 0;)
    total += static_cast<std::size_t>(got);
  ::_exit(static_cast<int>(total));
}

// The roles are swapped: another user listens in a world-writable folder. hand_over must fail and
// name uid 65534 in `why`. The child must have received no bytes, so the check happens before
// anything is sent.
TEST_F(SingleInstance, ALaunchSendsNothingToAListenerOfAnotherUser) {
  if (const auto why = testing::cannot_become_nobody(); !why.empty()) GTEST_SKIP() << why;
  const auto open = temp_.path() / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms(0777));
  const auto foreign = open / "foreign.sock";
  const auto frame = si::encode_frame({{"/usr/bin/tessalune", "secret.tessalune"}, "/"});
  ASSERT_TRUE(frame.has_value());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) listener_of_another_user(foreign.c_str(), ready[1]);
  ::close(ready[1]);
  char byte = 0;
  // Blocks until the child is listening.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  const auto handed = si::hand_over(foreign, *frame);
  EXPECT_EQ(handed.outcome, si::HandOver::Outcome::failed);
  EXPECT_NE(handed.why.find("65534"), std::string::npos) << handed.why;
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "bytes the other user's listener received (200 and up: it could not start)";
}

// A listener that never answers fails the hand-over after the 50 ms limit. Once it is closed, its
// file is stale and counts as no_instance, just like a path with no file at all.
TEST_F(SingleInstance, AListenerThatNeverAnswersFailsTheHandOver) {
  // Listening but never accepting: connect() succeeds through the backlog, no answer comes.
  const auto path = temp_.path() / "mute.sock";
  si::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd.get(), 4), 0);
  const auto frame = si::encode_frame({{"/usr/bin/tessalune"}, "/"});
  ASSERT_TRUE(frame.has_value());

  const auto handed = si::hand_over(path, *frame, std::chrono::milliseconds(50));
  EXPECT_EQ(handed.outcome, si::HandOver::Outcome::failed);
  fd.reset();
  EXPECT_EQ(si::hand_over(path, *frame).outcome, si::HandOver::Outcome::no_instance);  // stale now
  EXPECT_EQ(si::hand_over(temp_.path() / "none.sock", *frame).outcome,
            si::HandOver::Outcome::no_instance);
}

// The runtime folder is missing and the fallback is 0755, so there is no safe folder. Each launch
// keeps running on its own, with no exit, and no socket file is created.
TEST_F(SingleInstance, WithoutASafeFolderEveryLaunchGoesOn) {
  Launch first;
  Launch second;
  for (Launch* each : {&first, &second}) {
    auto opts = options(*each, {"/usr/bin/tessalune"}, "/");
    opts.runtime_dir = temp_.path() / "missing";
    fs::create_directory(*opts.fallback_dir);
    fs::permissions(*opts.fallback_dir, fs::perms(0755));
    build(*each, std::move(opts));
    EXPECT_TRUE(each->exits.empty());
  }
  EXPECT_FALSE(fs::exists(temp_.path() / "fallback" / "instance.sock"));
}

// Empty, ".", "..", and names with a slash or a space are refused. An empty callback is refused
// too. A valid identifier gives a plug-in named "single-instance".
TEST(SingleInstancePlugin, TheIdentifierMustBeASafeFileName) {
  const auto callback = [](const AppHandle&, std::vector<std::string>, std::string) {};
  for (const char* bad : {"", ".", "..", "co/quorvane", "co quorvane", "../tessalune"})
    EXPECT_FALSE(single_instance_plugin({.identifier = bad}, callback).has_value()) << bad;
  EXPECT_FALSE(single_instance_plugin({.identifier = kId}, {}).has_value());
  auto plugin = single_instance_plugin({.identifier = kId}, callback);
  ASSERT_TRUE(plugin.has_value());
  EXPECT_EQ(plugin->name(), "single-instance");
}

// /proc/self/cmdline holds each argument followed by a NUL byte. The loop splits at each NUL and
// drops any tail without one.
std::vector<std::string> own_command_line() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(text.substr(start, end - start));
  return args;
}

// A real second process with the plug-in's defaults: its own command line and folder, and a real
// exit. Forked before this process starts any thread, so the child may build an application.
TEST_F(SingleInstance, ARealSecondProcessHandsOverAndExits) {
  // The child moves here before launching, so the received working folder can be told apart from
  // the parent's.
  const auto elsewhere = temp_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[1]);
    char go = 0;
    // The child waits until the parent's instance is listening, then changes folder. Either
    // failure exits 2.
    if (::read(ready[0], &go, 1) != 1 || ::chdir(elsewhere.c_str()) != 0) ::_exit(2);
    auto plugin = single_instance_plugin(
        {.identifier = kId, .runtime_dir = run_dir(), .fallback_dir = temp_.path() / "fallback"},
        [](const AppHandle&, std::vector<std::string>, std::string) {});
    // With the plug-in's defaults, a launch that finds the instance hands over and ends the
    // process with status 0, so _exit(3) runs only if no hand-over took place.
    if (plugin) auto app = AppBuilder().plugin(std::move(*plugin)).build();
    ::_exit(3);  // not reached after a hand-over
  }
  ::close(ready[0]);
  Launch first;
  launch(first);
  // Only now, with the first instance listening, is the child released.
  ASSERT_EQ(::write(ready[1], "g", 1), 1);
  ::close(ready[1]);

  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const auto got = first.inbox.next();
  // The child sends the command line it inherited through fork, so it matches this process's own,
  // along with the folder it moved to.
  EXPECT_EQ(got.args, own_command_line());
  EXPECT_EQ(got.cwd, elsewhere.native());
}

}  // namespace
}  // namespace desktop
