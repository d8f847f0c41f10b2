#pragma once
// Internal: the release feed's manifest.

#include <expected>
#include <string>
#include <string_view>

#include "desktop/updater.hpp"

namespace desktop::updater {

// Reads the manifest `body` and the build for `target`. Error: what is malformed or missing.
std::expected<Release, std::string> read_manifest(std::string_view body, std::string_view target);

}  // namespace desktop::updater
