#pragma once
// Internal: the bound on the page server's open connections. At the bound, the connection that has
// waited longest for its next request is closed to make room; with none waiting, accepting pauses
// until one ends, and new connections wait in the listening socket's queue. So other local users'
// connections cannot take the descriptors that the rest of the program needs.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "desktop/task.hpp"

namespace shell::server {

class ConnectionSlots {
  struct Entry {
    boost::beast::tcp_stream* stream = nullptr;  // set once the connection serves
    bool idle = false;                           // waiting for a request
    bool closing = false;                        // closed to make room
    std::uint64_t idle_since = 0;                // order of becoming idle
  };
  using Entries = std::list<Entry>;

 public:
  // Most connections open at once.
  static constexpr std::size_t kMostConnections = 256;

  // One connection's place among the open ones; freed when dropped. Server thread.
  class Lease {
   public:
    Lease(ConnectionSlots* slots, Entries::iterator entry) : slots_(slots), entry_(entry) {}
    Lease(Lease&& other) noexcept
        : slots_(std::exchange(other.slots_, nullptr)), entry_(other.entry_) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    // The connection's stream, which may be closed to make room while idle.
    void attach(boost::beast::tcp_stream& stream);
    // Marks the connection as waiting for a request (true) or busy with one (false).
    void idle(bool waiting);

   private:
    ConnectionSlots* slots_;
    Entries::iterator entry_;
  };

  explicit ConnectionSlots(boost::asio::any_io_executor executor,
                           std::size_t most = kMostConnections);

  // Returns once another connection may be served, closing the longest-idle one at the bound.
  // Server thread.
  desktop::Task<void> room();
  // A place for a connection just accepted; call after room(). Server thread.
  Lease take();
  // Connections open now. Any thread (for tests and benchmarks).
  std::size_t open() const { return open_.load(std::memory_order_relaxed); }

 private:
  void release(Entries::iterator entry);
  bool close_longest_idle();

  std::size_t most_;
  Entries entries_;
  std::atomic<std::size_t> open_{0};
  std::uint64_t idle_order_ = 0;
  boost::asio::steady_timer wake_;  // cancelled when a connection ends
};

}  // namespace shell::server
