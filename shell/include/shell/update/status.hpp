#pragma once
// The update state as the user sees it, and the managed record that holds it.

#include <cstdint>
#include <mutex>
#include <string>
#include <variant>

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

  std::variant<Idle, NotInThisBuild, Checking, UpToDate, Downloading, Ready, Installing, Installed, Failed> value;
};

// The compact Status JSON: "state" first, then the variant's fields in order. Any thread.
std::string to_json(const Status& status);

// Managed state of the application: the current Status (and, with the updater, the waiting
// update and the menu item, each behind a mutex of its own).
struct State {
  mutable std::mutex status_mutex;  // guards current_status
  Status current_status{Status::Idle{}};
};

}  // namespace shell::update
