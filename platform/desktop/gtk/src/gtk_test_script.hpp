#pragma once
// Internal, test builds only: the scripts that stand in for the native dialogs. A script is the
// value of an environment variable, one line per dialog in the order they are shown; the last
// line answers every later one.

#ifdef DESKTOP_TEST_HOOKS

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace desktop::gtk {

// The line of `variable`'s script for the dialog shown now, counting the dialogs in `shown`; none
// when the variable is not set. Main thread.
inline std::optional<std::string_view> test_script_line(const char* variable, std::size_t& shown) {
  const char* script = std::getenv(variable);
  if (script == nullptr) return std::nullopt;
  std::string_view lines(script);
  for (std::size_t skip = shown++; skip > 0 && lines.contains('\n'); --skip)
    lines.remove_prefix(lines.find('\n') + 1);
  return lines.substr(0, lines.find('\n'));
}

}  // namespace desktop::gtk

#endif  // DESKTOP_TEST_HOOKS
