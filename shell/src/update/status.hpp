#pragma once
// The update state as the user sees it, and the managed record that holds it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/menu.hpp"
#include "desktop/updater.hpp"
#include "update/locked.hpp"
#include "update/task_lock.hpp"

namespace shell::update {

struct Status {
  struct Idle {};
  struct NotInThisBuild {};
  struct Checking {};
  struct UpToDate {};
  struct Downloading {
    std::string version;
    std::uint64_t received = 0;
    std::uint64_t total = 0;  // 0: the size was not announced
  };
  struct Ready {
    std::string version;
  };
  struct Installing {
    std::string version;
  };
  struct Installed {
    std::string version;
  };
  struct Failed {
    std::string detail;
  };

  std::variant<Idle, NotInThisBuild, Checking, UpToDate, Downloading, Ready, Installing, Installed,
               Failed>
      value;
};

// The compact Status JSON: "state" first, then the variant's fields in order. Any thread.
std::string to_json(const Status& status);

// A downloaded, verified update waiting to be installed; in memory only.
struct ReadyUpdate {
  desktop::updater::Update update;
  std::vector<std::uint8_t> bytes;
};

// Managed state of the application: the current Status, the waiting update and the update menu
// item, each behind a lock of its own; the three are never held together.
struct State {
  Locked<Status> current_status{"update status lock poisoned", Status{Status::Idle{}}};
  Locked<std::optional<ReadyUpdate>> ready_update{"update ready lock poisoned"};
  Locked<std::optional<desktop::MenuItem>> update_item{"update menu lock poisoned"};
  // Held by each update check for its whole run, so two checks never empty each other's slot or
  // download twice.
  TaskLock fetch_lock;
};

}  // namespace shell::update
