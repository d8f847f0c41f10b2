#include "server/connection_slots.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace shell::server {
namespace {

// With nothing closable, how soon to look again: a handler may have finished meanwhile.
constexpr std::chrono::milliseconds kLookAgain{200};

}  // namespace

void close_with_reset(boost::asio::ip::tcp::socket& socket) {
  boost::beast::error_code ignored;
  socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

ConnectionSlots::ConnectionSlots(boost::asio::any_io_executor executor, std::size_t most)
    : executor_(std::move(executor)), most_(most) {}

ConnectionSlots::Lease::~Lease() {
  if (slots_ != nullptr) slots_->release(entry_);
}

void ConnectionSlots::Lease::attach(boost::beast::tcp_stream& stream) { entry_->stream = &stream; }

void ConnectionSlots::Lease::phase(Phase phase) {
  entry_->closable = phase != Phase::handling;
  entry_->still_since = Clock::now();
}

void ConnectionSlots::Lease::progressed() { entry_->still_since = Clock::now(); }

desktop::Task<void> ConnectionSlots::room() {
  constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  while (entries_.size() >= most_) {
    boost::asio::steady_timer wake(executor_, close_longest_still());
    // Listed while it waits, and unlisted however the wait ends (the runtime may drop it unrun).
    struct Listed {
      std::list<boost::asio::steady_timer*>& list;
      std::list<boost::asio::steady_timer*>::iterator at;
      ~Listed() { list.erase(at); }
    } listed{waiting_, waiting_.insert(waiting_.end(), &wake)};
    co_await wake.async_wait(kTuple);
  }
}

ConnectionSlots::Lease ConnectionSlots::take() {
  const auto now = Clock::now();
  entries_.push_back(Entry{.accepted = now, .still_since = now});
  open_.store(entries_.size(), std::memory_order_relaxed);
  return Lease(this, std::prev(entries_.end()));
}

void ConnectionSlots::release(Entries::iterator entry) {
  entries_.erase(entry);
  open_.store(entries_.size(), std::memory_order_relaxed);
  for (boost::asio::steady_timer* wake : waiting_) wake->cancel();
}

ConnectionSlots::Clock::time_point ConnectionSlots::close_longest_still() {
  const auto now = Clock::now();
  auto look_again = now + kLookAgain;
  Entry* longest = nullptr;
  for (Entry& entry : entries_) {
    // Room is being made (woken when it is), unless a request that came just before the close
    // runs its handler now, which may take long.
    if (entry.closing && entry.closable) return Clock::time_point::max();
    if (entry.closing || !entry.closable || entry.stream == nullptr) continue;
    if (now - entry.accepted < kFresh) {
      look_again = std::min(look_again, entry.accepted + kFresh);
      continue;
    }
    if (longest == nullptr || entry.still_since < longest->still_since) longest = &entry;
  }
  if (longest == nullptr) return look_again;
  longest->closing = true;
  // With a reset: a stalled peer would never take a graceful close, which would keep its unsent
  // answer in the kernel meanwhile. Its pending operation ends, and so does the connection.
  close_with_reset(longest->stream->socket());
  return Clock::time_point::max();
}

}  // namespace shell::server
