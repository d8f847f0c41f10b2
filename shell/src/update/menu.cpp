// The update menu item: its title follows the Status, and a click checks, installs or waits.

#include <cstdio>

#include <fmt/format.h>

#include "base/fault.hpp"
#include "desktop/runtime.hpp"
#include "desktop/window_system.hpp"
#include "update/update.hpp"

namespace shell::update::menu {
namespace {

// Idle and UpToDate share this title, so the menu shows no difference between never having checked
// and having found nothing newer; only NotInThisBuild and Failed add a note in brackets.
std::string title_of(const Status::Idle&) { return "Check for Updates…"; }
std::string title_of(const Status::NotInThisBuild&) {
  return "Check for Updates… (not in this build)";
}
std::string title_of(const Status::Checking&) { return "Checking for Updates…"; }
std::string title_of(const Status::UpToDate&) { return "Check for Updates…"; }
std::string title_of(const Status::Downloading& s) {
  // A total of 0 means the size was not announced, so no percentage is shown, which also keeps the
  // division below from dividing by zero.
  if (s.total == 0) return fmt::format("Downloading {}…", s.version);
  // Widened so that huge counts cannot wrap before the division.
  const auto percent =
      static_cast<std::uint64_t>(static_cast<unsigned __int128>(s.received) * 100 / s.total);
  // The percent is truncated: for version 2.1.0, 3,000,000 received of 12,000,000 gives
  // 300,000,000 / 12,000,000 = 25, so "Downloading 2.1.0 (25%)…".
  return fmt::format("Downloading {} ({}%)…", s.version, percent);
}
std::string title_of(const Status::Ready& s) {
  return fmt::format("Restart to Update to {}", s.version);
}
std::string title_of(const Status::Installing& s) {
  return fmt::format("Installing {}…", s.version);
}
std::string title_of(const Status::Installed& s) {
  return fmt::format("{} installs when you quit", s.version);
}
std::string title_of(const Status::Failed&) { return "Check for Updates… (last check failed)"; }

// The bool from fetch is dropped; the menu learns the outcome only through later Status changes.
desktop::Task<void> check_from_menu(desktop::AppHandle app) { (void)co_await fetch(app, "menu"); }

desktop::Task<void> apply_from_menu(desktop::AppHandle app) {
  auto job = [app] { return apply(app, "menu"); };
  // apply blocks, so it runs on the runtime's pool for blocking work. The outer error is a failure
  // of that run, the inner one is apply's own text, and both end up as one line on standard error.
  // On success apply has already asked the event loop to exit.
  auto applied = co_await app.runtime().run_blocking(std::move(job));
  if (!applied)
    std::fprintf(stderr, "update: %s\n", applied.error().c_str());
  else if (!*applied)
    std::fprintf(stderr, "update: %s\n", applied->error().c_str());
}

// The handler sees every menu event, so other item ids are ignored. Clicks while checking,
// downloading, installing or installed do nothing, so repeated clicks never start a second check
// or install.
void on_click(const desktop::AppHandle& app, std::string_view item_id) {
  if (item_id != kItemId) return;
  // status returns a copy taken under its lock, so the lock is already released when the task is
  // spawned.
  const auto current = status(app);
  const auto& value = current.value;
  if (std::holds_alternative<Status::Idle>(value) ||
      std::holds_alternative<Status::NotInThisBuild>(value) ||
      std::holds_alternative<Status::UpToDate>(value) ||
      std::holds_alternative<Status::Failed>(value)) {
    app.runtime().spawn(check_from_menu(app));
  } else if (std::holds_alternative<Status::Ready>(value)) {
    app.runtime().spawn(apply_from_menu(app));
  }
}

}  // namespace

// Each Status alternative needs its own title_of overload; one without an overload does not
// compile.
std::string title(const Status& status) {
  return std::visit([](const auto& s) { return title_of(s); }, status.value);
}

std::expected<void, std::string> install(const desktop::AppHandle& app) {
  auto& windows = app.windows();
  desktop::Menu bar = windows.default_menu();
  // The title comes from the Status at install time, so a Status set earlier already shows.
  const desktop::MenuItem item(std::string(kItemId), title(status(app)));
  auto submenu = bar.submenu(0);
  if (!submenu) base::fault("the default menu has no application submenu to hold the update item");
  // The separator goes at index 1 and the item at 2, right after the submenu's first entry. An
  // insert error returns before set_menu, so the window keeps its old menu.
  if (auto ok = submenu->insert(1, desktop::MenuSeparator{}); !ok) return ok;
  if (auto ok = submenu->insert(2, item); !ok) return ok;
  {
    // The item is stored before the menu is set, so reflect can rename it from any thread. Until
    // then reflect finds nothing and does nothing.
    auto stored = app.state<State>().update_item.lock();
    *stored = item;
  }
  windows.set_menu(std::move(bar));
  // Held weakly: the window system belongs to the application, which must not own itself.
  windows.on_menu_event([core = std::weak_ptr(app.core())](std::string_view item_id) {
    // Once the application core is gone, clicks are ignored.
    if (auto alive = core.lock()) on_click(desktop::AppHandle(std::move(alive)), item_id);
  });
  return {};
}

void reflect(const desktop::AppHandle& app, const Status& status) {
  // The handle is copied and the lock released before the rename waits for the main thread,
  // which takes the same lock itself.
  std::optional<desktop::MenuItem> item;
  {
    auto stored = app.state<State>().update_item.lock();
    item = *stored;
  }
  if (!item) return;
  // A failed rename is only logged; the Status has already been stored and is not rolled back.
  auto renamed = app.windows().set_menu_item_text(*item, title(status));
  if (!renamed)
    std::fprintf(stderr, "update: renaming the menu item failed: %s\n", renamed.error().c_str());
}

}  // namespace shell::update::menu
