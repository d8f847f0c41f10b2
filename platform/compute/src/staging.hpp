#pragma once
// Staging memory for queue writes: chunks filled front to back, handed to the submission that
// copies out of them, and reused once that submission has ended.

#include "memory.hpp"

#include <memory>
#include <vector>

namespace compute::detail {

struct StagingChunk {
  std::unique_ptr<Allocation> allocation;
  VkDeviceSize used = 0;
};

struct StagingSlice {
  VkBuffer buffer;
  VkDeviceSize offset;
  std::byte* host;
};

// Guarded by the device mutex.
class StagingBelt {
 public:
  StagingSlice allocate(DeviceCore& core, VkDeviceSize size);
  // The chunks that hold bytes of pending writes; the belt starts afresh.
  std::vector<StagingChunk> take_used();
  // Chunks whose copies have ended; a few are kept for reuse.
  void recycle(std::vector<StagingChunk>&& chunks);

 private:
  std::vector<StagingChunk> used_;  // the last one is being filled
  std::vector<StagingChunk> free_;
};

}  // namespace compute::detail
