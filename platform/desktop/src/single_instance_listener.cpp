/*
 * Implements the running instance's side of the hand-over. listen_at takes an exclusive flock on a
 * lock file beside the socket and makes a non-blocking, close-on-exec socket. It then binds,
 * probing and removing a socket file that nobody listens at, records the file's device and inode
 * in a SocketFile, and listens. The lock closes when listen_at returns. accept_loop waits until
 * the socket is readable, drains every pending connection with take_waiting, and runs serve for
 * each connection on its own strand. serve refuses peers of another user, reads one message within
 * kTimeLimit, answers kReceived, and runs the callback only after that answer is written.
 */
#include "single_instance_listener.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <tuple>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "base/close_on_exec.hpp"
#include "desktop/runtime.hpp"
#include "single_instance_handover.hpp"
#include "single_instance_socket.hpp"
#include "single_instance_wire.hpp"

namespace desktop::single_instance {
namespace {

namespace asio = boost::asio;
using Protocol = asio::local::stream_protocol;
using Socket = Protocol::socket;
using Callback = std::shared_ptr<const SecondInstanceCallback>;
// as_tuple makes each awaited operation return its error code in a tuple instead of throwing.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::milliseconds kAcceptRetry{100};

void report(std::string_view what) { fmt::print(stderr, "single-instance: {}\n", what); }

ListenFailure listen_failed(std::string why) { return {false, std::move(why)}; }

// Held while this launch decides whether the socket file is stale; released on close.
std::expected<UniqueFd, std::string> lock_beside(const std::filesystem::path& socket) {
  const auto path = socket.parent_path() / "instance.lock";
  // O_NOFOLLOW makes open fail on a symbolic link in the lock file's place.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0)
    return std::unexpected(
        fmt::format("the lock {} cannot be opened: {}", path.native(), std::strerror(errno)));
  int locked = 0;
  do {
    // LOCK_EX blocks until any other launch inside listen_at closes its lock; EINTR is retried.
    locked = ::flock(fd.get(), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0)
    return std::unexpected(
        fmt::format("the lock {} cannot be taken: {}", path.native(), std::strerror(errno)));
  return fd;
}

// Binds, first removing a socket file that nobody listens at. Error: busy when somebody does.
std::expected<void, ListenFailure> bind_replacing_stale(Protocol::acceptor& acceptor,
                                                        const std::filesystem::path& socket) {
  const Protocol::endpoint endpoint(socket.native());
  boost::system::error_code error;
  acceptor.bind(endpoint, error);
  // address_in_use means a file already exists at the path. Connecting to it tells a live listener
  // from a leftover file.
  if (error == asio::error::address_in_use) {
    auto probe = connect_to(socket, kTimeLimit);
    // The probe's connection closes at once without a byte, which read_launch on the other side
    // treats as nothing to report.
    if (probe) return std::unexpected(ListenFailure{true, "another instance listens"});
    if (probe.error() != ECONNREFUSED && probe.error() != ENOENT)
      return std::unexpected(listen_failed(fmt::format(
          "the socket {} cannot be probed: {}", socket.native(), std::strerror(probe.error()))));
    if (::unlink(socket.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(listen_failed(fmt::format("the stale socket {} cannot be removed: {}",
                                                       socket.native(), std::strerror(errno))));
    // A second failure falls to the check below as a plain error, not as busy.
    acceptor.bind(endpoint, error);
  }
  if (error)
    return std::unexpected(listen_failed(
        fmt::format("the socket {} cannot be bound: {}", socket.native(), error.message())));
  return {};
}

Task<std::expected<Launch, std::string>> read_launch(Socket& socket) {
  std::array<std::uint8_t, kLengthBytes> head{};
  // as_tuple also returns the byte count, which separates a silent close (eof after 0 bytes) from
  // a message cut off partway.
  const auto head_read = co_await asio::async_read(socket, asio::buffer(head), kTuple);
  if (const auto& error = std::get<0>(head_read)) {
    // A probe or a launch that gave up connects and closes without a byte: nothing to say.
    if (error == asio::error::eof && std::get<1>(head_read) == 0)
      co_return std::unexpected(std::string());
    co_return std::unexpected(fmt::format("a message was cut short: {}", error.message()));
  }
  // decode_length refuses zero and lengths above kSingleInstanceMaxMessage, so the buffer below is
  // bounded by that maximum.
  auto length = decode_length(head);
  if (!length) co_return std::unexpected(std::move(length.error()));
  std::string body(*length, '\0');
  const auto body_read = co_await asio::async_read(socket, asio::buffer(body), kTuple);
  if (const auto& error = std::get<0>(body_read))
    co_return std::unexpected(fmt::format("a message was cut short: {}", error.message()));
  co_return decode_body(body);
}

// Reads within kTimeLimit. Error: the text to report (empty: nothing worth reporting).
Task<std::expected<Launch, std::string>> read_launch_in_time(Socket& socket) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(socket.get_executor(), kTimeLimit);
  // The || operator waits for whichever finishes first and cancels the other. Index 1 means the
  // timer won.
  auto first = co_await (read_launch(socket) || limit.async_wait(kTuple));
  if (first.index() == 1)
    co_return std::unexpected(std::string("a launch sent no complete message in time"));
  co_return std::move(std::get<0>(first));
}

// Exceptions are caught here, so a throwing callback is reported instead of propagating out of
// serve.
void run_callback(const SecondInstanceCallback& callback, const AppHandle& app, Launch launch) {
  try {
    callback(app, std::move(launch.args), std::move(launch.cwd));
  } catch (const std::exception& fault) {
    report(fmt::format("the second-launch callback failed: {}", fault.what()));
  } catch (...) {
    report("the second-launch callback failed: unknown fault");
  }
}

// Runs on the socket's own strand, so the time limit and the reads never race.
Task<void> serve(Socket socket, AppHandle app, Callback callback) {
  // SO_PEERCRED reports the credentials the peer had when it connected.
  auto peer = peer_uid(socket.native_handle());
  if (!peer || *peer != ::geteuid()) {
    report(peer ? fmt::format("refused a launch of user {}", *peer)
                : "refused a launch of an unknown user");
    co_return;
  }
  auto launch = co_await read_launch_in_time(socket);
  if (!launch) {
    if (!launch.error().empty()) report(fmt::format("ignored a launch: {}", launch.error()));
    co_return;
  }
  const std::array<std::uint8_t, 1> received{kReceived};
  const auto answered = co_await asio::async_write(socket, asio::buffer(received), kTuple);
  // The connection is closed before the callback runs, so it is not held open while the callback
  // works.
  socket.close();
  // A launch that has stopped waiting goes on by itself (and may hand over again): taking its
  // arguments too would open its files twice.
  if (std::get<0>(answered)) {
    report(
        fmt::format("ignored a launch that stopped waiting: {}", std::get<0>(answered).message()));
    co_return;
  }
  // Reached only after the answer byte was written, so the launch and this instance never both act
  // on the same arguments.
  run_callback(*callback, app, std::move(*launch));
}

// serve is started on the socket's strand executor, so its reads, writes and timer all run
// serialized there. Awaiting it keeps this coroutine alive until serve ends.
Task<void> serve_on_strand(Socket socket, AppHandle app, Callback callback) {
  auto strand = socket.get_executor();
  co_await asio::co_spawn(strand, serve(std::move(socket), std::move(app), std::move(callback)),
                          asio::use_awaitable);
}

// Takes every launch waiting on the socket. Error: the errno of a failure that is not one
// launch's own.
std::expected<void, int> take_waiting(Protocol::acceptor& acceptor, const AppHandle& app,
                                      const Callback& callback) {
  // The acceptor is non-blocking, so EAGAIN or EWOULDBLOCK means the queue is empty and the loop
  // ends. ECONNABORTED is a launch that left before it was taken, so it is skipped.
  for (;;) {
    auto accepted = base::accept_pending(acceptor.native_handle());
    if (!accepted) {
      const int error = accepted.error();
      if (error == EAGAIN || error == EWOULDBLOCK) return {};
      if (error == EINTR || error == ECONNABORTED) continue;
      return std::unexpected(error);
    }
    // Each connection gets a fresh strand over the acceptor's executor.
    Socket socket(asio::make_strand(acceptor.get_executor()));
    boost::system::error_code error;
    // If assign fails, the descriptor stays owned by accepted->fd and closes when that goes out of
    // scope.
    socket.assign(Protocol(), accepted->fd.get(), error);
    if (error) {
      report(fmt::format("a launch could not be taken: {}", error.message()));
      continue;
    }
    // Ownership passes to the Socket only after assign succeeded, so the descriptor has exactly
    // one owner.
    accepted->fd.release();
    app.runtime().spawn(serve_on_strand(std::move(socket), app, callback));
  }
}

}  // namespace

SocketFile::SocketFile(SocketFile&& other) noexcept
    : path_(std::move(other.path_)), device_(other.device_), inode_(other.inode_) {
  // Clearing the path makes the moved-from object's destructor skip the unlink.
  other.path_.clear();
}

SocketFile::~SocketFile() {
  if (path_.empty()) return;
  struct stat info {};
  // Device and inode must both match the file bound here. If another process has since put its own
  // socket file at the path, that file has a different identity and is left alone.
  if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_)
    ::unlink(path_.c_str());
}

std::expected<Listener, ListenFailure> listen_at(const std::filesystem::path& socket,
                                                 const asio::any_io_executor& executor) {
  // The lock is held through bind and listen below. A probe by another launch therefore never
  // meets a socket that is bound but not yet listening, and never unlinks it.
  auto lock = lock_beside(socket);
  if (!lock) return std::unexpected(listen_failed(std::move(lock.error())));
  // Made here rather than by the runtime, which leaves close-on-exec off: a web view's process
  // holding it would keep the instance reachable after the program ended.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd)
    return std::unexpected(
        listen_failed(fmt::format("a socket cannot be made: {}", std::strerror(errno))));
  Protocol::acceptor acceptor(executor);
  boost::system::error_code error;
  acceptor.assign(Protocol(), fd.get(), error);
  if (error)
    return std::unexpected(
        listen_failed(fmt::format("a socket cannot be made: {}", error.message())));
  // The descriptor is released only after assign succeeded, so a failed assign still closes it
  // through fd.
  fd.release();
  if (auto bound = bind_replacing_stale(acceptor, socket); !bound)
    return std::unexpected(std::move(bound.error()));

  // lstat right after the bind records the identity of the file this process created, which
  // SocketFile compares on destruction.
  struct stat info {};
  if (::lstat(socket.c_str(), &info) != 0)
    return std::unexpected(listen_failed(
        fmt::format("the socket {} vanished: {}", socket.native(), std::strerror(errno))));
  // The SocketFile exists before listen, so the file is also removed when listen fails below.
  SocketFile file(socket, info.st_dev, info.st_ino);
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error)
    return std::unexpected(listen_failed(
        fmt::format("the socket {} cannot listen: {}", socket.native(), error.message())));
  return Listener{std::move(file), std::move(acceptor)};
}

Task<void> accept_loop(Listener listener, AppHandle app, SecondInstanceCallback callback) {
  // Shared ownership lets every spawned serve keep the callback alive even if serve outlives this
  // loop.
  const auto shared = std::make_shared<const SecondInstanceCallback>(std::move(callback));
  auto& acceptor = listener.acceptor;
  for (;;) {
    // Waiting for readability rather than accepting one connection lets take_waiting accept every
    // queued connection in one wake-up.
    const auto [waited] = co_await acceptor.async_wait(Protocol::acceptor::wait_read, kTuple);
    // operation_aborted arrives when the acceptor is closed or its wait cancelled, and it ends the
    // loop.
    if (waited == asio::error::operation_aborted) co_return;
    // Any other wait error is handled like an accept failure: it is reported and followed by a
    // pause.
    auto taken = waited ? std::expected<void, int>(std::unexpect, waited.value())
                        : take_waiting(acceptor, app, shared);
    if (taken) continue;
    // Out of descriptors and the like: wait a little rather than spin.
    report(fmt::format("a launch could not be accepted: {}", std::strerror(taken.error())));
    asio::steady_timer pause(acceptor.get_executor(), kAcceptRetry);
    co_await pause.async_wait(kTuple);
  }
}

}  // namespace desktop::single_instance
