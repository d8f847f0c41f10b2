#pragma once
// An in-memory window system for tests: a thread of its own stands in for the main thread,
// windows are records, the save dialog answers what the test scripted, and menu clicks and
// navigations are driven by the test.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/command_authority.hpp"
#include "desktop/webview_address.hpp"
#include "desktop/window_system.hpp"

namespace desktop {

class FakeWindowSystem final : public WindowSystem {
 public:
  // What the fake knows of one window.
  struct Window {
    WindowOptions options;
    std::shared_ptr<WebviewAddress> address;
    int focus_requests = 0;
    bool close_requested = false;
  };

  explicit FakeWindowSystem(std::string app_name = "App");
  // Stops the stand-in main thread; jobs still queued are dropped unrun.
  ~FakeWindowSystem() override;

  std::expected<void, std::string> post(MainThreadJob job) override;
  bool on_main_thread() const override;
  void exit(int code) override;

  std::expected<void, std::string> build_window(WindowOptions options) override;
  bool has_window(std::string_view label) const override;
  std::expected<void, std::string> focus_window(std::string_view label) override;
  std::expected<void, std::string> close_window(std::string_view label) override;

  void set_menu(Menu menu) override;
  Menu default_menu() const override;
  Menu menu() const override;
  void on_menu_event(std::function<void(std::string_view item_id)> handler) override;
  void show_save_dialog(SaveDialogOptions options, SaveDialogDone done) override;

  // --- test controls (any thread unless said) ---
  // Waits until every job posted so far has run.
  void drain();
  // How many posted jobs wait to run.
  std::size_t queued() const;
  // Stops the stand-in main thread now: later posts fail, as after the event loop ended.
  void stop();
  // The exit code asked for, once exit() was called.
  std::optional<int> exit_code() const;
  // The labels of every window built so far, in order (closed ones included).
  std::vector<std::string> built_labels() const;
  // Snapshot of the open windows by label (closed windows are gone once their close ran).
  std::map<std::string, Window> windows() const;
  // The caller a command from this window's page carries (local = false), for dispatching
  // commands as that page.
  std::optional<CommandCaller> caller(std::string_view label) const;
  // Runs the window's navigation filter for `url` on the main thread; on true, the window's
  // address becomes `url`. False when refused or when there is no such window.
  bool navigate(std::string_view label, const std::string& url);
  // Scripts the save dialog's answer; without one, every dialog is cancelled.
  void answer_save_dialogs(std::function<SaveDialogChoice(const SaveDialogOptions&)> answer);
  // Every save dialog shown so far.
  std::vector<SaveDialogOptions> save_dialogs() const;
  // Activates the menu item with this id as a click would (runs the handlers on the main thread).
  void click_menu_item(std::string id);
  // Texts of menu items as last rendered, by item id.
  std::map<std::string, std::string> rendered_menu_texts() const;

 protected:
  void menu_item_changed(const MenuItem& item) override;

 private:
  void run_jobs();
  void render_menu();

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::deque<MainThreadJob> jobs_;
  bool stopping_ = false;
  std::optional<int> exit_code_;
  std::map<std::string, Window, std::less<>> windows_;
  std::vector<std::string> built_labels_;
  Menu menu_;
  std::map<std::string, std::string> rendered_texts_;
  std::vector<std::function<void(std::string_view)>> menu_handlers_;
  std::function<SaveDialogChoice(const SaveDialogOptions&)> save_answer_;
  std::vector<SaveDialogOptions> save_dialogs_;
  std::string app_name_;
  std::thread::id main_id_;
  std::thread main_;  // last: started when everything above exists
};

}  // namespace desktop
