#pragma once
// Internal: the bound on the page server's open connections. At the bound, the connection that has
// held its slot longest without progress (waiting for a request, draining a body nobody asked for,
// or stalled while its peer takes no answer) is closed to make room; a connection accepted less
// than a second ago is never taken, so a page's new connection gets to send its request. With
// nothing to close, accepting pauses until a connection ends or one becomes old enough, and new
// connections wait in the listening socket's queue. So other local peers' connections cannot take
// the descriptors that the rest of the program needs, nor crowd out the page's own.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "desktop/task.hpp"

namespace shell::server {

// Closes `socket` with a reset rather than a graceful close: nothing of it lingers here, whether
// its peer takes the rest or not. Server thread.
void close_with_reset(boost::asio::ip::tcp::socket& socket);

class ConnectionSlots {
  using Clock = std::chrono::steady_clock;
  struct Entry {
    boost::beast::tcp_stream* stream = nullptr;  // set once the connection serves
    Clock::time_point accepted;
    Clock::time_point still_since;  // its last progress
    bool closable = true;           // false while a handler runs (a save dialog may be up)
    bool closing = false;           // closed to make room
  };
  using Entries = std::list<Entry>;

 public:
  // Most connections open at once.
  static constexpr std::size_t kMostConnections = 256;
  // A connection younger than this is never closed to make room.
  static constexpr std::chrono::seconds kFresh{1};

  // What a connection is doing, as far as making room goes.
  enum class Phase {
    waiting,   // for a request (the first one too): no progress until one has come
    handling,  // a handler runs: never closed
    writing,   // its answer: progress each time the peer takes a slice
    draining,  // a body nobody reads: no progress
  };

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
    // The connection's stream, which may be closed to make room.
    void attach(boost::beast::tcp_stream& stream);
    // Enters `phase`; its start counts as progress.
    void phase(Phase phase);
    // The peer took a slice of the answer.
    void progressed();

   private:
    ConnectionSlots* slots_;
    Entries::iterator entry_;
  };

  explicit ConnectionSlots(boost::asio::any_io_executor executor,
                           std::size_t most = kMostConnections);

  // Returns once another connection may be served, closing the one longest without progress at
  // the bound. Take the slot right after, without waiting in between. Server thread.
  desktop::Task<void> room();
  // A place for a connection just accepted; call after room(). Server thread.
  Lease take();
  // Connections open now. Any thread (for tests and benchmarks).
  std::size_t open() const { return open_.load(std::memory_order_relaxed); }

 private:
  void release(Entries::iterator entry);
  // Closes the connection longest without progress, if one may be closed; when none may, the time
  // at which one may have become closable.
  Clock::time_point close_longest_still();

  boost::asio::any_io_executor executor_;
  std::size_t most_;
  Entries entries_;
  std::atomic<std::size_t> open_{0};
  std::list<boost::asio::steady_timer*> waiting_;  // room() calls, woken when a connection ends
};

}  // namespace shell::server
