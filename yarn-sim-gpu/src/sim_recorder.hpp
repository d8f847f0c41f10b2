#pragma once
// The small interface stepping records through, and the step encoder over it. The device-backed
// sink turns each call into the compute layer's queue writes, encoders, passes and copies; a
// recording fake in the tests keeps the sequence instead. Owning thread.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "sim_ids.hpp"

namespace yarn_sim::sim {

class CommandSink {
 public:
  virtual ~CommandSink() = default;

  // An ordered queue write: seen by every submission after this call, never by earlier ones.
  virtual void write(Buf buffer, std::span<const std::byte> bytes) = 0;
  // A new command encoder; the previous one has been submitted.
  virtual void begin_encoder(std::string_view label) = 0;
  // A compute pass on the encoder; an empty label for none.
  virtual void begin_pass(std::string_view label) = 0;
  // In the open pass: set the pipeline, the groups at 0, 1, ... and dispatch (workgroups, 1, 1).
  virtual void dispatch(Kernel kernel, std::span<const Group> groups, std::uint32_t workgroups) = 0;
  // An ordered queue write, as write(), of the counts that indirect dispatches read:
  // (workgroups, 1, 1).
  virtual void write_indirect(std::uint32_t workgroups) = 0;
  // In the open pass: as dispatch, with the workgroup counts read from the indirect counts when
  // the dispatch runs, so that earlier dispatches can lower them (to 0: nothing runs).
  virtual void dispatch_indirect(Kernel kernel, std::span<const Group> groups) = 0;
  virtual void end_pass() = 0;
  // Copies the first `bytes` bytes of `source` to the start of `destination`; no pass is open.
  virtual void copy(Buf source, Buf destination, std::uint64_t bytes) = 0;
  // Finishes the encoder and submits it alone; no pass is open.
  virtual void submit() = 0;
  // Waits until at most the newest `at_most` submissions made through this sink may still be
  // running (every earlier one has ended); no encoder is open.
  virtual void wait_until_in_flight(std::uint32_t at_most) = 0;
};

// A command encoder with at most one open compute pass: the pass is begun by the first dispatch
// that needs one and ended when a copy or the submission comes. Dispatches of zero workgroups
// record nothing.
class StepEncoder {
 public:
  StepEncoder(CommandSink& sink, std::string_view label);
  StepEncoder(const StepEncoder&) = delete;
  StepEncoder& operator=(const StepEncoder&) = delete;

  void dispatch(Kernel kernel, std::initializer_list<Group> groups, std::uint32_t workgroups);
  void dispatch_indirect(Kernel kernel, std::initializer_list<Group> groups);
  void copy(Buf source, Buf destination, std::uint64_t bytes);
  // Ends the open pass, if any.
  void end_pass();
  // Ends the open pass and submits the encoder. Nothing may be recorded afterwards.
  void submit();

 private:
  CommandSink& sink_;
  bool pass_open_ = false;
  bool submitted_ = false;
};

}  // namespace yarn_sim::sim
