#pragma once
// What a window is built with. Sizes are in logical units (the display's scale applies).

#include <functional>
#include <optional>
#include <string>

namespace desktop {

struct LogicalSize {
  int width = 0;
  int height = 0;
};

// Called on the main thread with every address a frame of the window is about to load; false
// cancels the navigation. Must not throw.
using NavigationFilter = std::function<bool(const std::string& url)>;

struct WindowOptions {
  std::string label;  // how the code finds the window again; unique among open windows
  std::string url;    // the external address the window opens on
  std::string title{};
  std::optional<LogicalSize> inner_size{};  // the back-end's default size when none
  std::optional<LogicalSize> min_inner_size{};
  bool maximized = false;
  bool resizable = true;
  bool centered = false;
  bool zoom_hotkeys = false;             // Ctrl +, Ctrl - and Ctrl 0 change the page zoom
  NavigationFilter navigation_filter{};  // every navigation goes ahead when empty
  // The page says when it has started (window.__DESKTOP_BRIDGE__.started()): until then its load
  // is not over, and one that loaded but never started is loaded again as a lost load is.
  bool awaits_page_start = false;
};

}  // namespace desktop
