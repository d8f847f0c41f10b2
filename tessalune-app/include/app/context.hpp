#pragma once
// The application context: everything the desktop framework needs to know about this program
// that is fixed when it is built. Built once by main::inner, then handed over whole.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "app/asset_table.hpp"
#include "app/config.hpp"
#include "app/grant_authority.hpp"

namespace app {

// 8-bit RGBA pixels, row after row, borrowed from the program's constant data.
struct WindowIcon {
  std::span<const unsigned char> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ApplicationContext {
  ContextConfig config;
  std::unique_ptr<const EmbeddedAssetTable> assets;
  WindowIcon default_window_icon;
  std::optional<WindowIcon> app_icon;
  PackageIdentity package;
  PagePattern pattern = PagePattern::framework_default;
  std::shared_ptr<const GrantAuthority> authority;
};

// The asset table generated from the front-end folder at build time.
EmbeddedAssetTable compiled_asset_table();

// The default window icon compiled in at build time (1024 x 1024).
WindowIcon compiled_window_icon();

namespace main {

// Builds the context from compiled-in data, taking over `assets`. A compiled-in value that
// does not parse is a broken invariant (base::Fault). Called once, on the context thread.
ApplicationContext inner(EmbeddedAssetTable assets);
// The product's name and version as compiled in (any thread).
std::string_view product_name();
std::string_view product_version();

}  // namespace main
}  // namespace app
