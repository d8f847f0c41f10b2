/*
 * Parses, prints and orders semantic version strings of the form major.minor.patch, with optional
 * pre-release and build parts. parse first cuts off the build part at the first "+", then the
 * pre-release at the first "-", and only then splits the core. operator<=> ranks by precedence,
 * which ignores build text, while total_order and identical also compare build text.
 */
#include "app/semver.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace app {
namespace {

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
  if (s.empty() || !all_digits(s))
    return std::unexpected(fmt::format("the {} is not a number", what));
  // "0" passes, but "01" fails.
  if (s.size() > 1 && s.front() == '0')
    return std::unexpected(fmt::format("the {} has a leading zero", what));
  std::uint64_t value = 0;
  // After the digit check, from_chars can fail only on overflow, so 18446744073709551616 is
  // refused as too large.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size())
    return std::unexpected(fmt::format("the {} is too large", what));
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = s.find('.', start);
    // substr with npos takes the rest; an empty input or a trailing dot yields an empty part,
    // which every caller rejects.
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::expected<std::vector<PreReleaseId>, std::string> parse_pre(std::string_view s) {
  std::vector<PreReleaseId> ids;
  for (auto part : split_dots(s)) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_ident_char))
      return std::unexpected(fmt::format("pre-release identifier \"{}\" is not valid", part));
    // Mixed parts such as "rc1" stay text; only all-digit parts become numbers and so face the
    // leading-zero check.
    if (!all_digits(part)) {
      ids.emplace_back(std::string(part));
      continue;
    }
    auto n = parse_number(part, "pre-release number");
    if (!n) return std::unexpected(n.error());
    ids.emplace_back(*n);
  }
  return ids;
}

std::expected<void, std::string> check_build(std::string_view s) {
  for (auto part : split_dots(s))
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_ident_char))
      return std::unexpected(fmt::format("build identifier \"{}\" is not valid", part));
  return {};
}

std::weak_ordering compare_id(const PreReleaseId& a, const PreReleaseId& b) {
  const auto* na = std::get_if<std::uint64_t>(&a);
  const auto* nb = std::get_if<std::uint64_t>(&b);
  if (na && nb) return *na <=> *nb;
  if (na) return std::weak_ordering::less;  // numbers rank below words
  if (nb) return std::weak_ordering::greater;
  // Text identifiers compare character by character, so "alpha" ranks below "beta".
  return std::get<std::string>(a).compare(std::get<std::string>(b)) <=> 0;
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build part is cut first so that a "-" inside it, as in 1.0.0+b-1, is not taken for a
  // pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (auto ok = check_build(v.build); !ok) return std::unexpected(ok.error());
    core = core.substr(0, plus);
  }
  // The first "-" starts the pre-release; later dashes belong to its identifiers.
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    auto pre = parse_pre(core.substr(dash + 1));
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
    core = core.substr(0, dash);
  }
  const auto fields = split_dots(core);
  if (fields.size() != 3)
    return std::unexpected(fmt::format("\"{}\" is not major.minor.patch", core));
  std::uint64_t* targets[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major version", "minor version", "patch version"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = parse_number(fields[i], names[i]);
    if (!n) return std::unexpected(n.error());
    *targets[i] = *n;
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  for (std::size_t i = 0; i < pre.size(); ++i) {
    out += i == 0 ? '-' : '.';
    if (const auto* n = std::get_if<std::uint64_t>(&pre[i]))
      out += std::to_string(*n);
    else
      out += std::get<std::string>(pre[i]);
  }
  if (!build.empty()) out += "+" + build;
  return out;
}

std::weak_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // If both lack a pre-release they are equal; if only one lacks it, that one ranks higher, so
  // 1.0.0 is above 1.0.0-rc.
  if (a.pre.empty() || b.pre.empty()) return b.pre.size() <=> a.pre.size();  // release ranks above
  const auto n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_id(a.pre[i], b.pre[i]); c != 0) return c;
  // When the leading identifiers are equal, the longer list ranks higher: 1.0.0-a is below
  // 1.0.0-a.1.
  return a.pre.size() <=> b.pre.size();
}

bool identical(const SemVer& a, const SemVer& b) { return total_order(a, b) == 0; }

std::strong_ordering total_order(const SemVer& a, const SemVer& b) {
  const auto precedence = a <=> b;
  if (precedence < 0) return std::strong_ordering::less;
  if (precedence > 0) return std::strong_ordering::greater;
  // Equal precedence falls back to the build text, so 1.0.0+a and 1.0.0+b are not identical.
  return a.build.compare(b.build) <=> 0;
}

}  // namespace app
