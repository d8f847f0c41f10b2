/*
 * Hands out staging memory for uploads by advancing an offset in the newest chunk, and opens a
 * reused or new chunk when a request does not fit there. The used chunks are taken as one batch
 * and recycled later, when only the largest few free chunks are kept.
 */
#include "staging.hpp"

#include <algorithm>

namespace compute::detail {
namespace {

// 4 MiB; a larger request gets a chunk of exactly its own size.
constexpr VkDeviceSize kChunkSize = VkDeviceSize{4} << 20;
constexpr VkDeviceSize kAlignment = 16;
constexpr std::size_t kFreeChunksKept = 4;

// Rounds up to a multiple of 16: 20 becomes 32, 32 stays 32.
VkDeviceSize align_up(VkDeviceSize v) { return (v + kAlignment - 1) / kAlignment * kAlignment; }

}  // namespace

StagingSlice StagingBelt::allocate(DeviceCore& core, VkDeviceSize size) {
  // Only the newest chunk is tried; space left in earlier used chunks is not reused.
  if (used_.empty() || used_.back().allocation->size - used_.back().used < size) {
    auto fit = std::find_if(free_.begin(), free_.end(),
                            [&](const auto& c) { return c.allocation->size >= size; });
    if (fit != free_.end()) {
      used_.push_back(std::move(*fit));
      free_.erase(fit);
    } else {
      used_.push_back({allocate_buffer(core, std::max(size, kChunkSize),
                                       VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MemoryUse::Upload),
                       0});
    }
  }
  auto& chunk = used_.back();
  const StagingSlice slice{chunk.allocation->buffer.get(), chunk.used,
                           chunk.allocation->mapped + chunk.used};
  // The next slice starts 16-aligned, e.g. 10 bytes from 0 move used to 16; the clamp keeps used
  // from passing the chunk's end.
  chunk.used = std::min(align_up(chunk.used + size), chunk.allocation->size);
  return slice;
}

std::vector<StagingChunk> StagingBelt::take_used() { return std::exchange(used_, {}); }

void StagingBelt::recycle(std::vector<StagingChunk>&& chunks) {
  for (auto& c : chunks) {
    c.used = 0;
    free_.push_back(std::move(c));
  }
  chunks.clear();
  // Sorting by size, largest first, keeps the four largest free chunks and drops the rest.
  if (free_.size() <= kFreeChunksKept) return;
  std::sort(free_.begin(), free_.end(),
            [](const auto& a, const auto& b) { return a.allocation->size > b.allocation->size; });
  free_.resize(kFreeChunksKept);
}

}  // namespace compute::detail
