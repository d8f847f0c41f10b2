#pragma once
// This program's command groups, their manifests and the one capability that grants pages
// their commands. Pure data; any thread.

#include <vector>

#include "app/grants.hpp"
#include "app/permissions.hpp"

namespace app {

// The twelve command groups: the application's own commands, our desktop layer's root group
// and its nine built-in groups, and the "yarn-sim" plug-in.
std::span<const CommandGroup> program_command_groups();

// The manifests of program_command_groups(), in the same order.
std::vector<PermissionManifest> program_manifests();

// Every window, local pages and "http://localhost:*": the root group's default set, the window
// and web-view default sets a second time, the window and web-view commands granted beyond
// those sets, the application's thirteen commands and the "yarn-sim" default set.
Capability program_capability();

}  // namespace app
