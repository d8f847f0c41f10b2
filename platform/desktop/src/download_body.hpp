#pragma once
// Internal: the bytes of a download as they arrive. They are held in blocks, so that memory
// follows what arrived: one growing buffer copies itself at each doubling and, near the
// download bound, holds up to twice the bound at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace desktop::updater {

class DownloadBody {
 public:
  // Appends `chunk`; `announced` is the length the server announced, if any: the first block
  // takes all of it, so that an announced body lies in one buffer.
  void append(std::string_view chunk, std::optional<std::uint64_t> announced);
  // The whole body in one buffer, leaving this empty; the blocks are freed as they are copied.
  std::vector<std::uint8_t> take();

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<std::vector<std::uint8_t>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace desktop::updater
