/*
 * Builds menus from entries held behind shared pointers. A MenuItem keeps its fields in one shared
 * State, and a MenuList keeps its entries in a shared vector, so a member-wise copy of a list
 * shares its entries. default_for assembles an application submenu (About, separator, Quit) and an
 * Edit submenu with undo, redo, clipboard and select-all roles.
 */
#include "desktop/menu.hpp"

#include <fmt/format.h>

namespace desktop {

MenuItem::MenuItem(std::string id, std::string text, bool enabled, std::string accelerator,
                   MenuRole role)
    : state_(std::make_shared<State>(
          State{std::move(id), std::move(text), enabled, std::move(accelerator), role})) {}

MenuList::MenuList() : entries_(std::make_shared<std::vector<MenuEntry>>()) {}

const std::vector<MenuEntry>& MenuList::entries() const { return *entries_; }

// Returns nullopt past the end or for an entry that is not a Submenu; on default_for's menu, index
// 1 gives Edit and index 2 gives nullopt.
std::optional<Submenu> MenuList::submenu(std::size_t index) const {
  if (index >= entries_->size()) return std::nullopt;
  if (const auto* sub = std::get_if<Submenu>(&(*entries_)[index])) return *sub;
  return std::nullopt;
}

std::expected<void, std::string> MenuList::insert(std::size_t position, MenuEntry entry) {
  // A position equal to the size appends: with 3 entries, 3 is accepted and 4 is an error.
  if (position > entries_->size())
    return std::unexpected(
        fmt::format("menu position {} is past the end ({} entries)", position, entries_->size()));
  entries_->insert(entries_->begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
  return {};
}

void MenuList::append(MenuEntry entry) { entries_->push_back(std::move(entry)); }

Menu Menu::default_for(const std::string& app_name) {
  Submenu app(app_name);
  app.append(MenuItem(kAboutItemId, fmt::format("About {}", app_name), true, {}, MenuRole::About));
  app.append(MenuSeparator{});
  app.append(
      MenuItem(kQuitItemId, fmt::format("Quit {}", app_name), true, "<Control>q", MenuRole::Quit));
  Submenu edit("Edit");
  edit.append(MenuItem("undo", "Undo", true, "<Control>z", MenuRole::Undo));
  edit.append(MenuItem("redo", "Redo", true, "<Control><Shift>z", MenuRole::Redo));
  edit.append(MenuSeparator{});
  edit.append(MenuItem("cut", "Cut", true, "<Control>x", MenuRole::Cut));
  edit.append(MenuItem("copy", "Copy", true, "<Control>c", MenuRole::Copy));
  edit.append(MenuItem("paste", "Paste", true, "<Control>v", MenuRole::Paste));
  edit.append(MenuItem("select-all", "Select All", true, "<Control>a", MenuRole::SelectAll));
  // The application submenu is appended first, so it sits at index 0 and Edit at index 1.
  Menu menu;
  menu.append(std::move(app));
  menu.append(std::move(edit));
  return menu;
}

}  // namespace desktop
