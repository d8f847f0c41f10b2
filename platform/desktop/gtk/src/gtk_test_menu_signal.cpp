// Test builds only: a real process's menu item clicked from outside. With
// DESKTOP_TEST_MENU_ITEM_ON_SIGUSR2 naming an item id, each SIGUSR2 activates that item as a click
// would, so an end-to-end test clicks at the moment it chooses (a synthetic pointer event would
// need the menu open and its geometry known). Not SIGUSR1: JavaScriptCore suspends its threads
// with it.

#include "gtk_impl.hpp"

#ifdef DESKTOP_TEST_HOOKS

#include <csignal>
#include <cstdlib>

#include <glib-unix.h>

namespace desktop::gtk {
namespace {

struct MenuSignal {
  GtkBackend::Impl* impl;
  std::string item_id;
};

gboolean on_menu_signal(gpointer data) {
  auto* trigger = static_cast<MenuSignal*>(data);
  guarded("the test menu signal",
          [&] { trigger->impl->self->activate_menu_item(trigger->item_id); });
  return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_test_menu_signal(GtkBackend::Impl& impl) {
  const char* id = std::getenv("DESKTOP_TEST_MENU_ITEM_ON_SIGUSR2");
  if (id == nullptr || *id == '\0') return;
  impl.signal_sources.push_back(g_unix_signal_add_full(
      G_PRIORITY_DEFAULT, SIGUSR2, on_menu_signal,
      std::make_unique<MenuSignal>(&impl, id).release(), drop_released<MenuSignal>));
}

}  // namespace desktop::gtk

#endif
