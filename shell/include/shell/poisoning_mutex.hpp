#pragma once
// A mutex that is poisoned when a fault unwinds through a holder, after which taking it
// is a fault with a fixed message.

#include <exception>
#include <mutex>

#include "base/fault.hpp"

namespace shell {

class PoisoningMutex {
 public:
  explicit PoisoningMutex(const char* poisoned_text) : poisoned_text_(poisoned_text) {}

  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
      owner_.mutex_.unlock();
    }

   private:
    friend class PoisoningMutex;
    explicit Guard(PoisoningMutex& owner)
        : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    PoisoningMutex& owner_;
    int exceptions_;
  };

  // Locks until the guard goes. A poisoned mutex is a fault (left unlocked). Any thread.
  [[nodiscard]] Guard lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      base::fault(poisoned_text_);
    }
    return Guard(*this);
  }

 private:
  const char* poisoned_text_;
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace shell
