#include "desktop/detail/wait_hub.hpp"

#include <utility>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

namespace desktop::detail {
namespace {

// One hub per execution context. The context shuts its services down, newest first, before its
// scheduler drops the handlers still queued; closing the hub there destroys the parked
// completions while the context still exists.
class WaitHubService : public boost::asio::execution_context::service {
 public:
  using key_type = WaitHubService;
  static boost::asio::execution_context::id id;

  explicit WaitHubService(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context), hub_(std::make_shared<WaitHub>()) {}

  std::shared_ptr<WaitHub> hub() const { return hub_; }

 private:
  void shutdown() override { hub_->close(); }

  std::shared_ptr<WaitHub> hub_;
};

boost::asio::execution_context::id WaitHubService::id;

}  // namespace

std::optional<std::uint64_t> WaitHub::add(Resume resume) {
  std::unique_lock lock(mutex_);
  if (!open_) {
    lock.unlock();
    return std::nullopt;  // `resume` is destroyed outside the lock
  }
  const auto ticket = next_ticket_++;
  waits_.emplace(ticket, std::move(resume));
  return ticket;
}

void WaitHub::fire(std::uint64_t ticket) {
  // Posting and dropping the completion both happen under the lock, so the context cannot finish
  // closing the hub (and go away) in between.
  std::lock_guard lock(mutex_);
  const auto found = waits_.find(ticket);
  if (found == waits_.end()) return;
  Resume resume = std::move(found->second);
  waits_.erase(found);
  resume();
}

void WaitHub::close() {
  std::unordered_map<std::uint64_t, Resume> parked;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    parked.swap(waits_);
  }
  parked.clear();  // outside the lock: destroying a suspended coroutine may complete other waits
}

std::shared_ptr<WaitHub> wait_hub_for(const boost::asio::any_io_executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  return boost::asio::use_service<WaitHubService>(context).hub();
}

}  // namespace desktop::detail
