#pragma once
// A value behind a poisoning mutex: taking it after a fault unwound through a holder is a fault
// with the value's fixed message.

#include <utility>

#include "shell/poisoning_mutex.hpp"

namespace shell::update {

template <class T>
class Locked {
 public:
  explicit Locked(const char* poisoned_text, T value = T{})
      : mutex_(poisoned_text), value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    T& operator*() const { return value_; }
    T* operator->() const { return &value_; }

   private:
    friend class Locked;
    Guard(PoisoningMutex& mutex, T& value) : guard_(mutex.lock()), value_(value) {}
    PoisoningMutex::Guard guard_;
    T& value_;
  };

  // Holds the lock until the guard goes; never across a wait. A poisoned lock is a fault. Any
  // thread.
  [[nodiscard]] Guard lock() { return Guard(mutex_, value_); }

 private:
  PoisoningMutex mutex_;
  T value_;  // guarded by mutex_
};

}  // namespace shell::update
