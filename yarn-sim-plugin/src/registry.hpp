#pragma once
// The registries of live workers, held as managed state: Sims (simulations) and Relaxes
// (settles). Each has one mutex over its map, held only for one lookup, insertion or removal,
// and an atomic id counter changed outside the lock.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "relax_thread.hpp"
#include "sim_thread.hpp"
#include "yarn_sim/error.hpp"

namespace yarn_sim_plugin {

// Handles shared between the map and the commands using them. Destroying the registry releases
// its handles, which closes their queues and joins their workers. Any thread.
template <class HandleType>
class Registry {
 public:
  using Handle = HandleType;

  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry() { shutdown(); }

  // A new reference to the handle of `id`, or "There is no ... numbered {id}.".
  std::expected<std::shared_ptr<Handle>, yarn_sim::SimError> get(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    const auto found = map_.find(id);
    if (found == map_.end()) return std::unexpected(missing(id));
    return found->second;
  }

  // Registers `handle` under the next id (1 first; wraps at 2^32) and returns the id. An entry
  // still holding that id after a wrap is replaced and its handle released.
  std::uint32_t insert(std::shared_ptr<Handle> handle) {
    const std::uint32_t id = counter_.fetch_add(1) + 1;
    std::shared_ptr<Handle> replaced;  // released after the lock: releasing may join a worker
    {
      std::lock_guard lock(mutex_);
      auto& slot = map_[id];
      replaced = std::exchange(slot, std::move(handle));
    }
    return id;
  }

  // Takes the handle of `id` out of the map, or "There is no ... numbered {id}.".
  std::expected<std::shared_ptr<Handle>, yarn_sim::SimError> remove(std::uint32_t id) {
    std::shared_ptr<Handle> taken;
    {
      std::lock_guard lock(mutex_);
      const auto found = map_.find(id);
      if (found == map_.end()) return std::unexpected(missing(id));
      taken = std::move(found->second);
      map_.erase(found);
    }
    return taken;
  }

  // Releases every handle; a worker no command holds ends and is joined here (a worker stuck
  // in its work is left behind after a short wait, see WorkerThread). Work in progress is asked
  // to stop first, also where a command still holds the handle. Not on a worker.
  void shutdown() {
    std::unordered_map<std::uint32_t, std::shared_ptr<Handle>> released;
    {
      std::lock_guard lock(mutex_);
      released.swap(map_);
    }
    for (auto& entry : released) entry.second->request_stop();
  }

 protected:
  explicit Registry(std::string_view missing_pattern) : missing_pattern_(missing_pattern) {}

 private:
  yarn_sim::SimError missing(std::uint32_t id) const {
    return yarn_sim::SimError::app(fmt::format(fmt::runtime(missing_pattern_), id));
  }

  std::string_view missing_pattern_;
  mutable std::mutex mutex_;  // guards map_
  std::unordered_map<std::uint32_t, std::shared_ptr<Handle>> map_;
  std::atomic<std::uint32_t> counter_{0};
};

class Sims final : public Registry<SimThread> {
 public:
  Sims() : Registry("There is no simulation numbered {}.") {}
};

class Relaxes final : public Registry<RelaxThread> {
 public:
  Relaxes() : Registry("There is no settle numbered {}.") {}
};

}  // namespace yarn_sim_plugin
