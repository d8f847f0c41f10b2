#pragma once
// The windowing back-end as the application sees it: the main thread, windows, the application
// menu, the save dialog and the end of the event loop. The GTK back-end and the in-memory fake
// implement it.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/fault.hpp"
#include "desktop/menu.hpp"
#include "desktop/save_dialog.hpp"
#include "desktop/window_options.hpp"

namespace desktop {

// Work for the main thread. Must not throw: a fault escaping it stops the program.
using MainThreadJob = std::move_only_function<void()>;

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Queues `job` for the main thread. Error: the event loop is gone (the job is dropped unrun).
  // Any thread.
  virtual std::expected<void, std::string> post(MainThreadJob job) = 0;
  // True on the thread that runs the event loop. Any thread.
  virtual bool on_main_thread() const = 0;
  // Asks the event loop to end with `code`: the Exit run event follows. Any thread.
  virtual void exit(int code) = 0;

  // Builds and shows a window. Error: the label is taken, or the back-end's reason. Main thread.
  virtual std::expected<void, std::string> build_window(WindowOptions options) = 0;
  // Whether a window with this label is open. Main thread.
  virtual bool has_window(std::string_view label) const = 0;
  // Raises the window and gives it the focus. Error: no such window. Main thread.
  virtual std::expected<void, std::string> focus_window(std::string_view label) = 0;
  // Asks the window to close, as the user's close button would; the event loop handles it after
  // the current main-thread work. Error: no such window. Main thread.
  virtual std::expected<void, std::string> close_window(std::string_view label) = 0;

  // Makes `menu` the application's menu, shown as the menu bar of the window "main" (now or when
  // it is built). Main thread.
  virtual void set_menu(Menu menu) = 0;
  // A new default application menu for this application (see Menu::default_for). Main thread.
  virtual Menu default_menu() const = 0;
  // The application's menu; an empty menu until set_menu. Main thread.
  virtual Menu menu() const = 0;
  // Changes an item's text and its view; a caller off the main thread waits until it is done.
  // Error: the event loop is gone. Any thread (never while holding a lock the main thread takes).
  std::expected<void, std::string> set_menu_item_text(const MenuItem& item, std::string text);
  // Adds a handler that receives the id of every activated menu item, on the main thread.
  virtual void on_menu_event(std::function<void(std::string_view item_id)> handler) = 0;

  // Puts up the save dialog, modal for the window "main" when it exists; `done` gets the choice
  // on the main thread (never synchronously inside this call). Main thread.
  virtual void show_save_dialog(SaveDialogOptions options, SaveDialogDone done) = 0;

 protected:
  // The text of `item` changed in the model; the back-end updates its view. Main thread.
  virtual void menu_item_changed(const MenuItem& item) = 0;
};

// Runs `fn` on the main thread and waits for its result: at once when already there. Error: the
// event loop is gone. Any thread but a runtime thread that the main thread may be waiting on.
template <class F>
std::expected<std::invoke_result_t<F&>, std::string> run_on_main(WindowSystem& windows, F fn);

}  // namespace desktop

#include "desktop/detail/run_on_main.hpp"
