/*
 * Exposes two byte ranges that the build places in the program as views, each sized by subtracting
 * its start symbol from its end symbol. Nothing is copied, and each view spans the same bytes for
 * the whole run.
 */
#include "server/embedded_files.hpp"

#include <cstddef>

// Start and end of data brought in by the build (shell/cmake/server.cmake).
extern "C" const char tessalune_recovery_template[];
extern "C" const char tessalune_recovery_template_end[];
extern "C" const char tessalune_display_font[];
extern "C" const char tessalune_display_font_end[];

namespace shell::server {

std::string_view recovery_template() {
  return {tessalune_recovery_template,
          static_cast<std::size_t>(tessalune_recovery_template_end - tessalune_recovery_template)};
}

std::span<const char> display_font() {
  return {tessalune_display_font,
          static_cast<std::size_t>(tessalune_display_font_end - tessalune_display_font)};
}

}  // namespace shell::server
