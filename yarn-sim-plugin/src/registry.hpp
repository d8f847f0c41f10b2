#pragma once
// The registries of live workers, held as managed state: Sims (simulations) and Relaxes
// (settles). Each has one mutex over its map, its places kept and its last id, held only for one
// lookup, insertion, removal or place kept. Each holds at most a fixed number of workers, counting
// those being created and those being destroyed until they have ended: each keeps a device until
// then. Ids are never given twice: once all 2^32 - 1 are given, creations are refused.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <desktop/page_life.hpp>
#include <fmt/format.h>

#include "base/fault.hpp"
#include "relax_thread.hpp"
#include "sim_thread.hpp"
#include "yarn_sim/error.hpp"

namespace yarn_sim_plugin {

// The live simulations and the live settles there may be at once. Each keeps a device, a worker
// thread and the graphics driver's threads of its own (the smallest costs about 13 MB and, on
// the CPU driver of an 8-core machine, 19 threads); the page runs one of each at a time, and
// more only for the moments in which a replaced run's destroy is still on its way.
inline constexpr std::size_t kMostLiveSims = 8;
inline constexpr std::size_t kMostLiveSettles = 8;

// What differs between the registries: their sentences and their bound.
struct RegistryTexts {
  std::string_view missing;  // "{}": the id asked for
  std::string_view full;     // "{}": the bound
  std::string_view spent;    // "{}": how many ids there are
  std::size_t most_live = 0;
};

// The last id a registry gives.
inline constexpr std::uint32_t kLastRunId = std::numeric_limits<std::uint32_t>::max();

// Handles shared between the map and the commands using them. Destroying the registry releases
// its handles, which closes their queues and joins their workers. Any thread.
template <class HandleType>
class Registry {
 public:
  using Handle = HandleType;

  // A place kept for a worker being created or ended: it counts against the bound until the
  // worker is registered in it, or until it is dropped (the creation failed, or the worker taken
  // out has ended). Move-only; the registry outlives it.
  class Place {
   public:
    Place(Place&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Place& operator=(Place&&) = delete;
    ~Place() { release(); }

    // Gives the place back now: a failed creation does so before its answer, so that a creation
    // sent once that answer is in finds the room.
    void release() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->give_back();
    }

   private:
    friend class Registry;
    explicit Place(Registry* owner) : owner_(owner) {}
    Registry* owner_;
  };

  // A worker taken out of the map: its id is gone, its place is kept until this is dropped.
  // Whoever ends the worker holds this until it has ended.
  struct Removed {
    Place place;
    std::shared_ptr<Handle> handle;  // released before the place
  };

  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry() { shutdown(); }

  // A new reference to the handle of `id`, or "There is no ... numbered {id}.".
  std::expected<std::shared_ptr<Handle>, yarn_sim::SimError> get(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    const auto found = map_.find(id);
    if (found == map_.end()) return std::unexpected(missing(id));
    return found->second.handle;
  }

  // A place for one more worker, or the refusal naming the bound when the registered workers
  // and the places already kept reach it, or the refusal saying the ids are spent when every id
  // left may go to a place already kept (those of workers being ended count too: a few
  // creations are refused early rather than one given an id twice).
  std::expected<Place, yarn_sim::SimError> keep_place() {
    {
      std::lock_guard lock(mutex_);
      if (places_ >= kLastRunId - last_id_) return std::unexpected(spent());
      if (map_.size() + places_ < texts_.most_live) {
        ++places_;
        return Place(this);
      }
    }
    return std::unexpected(full());
  }

  // Registers `handle` in `place` under the next id (1 first) and returns the id. The place
  // ensured there is one.
  std::uint32_t insert(Place place, std::shared_ptr<Handle> handle) {
    std::lock_guard lock(mutex_);
    if (last_id_ == kLastRunId) base::fault("a run was registered after the last id was given");
    const std::uint32_t id = ++last_id_;
    map_.emplace(id, Entry{std::move(handle), {}});
    place.owner_ = nullptr;  // the entry holds the place from now on
    --places_;
    return id;
  }

  // Keeps `watch` (the creating page's end, say) with the entry of `id` while it is registered;
  // drops it at once when `id` is gone already.
  void tie(std::uint32_t id, desktop::PageLife::Watch watch) {
    std::lock_guard lock(mutex_);
    const auto found = map_.find(id);
    if (found != map_.end()) std::swap(found->second.watch, watch);
  }  // the watch dropped here, after the lock: it takes the page's lock

  // Takes the worker of `id` out of the map, or "There is no ... numbered {id}.". The id is
  // gone from here on; its place counts until the Removed is dropped.
  std::expected<Removed, yarn_sim::SimError> remove(std::uint32_t id) {
    Entry taken;
    {
      std::lock_guard lock(mutex_);
      const auto found = map_.find(id);
      if (found == map_.end()) return std::unexpected(missing(id));
      taken = std::move(found->second);
      map_.erase(found);
      ++places_;
    }
    return Removed{Place(this), std::move(taken.handle)};
  }

  // Asks the work of every registered worker to stop, now and from then on (see
  // WorkerHandle::request_stop); the ids stay registered. Any thread.
  void stop_all() const {
    std::vector<std::shared_ptr<Handle>> live;
    {
      std::lock_guard lock(mutex_);
      for (const auto& entry : map_) live.push_back(entry.second.handle);
    }
    for (auto& handle : live) handle->request_stop();
  }

  // Releases every handle; a worker no command holds ends and is joined here (a worker stuck
  // in its work is left behind after a short wait, see WorkerThread). Work in progress is asked
  // to stop first, also where a command still holds the handle. Not on a worker.
  void shutdown() {
    std::unordered_map<std::uint32_t, Entry> released;
    {
      std::lock_guard lock(mutex_);
      released.swap(map_);
    }
    for (auto& entry : released) entry.second.handle->request_stop();
  }

 protected:
  explicit Registry(const RegistryTexts& texts) : texts_(texts) {}

  // Tests: the ids given so far, as after that many creations, without making them.
  void set_last_id(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    last_id_ = id;
  }

 private:
  // A registered worker and what is tied to its registration.
  struct Entry {
    std::shared_ptr<Handle> handle;
    desktop::PageLife::Watch watch;
  };

  void give_back() {
    std::lock_guard lock(mutex_);
    --places_;
  }

  yarn_sim::SimError missing(std::uint32_t id) const {
    return yarn_sim::SimError::app(fmt::format(fmt::runtime(texts_.missing), id));
  }

  yarn_sim::SimError full() const {
    // The plug-in's own refusal: from the application, with no condition word, as its others.
    return yarn_sim::SimError::app(fmt::format(fmt::runtime(texts_.full), texts_.most_live));
  }

  yarn_sim::SimError spent() const {
    return yarn_sim::SimError::app(fmt::format(fmt::runtime(texts_.spent), kLastRunId));
  }

  const RegistryTexts& texts_;
  mutable std::mutex mutex_;  // guards map_, places_ and last_id_
  std::unordered_map<std::uint32_t, Entry> map_;
  std::size_t places_ = 0;     // places kept for workers being created or ended
  std::uint32_t last_id_ = 0;  // the last id given
};

inline constexpr RegistryTexts kSimsTexts{
    "There is no simulation numbered {}.",
    "There are already {} live simulations, the most at once; destroy one before creating "
    "another.",
    "All {} simulation numbers have been given since the application started; restart it to "
    "create another.",
    kMostLiveSims,
};
inline constexpr RegistryTexts kRelaxesTexts{
    "There is no settle numbered {}.",
    "There are already {} live settles, the most at once; destroy one before starting another.",
    "All {} settle numbers have been given since the application started; restart it to start "
    "another.",
    kMostLiveSettles,
};

class Sims final : public Registry<SimThread> {
 public:
  Sims() : Registry(kSimsTexts) {}
};

class Relaxes final : public Registry<RelaxThread> {
 public:
  Relaxes() : Registry(kRelaxesTexts) {}
};

}  // namespace yarn_sim_plugin
