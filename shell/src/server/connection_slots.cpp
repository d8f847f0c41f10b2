#include "server/connection_slots.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace shell::server {

ConnectionSlots::ConnectionSlots(boost::asio::any_io_executor executor, std::size_t most)
    : most_(most), wake_(std::move(executor)) {}

ConnectionSlots::Lease::~Lease() {
  if (slots_ != nullptr) slots_->release(entry_);
}

void ConnectionSlots::Lease::attach(boost::beast::tcp_stream& stream) { entry_->stream = &stream; }

void ConnectionSlots::Lease::idle(bool waiting) {
  entry_->idle = waiting;
  if (waiting) entry_->idle_since = ++slots_->idle_order_;
}

desktop::Task<void> ConnectionSlots::room() {
  constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  while (entries_.size() >= most_) {
    close_longest_idle();
    // Woken when any connection ends, the closed one included.
    wake_.expires_at(boost::asio::steady_timer::time_point::max());
    co_await wake_.async_wait(kTuple);
  }
}

ConnectionSlots::Lease ConnectionSlots::take() {
  entries_.emplace_back();
  open_.store(entries_.size(), std::memory_order_relaxed);
  return Lease(this, std::prev(entries_.end()));
}

void ConnectionSlots::release(Entries::iterator entry) {
  entries_.erase(entry);
  open_.store(entries_.size(), std::memory_order_relaxed);
  wake_.cancel();
}

bool ConnectionSlots::close_longest_idle() {
  Entry* oldest = nullptr;
  for (Entry& entry : entries_) {
    if (entry.closing) return false;  // room is already being made
    if (entry.idle && entry.stream != nullptr &&
        (oldest == nullptr || entry.idle_since < oldest->idle_since))
      oldest = &entry;
  }
  if (oldest == nullptr) return false;
  oldest->closing = true;
  boost::beast::error_code ignored;
  oldest->stream->socket().close(ignored);  // its pending read ends, and so does the connection
  return true;
}

}  // namespace shell::server
