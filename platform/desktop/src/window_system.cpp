/*
 * Changes a menu item's text on the main thread through run_on_main and then reports the change;
 * item and text are captured by value.
 */
#include "desktop/window_system.hpp"

namespace desktop {

std::expected<void, std::string> WindowSystem::set_menu_item_text(const MenuItem& item,
                                                                  std::string text) {
  return run_on_main(*this, [this, item, text = std::move(text)]() mutable {
    item.set_text(std::move(text));
    menu_item_changed(item);
  });
}

}  // namespace desktop
