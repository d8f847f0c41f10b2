#pragma once
// Internal: the running instance's side of the hand-over.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "desktop/app_handle.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/task.hpp"

namespace desktop::single_instance {

// The socket file this process bound; removed on destruction unless another process has put
// its own in its place since. Move-only.
class SocketFile {
 public:
  SocketFile(std::filesystem::path path, dev_t device, ino_t inode)
      : path_(std::move(path)), device_(device), inode_(inode) {}
  SocketFile(SocketFile&& other) noexcept;
  SocketFile& operator=(SocketFile&&) = delete;
  SocketFile(const SocketFile&) = delete;
  SocketFile& operator=(const SocketFile&) = delete;
  ~SocketFile();

 private:
  std::filesystem::path path_;  // empty once moved from
  dev_t device_;
  ino_t inode_;
};

struct Listener {
  SocketFile file;  // declared first: the socket closes before its file goes
  boost::asio::local::stream_protocol::acceptor acceptor;
};

struct ListenFailure {
  bool busy;  // another instance listens there now: hand over to it instead
  std::string why;
};

// Binds and listens at `socket`, replacing a stale socket file that nobody listens at. Holds a
// lock file beside it meanwhile, so two launches never both replace it. Main thread (blocking).
std::expected<Listener, ListenFailure> listen_at(const std::filesystem::path& socket,
                                                 const boost::asio::any_io_executor& executor);

// Accepts later launches until the runtime shuts down (which destroys the listener and so
// removes the socket file). Each connection runs on a strand of its own: a peer of another user
// is refused, a message read within kTimeLimit, and `callback` run on the runtime's thread after
// the answer. Spawn it with Runtime::spawn.
Task<void> accept_loop(Listener listener, AppHandle app, SecondInstanceCallback callback);

}  // namespace desktop::single_instance
