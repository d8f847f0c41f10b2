#pragma once
// The dispatch stream of relaxation frames: which kernel, with which colour's bind group and how
// many workgroups, at each position of a frame; how many frames a batch may still record; and a
// cursor that hands the stream out in submissions of bounded cost. Pure; any thread.

#include <array>
#include <cstdint>
#include <vector>

#include "relax_kernels.hpp"
#include "yarn_sim/relax_status.hpp"

namespace yarn_sim::relax {

// What a frame's dispatches depend on.
struct FrameShape {
  std::vector<std::array<std::uint32_t, 2>> ranges;  // per colour, [start, end) of the order
  std::uint32_t sweeps = 0;
  bool contacts = false;
  std::uint32_t nodes = 0;          // N
  std::uint32_t cloth_quads = 0;    // C
  std::uint32_t begin_threads = 0;  // max(N, T, K)
  std::uint32_t grid_threads = 0;   // max(H, N, C)

  // 1 + (3 with contacts) + 2 × sweeps × colours + 2.
  std::uint64_t dispatches_per_frame() const;
};

struct FrameDispatch {
  KernelId kernel = KernelId::BeginFrame;
  std::uint32_t colour = 0;  // whose bind group; 0 for the kernels that use the first
  std::uint64_t workgroups = 0;

  bool operator==(const FrameDispatch&) const = default;
};

// Dispatch `k` (0 ≤ k < dispatches_per_frame) of every frame.
FrameDispatch frame_dispatch(const FrameShape& shape, std::uint64_t k);

// Frames a batch may record: none once `last` (the status as last read) is stopped, else the
// smaller of `requested` and the frames left before max_frames.
std::uint64_t frames_to_record(std::uint32_t requested, const StatusWords& last,
                               std::uint32_t max_frames);

// What a dispatch costs the device, in units of a bare dispatch: the dispatch itself and its
// workgroups (on the software device one workgroup of a sweep costs about as much as a bare
// dispatch).
inline std::uint64_t dispatch_cost(const FrameDispatch& d) { return 1 + d.workgroups; }

// A position in the dispatch stream of a number of frames.
class DispatchCursor {
 public:
  DispatchCursor(const FrameShape& shape, std::uint64_t frames)
      : shape_(&shape), per_frame_(shape.dispatches_per_frame()), frames_left_(frames) {}

  bool finished() const { return frames_left_ == 0; }

  // Hands the next dispatches to `record` in stream order until their cost (dispatch_cost)
  // reaches `budget`; at least one while any is left.
  template <class Record>
  void take(std::uint64_t budget, Record&& record) {
    for (std::uint64_t spent = 0; spent < budget && frames_left_ > 0;) {
      const FrameDispatch d = frame_dispatch(*shape_, position_);
      record(d);
      spent += dispatch_cost(d);
      if (++position_ == per_frame_) position_ = 0, --frames_left_;
    }
  }

 private:
  const FrameShape* shape_;
  std::uint64_t per_frame_;
  std::uint64_t frames_left_;
  std::uint64_t position_ = 0;
};

}  // namespace yarn_sim::relax
