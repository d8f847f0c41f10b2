#pragma once
// Internal: the shared failure step of an update check.

#include <optional>
#include <string>

#include "desktop/app_handle.hpp"

namespace shell::update {

// Reports a failed check (severity 2, with the waiting version or null) and moves the Status back
// to the waiting update, or to failed "could not reach the update server". Any thread.
void check_failed(const std::string& reason, const std::optional<std::string>& waiting,
                  const desktop::AppHandle& app, const std::string& detail);

}  // namespace shell::update
