/*
 * Turns each CommandSink call into one text line in `lines`, copies each queue write's bytes into
 * `writes` and records each in-flight wait in `waits`. dispatch_line and indirect_dispatch_line
 * share the sink's own formatters, so expected strings match recorded ones exactly. submissions
 * and dispatches re-parse `lines` by their prefixes and characters, and word_u32/word_f32 decode
 * the kept write bytes.
 */
#include "support/sim_recording_sink.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

namespace yarn_sim::test_support {
namespace {

// The radix digit groups take kRadixPasses consecutive indices from RadixDigit0, and each is named
// by its label plus its pass index, e.g. the third one gets "[2]" appended; all other groups are
// just their label.
std::string group_name(sim::Group g) {
  const auto first = sim::index(sim::Group::RadixDigit0);
  const auto i = sim::index(g);
  if (i >= first && i < first + sim::kRadixPasses)
    return fmt::format("{}[{}]", sim::label(g), i - first);
  return std::string(sim::label(g));
}

std::string format_call(sim::Kernel kernel, std::span<const sim::Group> groups) {
  std::string names;
  // Group names are joined with commas and no spaces.
  for (const sim::Group g : groups) names += (names.empty() ? "" : ",") + group_name(g);
  return fmt::format("{}({})", sim::label(kernel), names);
}

std::string format_dispatch(sim::Kernel kernel, std::span<const sim::Group> groups,
                            std::uint32_t workgroups) {
  return fmt::format("{} x{}", format_call(kernel, groups), workgroups);
}

}  // namespace

void RecordingSink::write(sim::Buf buffer, std::span<const std::byte> bytes) {
  lines.push_back(fmt::format("write {}", sim::label(buffer)));
  // The bytes are copied because the span need not outlive the call.
  writes.emplace_back(buffer, std::vector<std::byte>(bytes.begin(), bytes.end()));
}

void RecordingSink::begin_encoder(std::string_view label) {
  lines.push_back(fmt::format("encoder {}", label));
}

void RecordingSink::begin_pass(std::string_view label) {
  // An empty label records a bare "pass".
  lines.push_back(label.empty() ? std::string("pass") : fmt::format("pass {}", label));
}

void RecordingSink::dispatch(sim::Kernel kernel, std::span<const sim::Group> groups,
                             std::uint32_t workgroups) {
  lines.push_back(format_dispatch(kernel, groups, workgroups));
}

void RecordingSink::write_indirect(std::uint32_t workgroups) {
  lines.push_back(fmt::format("write indirect x{}", workgroups));
}

void RecordingSink::dispatch_indirect(sim::Kernel kernel, std::span<const sim::Group> groups) {
  lines.push_back(format_call(kernel, groups) + " indirect");
}

void RecordingSink::end_pass() { lines.emplace_back("end pass"); }

void RecordingSink::copy(sim::Buf source, sim::Buf destination, std::uint64_t bytes) {
  lines.push_back(fmt::format("copy {}>{} {}", sim::label(source), sim::label(destination), bytes));
}

void RecordingSink::submit() { lines.emplace_back("submit"); }

// Simulates a device wait: `submitted` counts every "submit" line so far, and the running count is
// the previous wait's remainder plus the submissions since it, capped at at_most. E.g. 3 submits
// then wait(1) records (3, 1); 2 more then wait(2) gives 1 + 5 − 3 = 3 running and records (5, 2).
void RecordingSink::wait_until_in_flight(std::uint32_t at_most) {
  const auto submitted = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "submit"));
  const std::size_t running =
      waits.empty() ? submitted : waits.back().second + submitted - waits.back().first;
  waits.emplace_back(submitted, std::min<std::size_t>(running, at_most));
}

// An "encoder" line opens a new group and "submit" closes it; lines while no group is open, such
// as queue writes between submissions, are left out, and an encoder that is never submitted keeps
// every later line up to the next encoder.
std::vector<std::vector<std::string>> RecordingSink::submissions() const {
  std::vector<std::vector<std::string>> out;
  bool open = false;
  for (const auto& line : lines) {
    if (line.starts_with("encoder ")) {
      out.emplace_back();
      open = true;
    }
    if (open) out.back().push_back(line);
    if (line == "submit") open = false;
  }
  return out;
}

// Relies on only dispatch lines containing '(', which holds as long as no encoder, pass or buffer
// label contains one.
std::vector<std::string> RecordingSink::dispatches() const {
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (line.find('(') != std::string::npos) out.push_back(line);
  return out;
}

std::string dispatch_line(sim::Kernel kernel, std::initializer_list<sim::Group> groups,
                          std::uint32_t workgroups) {
  return format_dispatch(kernel, std::span<const sim::Group>(groups.begin(), groups.size()),
                         workgroups);
}

std::string indirect_dispatch_line(sim::Kernel kernel, std::initializer_list<sim::Group> groups) {
  return format_call(kernel, std::span<const sim::Group>(groups.begin(), groups.size())) +
         " indirect";
}

// bytes.at throws std::out_of_range when the word reaches past the end; bytes 01 00 00 00 read as
// 1.
std::uint32_t word_u32(const std::vector<std::byte>& bytes, std::size_t word) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i)
    v |= std::to_integer<std::uint32_t>(bytes.at(4 * word + i)) << (8 * i);
  return v;
}

float word_f32(const std::vector<std::byte>& bytes, std::size_t word) {
  // Reinterprets the word's bits as a float rather than converting its value.
  return std::bit_cast<float>(word_u32(bytes, word));
}

}  // namespace yarn_sim::test_support
