/*
 * Returns the window icon from RGBA pixels linked into the program between two extern symbols, and
 * faults unless they hold a whole square image.
 */
#include <base/fault.hpp>
#include <fmt/format.h>

#include "app/context.hpp"

// The pixels, assembled in from the build's rasterised artwork.
extern "C" const unsigned char tessalune_window_icon_rgba[];
extern "C" const unsigned char tessalune_window_icon_rgba_end[];

namespace app {

WindowIcon compiled_window_icon() {
  constexpr std::uint32_t side = 1024;
  const auto size =
      static_cast<std::size_t>(tessalune_window_icon_rgba_end - tessalune_window_icon_rgba);
  // The span is end minus start and must be 1024 × 1024 × 4 = 4194304 bytes.
  if (size != std::size_t{side} * side * 4)
    base::fault(fmt::format("the compiled-in window icon holds {} bytes, not {}x{} RGBA", size,
                            side, side));
  return {{tessalune_window_icon_rgba, size}, side, side};
}

}  // namespace app
