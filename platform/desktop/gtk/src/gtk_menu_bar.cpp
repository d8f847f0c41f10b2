// The application menu shown as the main window's menu bar; item texts follow the model.

#include <algorithm>

#include "gtk_impl.hpp"

namespace desktop {
namespace {

// The closure data for one rendered item's activate signal. It holds its own copy of the model
// item, so the handler sees the item as it was when the bar was built. It is handed to
// g_signal_connect_data with a destroy notify, which GLib calls when the handler is disconnected,
// as when the widget is destroyed.
struct ItemActivation {
  GtkBackend::Impl* impl;
  MenuItem item;
};

// Passes the activated item to run_menu_item inside gtk::guarded, labelled "a menu item".
void on_activate(GtkMenuItem*, gpointer data) {
  auto* activation = static_cast<ItemActivation*>(data);
  gtk::guarded("a menu item", [&] { activation->impl->run_menu_item(activation->item); });
}

// Undo and Redo are the page's (gtk_keys.cpp); the others act on the page's selection.
const char* editing_command(MenuRole role) {
  // Returns nullptr for any role without a WebKit editing command, and run_menu_item reads that as
  // no page editing to do. Undo and Redo are caught before this is asked.
  switch (role) {
    case MenuRole::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case MenuRole::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case MenuRole::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case MenuRole::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default: return nullptr;
  }
}

// Declared ahead because fill and render_entry call each other to build nested submenus.
void fill(GtkBackend::Impl& impl, GtkMenuShell* shell, const MenuList& list);

// Builds one widget per model entry: a separator, a submenu filled by recursion and sharing impl's
// accel group, or an item. Each item is recorded in rendered_items so that menu_item_changed can
// relabel it without a rebuild.
GtkWidget* render_entry(GtkBackend::Impl& impl, const MenuEntry& entry) {
  if (std::holds_alternative<MenuSeparator>(entry)) return gtk_separator_menu_item_new();
  if (const auto* sub = std::get_if<Submenu>(&entry)) {
    GtkWidget* widget = gtk_menu_item_new_with_label(sub->text().c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), impl.accel.get());
    fill(impl, GTK_MENU_SHELL(menu), *sub);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
    return widget;
  }
  const auto& item = std::get<MenuItem>(entry);
  GtkWidget* widget = gtk_menu_item_new_with_label(item.text().c_str());
  gtk_widget_set_sensitive(widget, item.enabled() ? TRUE : FALSE);
  // An accelerator GTK cannot parse leaves key at 0, and the item is then shown with no shortcut.
  // For example, "<Control>q" gives key q with the control modifier.
  if (!item.accelerator().empty()) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(item.accelerator().c_str(), &key, &mods);
    if (key != 0)
      gtk_widget_add_accelerator(widget, "activate", impl.accel.get(), key, mods,
                                 GTK_ACCEL_VISIBLE);
  }
  // Each item gets its own heap ItemActivation, released here and given back through the destroy
  // notify when the widget goes.
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate),
                        std::make_unique<ItemActivation>(&impl, item).release(),
                        gtk::drop_released_closure_data<ItemActivation>, GConnectFlags{});
  impl.rendered_items.emplace_back(item, widget);
  return widget;
}

void fill(GtkBackend::Impl& impl, GtkMenuShell* shell, const MenuList& list) {
  for (const auto& entry : list.entries()) gtk_menu_shell_append(shell, render_entry(impl, entry));
}

}  // namespace

// Rebuilds the whole bar from impl.menu into the window labelled "main", and does nothing when
// there is none. The accel group is made once and added to the window only on the first render,
// while menu_bar is still null. Later renders destroy the old bar and clear rendered_items before
// refilling, so no destroyed widget stays listed.
void GtkBackend::Impl::render_menu_bar() {
  auto* record = find("main");
  if (record == nullptr) return;
  if (!accel) accel = gtk::GlibPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  if (record->menu_bar != nullptr) {
    gtk_widget_destroy(record->menu_bar);
  } else {
    gtk_window_add_accel_group(GTK_WINDOW(record->window), accel.get());
  }
  rendered_items.clear();
  record->menu_bar = gtk_menu_bar_new();
  fill(*this, GTK_MENU_SHELL(record->menu_bar), menu);
  // Packed at the top of the window's box, without expanding or filling.
  gtk_box_pack_start(GTK_BOX(record->box), record->menu_bar, FALSE, FALSE, 0);
  gtk_widget_show_all(record->menu_bar);
}

// The About dialog: the window icon scaled down to a logo that keeps the dialog small on an
// 800 x 600 screen, the version and a line on what the program does; closed by its buttons.
void GtkBackend::Impl::show_about() {
  auto* dialog = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
  gtk_about_dialog_set_program_name(dialog, options.app_name.c_str());
  if (!options.app_version.empty())
    gtk_about_dialog_set_version(dialog, options.app_version.c_str());
  if (!options.app_description.empty())
    gtk_about_dialog_set_comments(dialog, options.app_description.c_str());
  // A copy of the list; the icons stay borrowed.
  auto icons = gtk::GlibPtr<GList>::adopt(gtk_window_get_default_icon_list());
  // Only the first icon of the default list is used; with no default icons the dialog has no logo.
  if (GdkPixbuf* icon = icons ? GDK_PIXBUF(icons->data) : nullptr) {
    constexpr int kLogo = 128;
    const int w = gdk_pixbuf_get_width(icon), h = gdk_pixbuf_get_height(icon),
              side = std::max(w, h);
    // A 512 x 256 icon has side 512 and is scaled to 128 x 64 with integer division. An icon of
    // 128 or less on its longer side is used as it is.
    if (side > kLogo) {
      auto logo = gtk::GlibPtr<GdkPixbuf>::adopt(
          gdk_pixbuf_scale_simple(icon, w * kLogo / side, h * kLogo / side, GDK_INTERP_BILINEAR));
      gtk_about_dialog_set_logo(dialog, logo.get());
    } else {
      gtk_about_dialog_set_logo(dialog, icon);
    }
  }
  if (auto* record = find("main"))
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(record->window));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Any response, from a button or from closing the window, destroys the dialog.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(GTK_WIDGET(dialog));
}

// The built-in role acts first: Quit calls request_exit(0), About opens the dialog, and editing
// roles go to the main window's view when there is one. Then every handler from on_menu_event gets
// the item's id, whatever its role.
void GtkBackend::Impl::run_menu_item(const MenuItem& item) {
  if (item.role() == MenuRole::Quit) request_exit(0);
  if (item.role() == MenuRole::About) show_about();
  if (auto* record = find("main")) {
    if (item.role() == MenuRole::Undo || item.role() == MenuRole::Redo)
      gtk::page_undo(record->view, item.role() == MenuRole::Redo);
    else if (const char* command = editing_command(item.role()))
      webkit_web_view_execute_editing_command(record->view, command);
  }
  // A handler added during this loop first runs on the next activation.
  auto handlers = menu_handlers;  // a handler may add handlers
  for (auto& handler : handlers) handler(item.id());
}

// Any change to the model rebuilds the whole bar.
void GtkBackend::set_menu(Menu menu) {
  impl_->menu = std::move(menu);
  impl_->render_menu_bar();
}

Menu GtkBackend::menu() const { return impl_->menu; }

Menu GtkBackend::default_menu() const { return Menu::default_for(impl_->options.app_name); }

void GtkBackend::on_menu_event(std::function<void(std::string_view)> handler) {
  impl_->menu_handlers.push_back(std::move(handler));
}

// Matches rendered items by MenuItem equality and sets only their label. Sensitivity and
// accelerator stay as they were rendered until the next render_menu_bar.
void GtkBackend::menu_item_changed(const MenuItem& item) {
  for (auto& [rendered, widget] : impl_->rendered_items)
    if (rendered == item) gtk_menu_item_set_label(GTK_MENU_ITEM(widget), item.text().c_str());
}

#ifdef DESKTOP_TEST_HOOKS
namespace {
// Searches depth first in entry order, entering submenus, and returns the first item whose id
// matches, or nullptr.
const MenuItem* find_item(const MenuList& list, std::string_view id) {
  for (const auto& entry : list.entries()) {
    if (const auto* item = std::get_if<MenuItem>(&entry); item && item->id() == id) return item;
    if (const auto* sub = std::get_if<Submenu>(&entry))
      if (const auto* found = find_item(*sub, id)) return found;
  }
  return nullptr;
}
}  // namespace

// An unknown id does nothing.
void GtkBackend::activate_menu_item(std::string_view id) {
  if (const auto* item = find_item(impl_->menu, id)) impl_->run_menu_item(*item);
}
#endif

}  // namespace desktop
