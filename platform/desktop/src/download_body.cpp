/*
 * Collects a download's bytes in blocks and joins them in take(). Blocks are kBlock bytes, except
 * that an announced length sizes the first block. A body that fits one block is moved out without
 * copying.
 */
#include "download_body.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace desktop::updater {

void DownloadBody::append(std::string_view chunk, std::optional<std::uint64_t> announced) {
  while (!chunk.empty()) {
    // A new block is opened when there is none or the last one is full.
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      std::size_t room = kBlock;
      // For example, an announced 5 MiB reserves 5 MiB at once; any bytes past it go into 1 MiB
      // blocks.
      if (blocks_.empty() && announced && *announced > 0)
        room = static_cast<std::size_t>(
            std::min<std::uint64_t>(*announced, std::numeric_limits<std::size_t>::max()));
      blocks_.emplace_back().reserve(room);
    }
    auto& block = blocks_.back();
    const std::size_t n = std::min(chunk.size(), block.capacity() - block.size());
    block.insert(block.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    chunk.remove_prefix(n);
    size_ += n;
  }
}

std::vector<std::uint8_t> DownloadBody::take() {
  std::vector<std::uint8_t> whole;
  // One block already holds everything, so it is moved instead of copied.
  if (blocks_.size() == 1) {
    whole = std::move(blocks_.front());
  } else {
    whole.reserve(size_);
    for (auto& block : blocks_) {
      whole.insert(whole.end(), block.begin(), block.end());
      // Swapping with an empty vector frees this block's memory now, keeping the peak near one
      // copy of the body.
      std::vector<std::uint8_t>().swap(block);
    }
  }
  blocks_.clear();
  size_ = 0;
  return whole;
}

}  // namespace desktop::updater
