/*
 * Runs registered end handlers once, on the first end(). Each handler is kept under a key, and the
 * Watch returned for it holds a weak pointer and that key, so destroying or reassigning the Watch
 * unregisters it. A handler registered after the end runs at once, and handlers always run outside
 * the mutex.
 */
#include "desktop/page_life.hpp"

#include <utility>
#include <vector>

namespace desktop {

PageLife::Watch& PageLife::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    forget();
    page_ = std::move(other.page_);
    // other's page_ was moved out and is empty, so its destructor unregisters nothing.
    key_ = other.key_;
  }
  return *this;
}

PageLife::Watch::~Watch() { forget(); }

void PageLife::Watch::forget() {
  // Clearing page_ first makes a second forget do nothing; a page already destroyed locks to null.
  auto page = std::exchange(page_, {}).lock();
  if (!page) return;
  EndHandler dropped;  // released outside the lock: it may own what takes other locks
  std::lock_guard lock(page->mutex_);
  auto found = page->handlers_.find(key_);
  // The key is gone when end() already took the handlers and ran them.
  if (found == page->handlers_.end()) return;
  dropped = std::move(found->second);
  page->handlers_.erase(found);
}

std::shared_ptr<PageLife> PageLife::create() { return std::make_shared<PageLife>(Token{}); }

PageLife::Watch PageLife::on_end(EndHandler handler) {
  {
    std::lock_guard lock(mutex_);
    if (!ended_) {
      const std::uint64_t key = next_key_++;
      handlers_.emplace(key, std::move(handler));
      return Watch(weak_from_this(), key);
    }
  }
  // The page has ended, so the handler runs now, outside the lock, and the empty Watch has nothing
  // to forget.
  handler();
  return Watch();
}

void PageLife::end() {
  std::map<std::uint64_t, EndHandler> ending;
  {
    std::lock_guard lock(mutex_);
    // Only the first end() runs handlers; later calls return here.
    if (ended_) return;
    ended_ = true;
    ending.swap(handlers_);
  }
  // The map was swapped out under the lock, so handlers run without it and may call on_end or
  // forget themselves.
  for (auto& [key, handler] : ending) handler();
}

bool PageLife::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace desktop
