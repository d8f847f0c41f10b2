#pragma once
// A command sink that keeps what stepping records, one line per call, so tests can compare the
// sequence of encoders, passes, dispatches (pipeline, bind groups, workgroups), copies, queue
// writes and submissions without a GPU. The bytes of every queue write are kept as well.
//
//   "write simParams"                        an ordered queue write
//   "encoder step"                           a new command encoder
//   "pass" / "pass renderVertData"           a compute pass, unlabelled or labelled
//   "initIterate(params,initIterate) x1"     a dispatch; radix digit groups read radixDigit[p]
//   "write indirect x17"                     an ordered write of the indirect counts
//   "lbvhRefit(lbvhParams,lbvhRefit) indirect"  an indirect dispatch
//   "end pass"
//   "copy dx>dxPrev 272"                     source, destination, bytes
//   "submit"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim_recorder.hpp"

namespace yarn_sim::test_support {

class RecordingSink final : public sim::CommandSink {
 public:
  void write(sim::Buf buffer, std::span<const std::byte> bytes) override;
  void begin_encoder(std::string_view label) override;
  void begin_pass(std::string_view label) override;
  void dispatch(sim::Kernel kernel, std::span<const sim::Group> groups,
                std::uint32_t workgroups) override;
  void write_indirect(std::uint32_t workgroups) override;
  void dispatch_indirect(sim::Kernel kernel, std::span<const sim::Group> groups) override;
  void end_pass() override;
  void copy(sim::Buf source, sim::Buf destination, std::uint64_t bytes) override;
  void submit() override;
  void wait_until_in_flight(std::uint32_t at_most) override;

  std::vector<std::string> lines;
  // Per wait, the submissions made before it and how many of them it leaves running, as a
  // device would after waiting for all but the newest `at_most`.
  std::vector<std::pair<std::size_t, std::size_t>> waits;
  std::vector<std::pair<sim::Buf, std::vector<std::byte>>> writes;

  // The lines of each submitted encoder, from its "encoder" line to its "submit".
  std::vector<std::vector<std::string>> submissions() const;
  // Only the dispatch lines, in order.
  std::vector<std::string> dispatches() const;
};

// The dispatch line the sink records for these arguments.
std::string dispatch_line(sim::Kernel kernel, std::initializer_list<sim::Group> groups,
                          std::uint32_t workgroups);
std::string indirect_dispatch_line(sim::Kernel kernel, std::initializer_list<sim::Group> groups);

// A 32-bit word of a queue write, little-endian, as an unsigned value or a float.
std::uint32_t word_u32(const std::vector<std::byte>& bytes, std::size_t word);
float word_f32(const std::vector<std::byte>& bytes, std::size_t word);

}  // namespace yarn_sim::test_support
