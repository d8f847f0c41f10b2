#pragma once
// A bundle of the program laid out in a folder as `make install` does (identity file at the
// root, executable three folders down), and signed-update archives of bundles.

#include <filesystem>
#include <optional>
#include <string>

namespace shell::testing {

inline constexpr const char* kBundleIdentity = "co.quorvane.tessalune";

class FakeBundle {
 public:
  // Lays out "<parent>/Tessalune" whose executable's content names `version`.
  FakeBundle(const std::filesystem::path& parent, const std::string& version);
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path executable() const { return root_ / "usr/bin/tessalune"; }
  // The version the executable on disk names, or "<none>".
  std::string version_on_disk() const;

 private:
  std::filesystem::path root_;
};

// A tar.gz of a bundle of `version` that records it in its version file; without the identity
// file when `ours` is false.
std::string bundle_archive(const std::string& version, bool ours = true);
// The same recording `recorded` as its version, or without a version file when none.
std::string bundle_archive(const std::string& version, bool ours,
                           const std::optional<std::string>& recorded);

}  // namespace shell::testing
