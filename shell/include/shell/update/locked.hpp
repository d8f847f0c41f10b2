#pragma once
// A value behind a mutex that is poisoned when a fault unwinds through a holder; taking it after
// that is a fault with the value's fixed message.

#include <exception>
#include <mutex>
#include <utility>

#include "base/fault.hpp"

namespace shell::update {

template <class T>
class Locked {
 public:
  explicit Locked(const char* poisoned_text, T value = T{})
      : poisoned_text_(poisoned_text), value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
      owner_.mutex_.unlock();
    }
    T& operator*() const { return owner_.value_; }
    T* operator->() const { return &owner_.value_; }

   private:
    friend class Locked;
    explicit Guard(Locked& owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    Locked& owner_;
    int exceptions_;
  };

  // Holds the lock until the guard goes; never across a wait. A poisoned lock is a fault. Any
  // thread.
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
  T value_;                // guarded by mutex_
};

}  // namespace shell::update
