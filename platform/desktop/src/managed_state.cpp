/*
 * Keeps one shared state object per type behind a shared mutex. insert faults on a null value or
 * on a second value for the same type. find returns the raw pointer or null, and require turns
 * null into a fault.
 */
#include "desktop/managed_state.hpp"

#include <mutex>

#include <boost/core/demangle.hpp>
#include <fmt/format.h>

#include "base/fault.hpp"

namespace desktop {

void ManagedState::insert(const std::type_info& type, std::shared_ptr<void> value) {
  if (!value)
    base::fault(fmt::format("a null state of type {} was to be managed",
                            boost::core::demangle(type.name())));
  std::unique_lock lock(mutex_);
  // An existing entry is kept; the new value is not stored.
  const bool inserted = entries_.emplace(std::type_index(type), std::move(value)).second;
  // The lock is released before a duplicate is reported, so the fault runs without it.
  lock.unlock();
  if (!inserted)
    base::fault(
        fmt::format("the state of type {} is managed twice", boost::core::demangle(type.name())));
}

void* ManagedState::find(const std::type_info& type) const {
  std::shared_lock lock(mutex_);
  const auto found = entries_.find(std::type_index(type));
  return found == entries_.end() ? nullptr : found->second.get();
}

void* ManagedState::require(const std::type_info& type) const {
  void* state = find(type);
  if (state == nullptr)
    base::fault(fmt::format("no state of type {} is managed", boost::core::demangle(type.name())));
  return state;
}

}  // namespace desktop
