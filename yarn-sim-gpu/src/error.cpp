/*
 * Builds the SimError values the simulation reports. Each device constructor trims the GPU layer's
 * error text with `tail`, puts it into an English sentence, and records a condition code with
 * named values and an action: Reload for adapter, open and tier problems, Report for failed reads,
 * NewDevice for sizes the device cannot meet. `tail` works on UTF-8 code points, so it trims
 * Unicode white space and never splits a multi-byte character. App errors carry no condition and
 * set the flag that device errors leave false.
 */
#include "yarn_sim/error.hpp"

#include <fmt/format.h>

#include "yarn_sim/adapter_needs.hpp"

namespace yarn_sim {
namespace {

// These are exactly the code points Unicode marks White_Space; `tail` trims only these.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the UTF-8 sequence starting at `pos`; sets `len` to its byte length. Malformed bytes
// decode as one non-white-space unit of length 1, so they are never trimmed.
char32_t decode_at(std::string_view s, size_t pos, size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  len = 1;
  if (b0 < 0x80) return b0;
  // The lead byte gives the length: 0xF0 and up four bytes, 0xE0 three, 0xC0 two; a stray
  // continuation byte (0x80–0xBF) gives 0 and is malformed, as is a sequence running past the end.
  size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (n == 0 || pos + n > s.size()) return 0xFFFD;
  // The lead byte keeps its low 7 − n bits. For "é" (C3 A9): n = 2, c = 0x03, then (0x03 << 6) |
  // 0x29 = 0xE9.
  char32_t c = b0 & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    // `len` is still 1 here, so the bad byte is the next code point's start.
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
  }
  len = n;
  return c;
}

// Start offsets of the code points of `s`.
std::vector<size_t> code_point_starts(std::string_view s) {
  std::vector<size_t> starts;
  // `decode_at` always sets `len` to at least 1, so `pos` advances and the loop ends; each
  // malformed byte becomes its own entry.
  for (size_t pos = 0, len = 0; pos < s.size(); pos += len) {
    starts.push_back(pos);
    decode_at(s, pos, len);
  }
  return starts;
}

// The condition's values are stored next to the sentence; the false flag is what `app` sets true.
SimError device_error(std::string message, std::string_view code,
                      std::vector<std::pair<std::string_view, std::string>> values,
                      SimAction action) {
  return SimError{std::move(message), SimCondition{code, std::move(values)}, false, action};
}

}  // namespace

std::string_view to_text(SimAction action) {
  switch (action) {
    case SimAction::Report: return "report";
    case SimAction::Reload: return "reload";
    case SimAction::NewDevice: return "new-device";
  }
  // Reached only for a value outside the three enumerators.
  return "report";
}

std::string tail(std::string_view text) {
  const auto starts = code_point_starts(text);
  // The kept code points are [first, last); `len` is only scratch for `decode_at`.
  size_t first = 0, last = starts.size();
  size_t len = 0;
  while (first < last && is_white_space(decode_at(text, starts[first], len))) ++first;
  while (last > first && is_white_space(decode_at(text, starts[last - 1], len))) --last;
  // When every code point is white space, `first` equals `starts.size()` and both ends become
  // `text.size()`, giving an empty string.
  const size_t begin = first < starts.size() ? starts[first] : text.size();
  size_t end = last < starts.size() ? starts[last] : text.size();
  while (end > begin && text[end - 1] == '.') --end;
  return std::string(text.substr(begin, end - begin));
}

// No condition, flag true, action Report.
SimError SimError::app(std::string message) {
  return SimError{std::move(message), std::nullopt, true, SimAction::Report};
}

// The same trimmed reason goes into the sentence and the condition's "reason" value.
SimError SimError::no_adapter(std::string_view adapter_error) {
  auto reason = tail(adapter_error);
  return device_error(fmt::format("No graphics adapter is available: {}.", reason),
                      "no_adapter_reason", {{"reason", reason}}, SimAction::Reload);
}

SimError SimError::open_failed(std::string_view tier, std::string_view device_error_text) {
  auto reason = tail(device_error_text);
  return device_error(
      fmt::format("The graphics device could not be opened at memory tier {}: {}.", tier, reason),
      "open_failed", {{"tier", std::string(tier)}, {"reason", reason}}, SimAction::Reload);
}

SimError SimError::read_failed(std::string_view what, std::string_view map_error) {
  auto reason = tail(map_error);
  return device_error(
      fmt::format("Results could not be read back from the graphics device ({}): {}.", what,
                  reason),
      "read_failed", {{"what", std::string(what)}, {"reason", reason}}, SimAction::Report);
}

SimError SimError::tier_differs(std::string_view granted, std::string_view asked) {
  return device_error(
      fmt::format("The graphics device gave memory tier {}, and the simulation was set up for "
                  "tier {} at startup.",
                  granted, asked),
      "tier_differs", {{"granted", std::string(granted)}, {"asked", std::string(asked)}},
      SimAction::Reload);
}

// NewDevice rather than Reload: the net needs more than the binding limit of this device.
SimError SimError::relax_too_large(std::uint64_t bytes, std::uint64_t limit) {
  return device_error(
      fmt::format("The fabric is too large for this graphics device to settle: it needs a buffer "
                  "of {} bytes, and the device binds {} bytes at most.",
                  bytes, limit),
      "relax_too_large", {{"bytes", std::to_string(bytes)}, {"limit", std::to_string(limit)}},
      SimAction::NewDevice);
}

SimError SimError::tier_unsupported(std::string_view supported, std::string_view asked,
                                    std::uint64_t storage_binding, std::uint64_t buffer) {
  return device_error(
      fmt::format("The graphics adapter now supports memory tier {} only, and the simulation was "
                  "set up for tier {} at startup (largest storage binding {} bytes, largest "
                  "buffer {} bytes).",
                  supported, asked, storage_binding, buffer),
      "tier_unsupported",
      {{"supported", std::string(supported)},
       {"asked", std::string(asked)},
       {"storageBinding", std::to_string(storage_binding)},
       {"buffer", std::to_string(buffer)}},
      SimAction::Reload);
}

// The sentence also states the needs from kSimAdapterNeeds; the condition's values hold only the
// adapter's three numbers.
SimError SimError::adapter_too_small(std::uint32_t storage_buffers, std::uint32_t work_group,
                                     std::uint32_t invocations) {
  return device_error(
      fmt::format("The graphics adapter is below what the simulation needs: it has {} storage "
                  "buffers per shader stage, a work group of {} and {} invocations per work "
                  "group, and the simulation needs {}, {} and {}.",
                  storage_buffers, work_group, invocations, kSimAdapterNeeds.storage_buffers,
                  kSimAdapterNeeds.work_group, kSimAdapterNeeds.invocations),
      "adapter_too_small",
      {{"storageBuffers", std::to_string(storage_buffers)},
       {"workGroup", std::to_string(work_group)},
       {"invocations", std::to_string(invocations)}},
      SimAction::NewDevice);
}

// Streams the message only, without condition or action.
std::ostream& operator<<(std::ostream& out, const SimError& error) { return out << error.message; }

}  // namespace yarn_sim
