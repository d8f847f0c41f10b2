#pragma once
// Managed state: one shared object per type, registered once, looked up by type from handlers,
// tasks and hooks on any thread.

#include <memory>
#include <shared_mutex>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace desktop {

// Objects stay registered until the application is gone, so references handed out stay valid as
// long as an AppHandle lives. The objects guard their own data; only the registry is locked here.
class ManagedState {
 public:
  // Registers `value` as the state of type T. A null value, or a second state of the same type,
  // is a fault. Any thread.
  template <class T>
  T& manage(std::shared_ptr<T> value) {
    static_assert(!std::is_const_v<T> && !std::is_reference_v<T>);
    T* object = value.get();
    insert(typeid(T), std::shared_ptr<void>(std::move(value)));  // faults on null
    return *object;
  }

  template <class T, class... Args>
  T& emplace(Args&&... args) {
    return manage<T>(std::make_shared<T>(std::forward<Args>(args)...));
  }

  // The state of type T, or nullptr when none is registered. Any thread.
  template <class T>
  T* try_get() const {
    return static_cast<T*>(find(typeid(T)));
  }

  // The state of type T; a fault when none is registered. Any thread.
  template <class T>
  T& get() const {
    return *static_cast<T*>(require(typeid(T)));
  }

 private:
  void insert(const std::type_info& type, std::shared_ptr<void> value);
  void* find(const std::type_info& type) const;
  void* require(const std::type_info& type) const;

  mutable std::shared_mutex mutex_;  // guards entries_
  std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace desktop
