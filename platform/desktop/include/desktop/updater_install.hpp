#pragma once
// The updater's install on Linux: the bundle is the relocatable folder that holds the executable
// three folders down ("<bundle>/usr/bin/<name>") and an identity file at its root. An update is a
// signed tar.gz of the bundle's contents, unpacked beside the bundle and swapped in whole.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace desktop::updater {

class Update;

// The identity file at the bundle's root: the application's identifier and a line feed.
inline constexpr std::string_view kIdentityFile = "bundle-identity";
// The version file at the bundle's root: the version of the program it holds and a line feed.
// It travels inside the signed archive, so it says what the signature covers.
inline constexpr std::string_view kVersionFile = "bundle-version";

// Whether a staged bundle recording the version `recorded` may replace the running one. Error:
// why not. Called on the installing thread.
using StagedVersionCheck =
    std::function<std::expected<void, std::string>(std::string_view recorded)>;

// Where the running program lives and what its bundle must say it is.
struct BundleTarget {
  std::filesystem::path
      executable;        // read once at start: after a swap /proc/self/exe names the old tree
  std::string identity;  // the text of the identity file, without its line end
};

enum class BundleError {
  too_shallow,  // the executable has fewer than three folders above it
  not_ours,     // no identity file naming us, or the executable is not where a bundle keeps it
};

// The bundle three folders above `target.executable`, when it carries the identity file and the
// executable at the place a bundle keeps it. Any thread (reads the disk).
std::expected<std::filesystem::path, BundleError> bundle_of(const BundleTarget& target);

// Replaces the bundle of `target` with the tree in `archive` (a tar.gz of the bundle's contents,
// already verified): unpacks it into a fresh staging folder beside the bundle (no file or folder
// writable by group or others), checks its identity, its executable and, with `accept`, the
// version it records, swaps the two folders in one step and removes the old tree (a failure there
// is a warning on standard error). Before the swap a failure leaves the bundle untouched and
// removes the staging folder. Error: the step that failed and why. Blocking; any thread.
std::expected<void, std::string> install(std::span<const std::uint8_t> archive,
                                         const BundleTarget& target,
                                         const StagedVersionCheck& accept);

// The same for an update of the feed: the staged bundle must record the update's version, and the
// version choice must offer it (Update::accepts_recorded); the version names the errors.
// Blocking; any thread.
std::expected<void, std::string> install(const Update& update,
                                         std::span<const std::uint8_t> archive,
                                         const BundleTarget& target);

}  // namespace desktop::updater
