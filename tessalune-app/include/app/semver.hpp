#pragma once
// Semantic versions (major.minor.patch[-pre][+build]) with their precedence order.
// Shared by the package identity and the update code; immutable values, any thread.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app {

// One dot-separated pre-release identifier: numeric (no leading zero) or alphanumeric.
using PreReleaseId = std::variant<std::uint64_t, std::string>;

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<PreReleaseId> pre;  // empty: a release
  std::string build;              // dot-separated metadata as written, "" when absent

  // Parses strict semantic-version text; the error names what is wrong.
  static std::expected<SemVer, std::string> parse(std::string_view text);

  // major.minor.patch, then "-" and the pre-release identifiers, then "+" and the build metadata.
  std::string to_string() const;

  // Precedence: numeric fields, then a pre-release below its release, identifier by identifier
  // (numbers numerically and below words, words by byte value, a shorter list first).
  // Build metadata takes no part: equality here is equal precedence.
  friend std::weak_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// All five parts equal, build metadata included (what a list of versions is matched with).
bool identical(const SemVer& a, const SemVer& b);

// A strict total order: precedence first, then the build metadata text by byte value as the last
// tie-break, so that only identical versions compare equal.
std::strong_ordering total_order(const SemVer& a, const SemVer& b);

}  // namespace app
