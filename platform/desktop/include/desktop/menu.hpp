#pragma once
// The application menu as a model: top-level entries, submenus, items and separators. The
// back-end shows it as the main window's menu bar. Handles share their entry: a MenuItem kept
// elsewhere names the same item that the menu shows.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace desktop {

// Items the back-end carries out itself; an item with a role still reports its id.
enum class MenuRole { None, About, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll };

class MenuItem {
 public:
  // `accelerator` in GTK's form ("<Control>q"), or empty for none.
  MenuItem(std::string id, std::string text, bool enabled = true, std::string accelerator = {},
           MenuRole role = MenuRole::None);

  const std::string& id() const { return state_->id; }
  // The current text. Main thread (the text changes there).
  const std::string& text() const { return state_->text; }
  bool enabled() const { return state_->enabled; }
  const std::string& accelerator() const { return state_->accelerator; }
  MenuRole role() const { return state_->role; }
  // Changes the text in the model only; WindowSystem::set_menu_item_text also updates the view.
  // Main thread.
  void set_text(std::string text) const { state_->text = std::move(text); }

  // Two handles of one item compare equal.
  friend bool operator==(const MenuItem& a, const MenuItem& b) { return a.state_ == b.state_; }

 private:
  struct State {
    std::string id;
    std::string text;
    bool enabled;
    std::string accelerator;
    MenuRole role;
  };
  std::shared_ptr<State> state_;
};

struct MenuSeparator {};

class Submenu;
using MenuEntry = std::variant<MenuItem, MenuSeparator, Submenu>;

// A list of entries; the menu bar itself is one (its entries are the top-level menus).
class MenuList {
 public:
  const std::vector<MenuEntry>& entries() const;
  // A handle on the submenu at `index` (changes through it change this list's entry), or none
  // when the entry there is no submenu or the index is past the end.
  std::optional<Submenu> submenu(std::size_t index) const;
  // Inserts at `position` (0 = first; the size appends). Error: position past the end.
  std::expected<void, std::string> insert(std::size_t position, MenuEntry entry);
  void append(MenuEntry entry);

 protected:
  MenuList();

 private:
  std::shared_ptr<std::vector<MenuEntry>> entries_;
};

class Submenu : public MenuList {
 public:
  explicit Submenu(std::string text) : text_(std::make_shared<std::string>(std::move(text))) {}
  const std::string& text() const { return *text_; }

 private:
  std::shared_ptr<std::string> text_;
};

class Menu : public MenuList {
 public:
  Menu() = default;
  // The default application menu: first the application submenu named `app_name` (About, a
  // separator, Quit with Ctrl+Q), then Edit (undo, redo, cut, copy, paste, select all).
  static Menu default_for(const std::string& app_name);
};

// Ids of the default menu's own items.
inline constexpr const char* kAboutItemId = "about";
inline constexpr const char* kQuitItemId = "quit";

}  // namespace desktop
