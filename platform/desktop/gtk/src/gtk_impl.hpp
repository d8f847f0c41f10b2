#pragma once
// Internal: the state of the GTK back-end, shared by its source files. Everything here is used
// on the main thread only, except the job queue (its own lock).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/app_handle.hpp"
#include "desktop/gtk_backend.hpp"
#include "desktop/page_life.hpp"
#include "desktop/webview_address.hpp"
#include "glib_ptr.hpp"
#include "gtk_timeout.hpp"
#include "load_watch.hpp"

namespace desktop {

namespace gtk {

class TestDriver;  // test builds: gtk_test_driver.hpp

// What tells a key press apart from another: WebKit hands back a copy of the event.
struct KeyPress {
  guint32 time = 0;
  guint keyval = 0;
  guint state = 0;
  guint16 keycode = 0;
  bool operator==(const KeyPress&) const = default;
};

struct WindowRecord {
  std::string label;
  std::string start_url;          // the address the window was built with
  GtkWidget* window = nullptr;    // a toplevel: GTK owns it until it is destroyed
  WebKitWebView* view = nullptr;  // owned by the window
  GtkWidget* box = nullptr;       // holds the menu bar (main window) above the view
  GtkWidget* menu_bar = nullptr;
  std::shared_ptr<WebviewAddress> address;
  // The page the view shows now; replaced (and the old one ended) when a new load commits or
  // the web process ends.
  std::shared_ptr<PageLife> page = PageLife::create();
  NavigationFilter filter;
  bool zoom_hotkeys = false;
  GtkBackend::Impl* owner = nullptr;
  std::unique_ptr<LoadWatch> watch;
  Timeout watch_timer;             // the watch's one timer; goes before the watch
  bool awaits_page_start = false;  // the page says when it has started
  std::string load_note;           // what the page script hands the page about its load
  // The window's own loads so far: the current one's number is the mark its page's start carries.
  std::uint64_t loads = 0;
  // A close waits for the page's closing work (gtk_window_close.cpp), within the bound.
  enum class Close { Open, Waiting, Going } close = Close::Open;
  Timeout close_timer;
  // Key presses given to the page first, newest last; WebKit hands back those the page left.
  std::deque<KeyPress> given_to_page;
#ifdef DESKTOP_TEST_HOOKS
  bool load_cancelled_once = false;
  Timeout lost_load;  // reports the first load lost
#endif
};

// The main-thread job queue; outlives the loop so late posts fail cleanly.
struct JobQueue {
  std::mutex mutex;  // guards jobs, open and wake_pending
  std::deque<MainThreadJob> jobs;
  bool open = true;
  bool wake_pending = false;
};

// Catches every fault at a C callback. A fault on the main thread is a stop: its text alone on
// standard error, then the process ends with 101 (no unwinding into GTK, no static destructors
// while other threads run).
template <class F>
void guarded(const char* where, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    g_printerr("%s\n", e.what());
    std::fflush(nullptr);
    _exit(101);
  } catch (...) {
    g_printerr("desktop: unknown fault in %s\n", where);
    std::fflush(nullptr);
    _exit(101);
  }
}

extern const char* const kPageScript;
// The script message handler that the page's start goes to.
inline constexpr const char* kStartHandler = "desktopPageStarted";
// The page script with its secret filled in, for the origin of `start_url` alone, the load note
// for every page and the mark that the page's start carries back. Any thread.
std::string page_script(std::string_view page_secret, std::string_view start_url,
                        std::string_view load_note = {}, std::uint64_t start_mark = 0);

}  // namespace gtk

struct GtkBackend::Impl {
  explicit Impl(GtkBackendOptions o) : options(std::move(o)) {}

  GtkBackendOptions options;
  GtkBackend* self = nullptr;
  std::thread::id main_id;
  std::shared_ptr<gtk::JobQueue> queue = std::make_shared<gtk::JobQueue>();
  std::optional<AppHandle> app;
  App* running_app = nullptr;  // while run() runs
  std::map<std::string, std::unique_ptr<gtk::WindowRecord>, std::less<>> windows;
  gtk::GObjectPtr<WebKitWebContext> context;
  gtk::GlibPtr<GMainLoop> loop;            // while run() runs
  gtk::GlibPtr<GSource> descriptor_guard;  // descriptor_guard.hpp
  bool running = false;
  bool exit_requested = false;
  int exit_code = 0;
  std::vector<std::string> opened_after_ready;
  std::vector<guint> signal_sources;
  std::shared_ptr<gtk::TestDriver> test_driver;  // test builds, while the loop runs

  Menu menu;
  std::vector<std::pair<MenuItem, GtkWidget*>> rendered_items;
  gtk::GlibPtr<GtkAccelGroup> accel;
  std::vector<std::function<void(std::string_view)>> menu_handlers;
  std::vector<std::function<void(const std::vector<std::filesystem::path>&)>> files_chosen_handlers;

  // Asks the loop to end with `code`: ExitRequested, then the loop quits. Main thread.
  void request_exit(int code);
  void raise(const RunEvent& event);
  gtk::WindowRecord* find(std::string_view label);
  gtk::WindowRecord* find(WebKitWebView* view);
  WebKitWebContext* web_context();
  void render_menu_bar();
  void run_menu_item(const MenuItem& item);
  void show_about();
  void window_destroyed(gtk::WindowRecord* record);
};

namespace gtk {
// Registers the "ipc" and asset schemes on a new web context.
void register_schemes(GtkBackend::Impl& impl, WebKitWebContext* context);
// Runs the page-side bridge script in every top frame of views using this manager (in place of
// the one installed before), handing `page_secret` (hex digits, or empty for none) only to pages
// whose origin is exactly that of `start_url`, the window's own address, when it is
// http://localhost[:port] (else to none). `load_note`: a line on why the page was loaded again,
// handed to every page as bridge.loadNote; none when empty. `start_mark`: what the page's
// bridge.started() hands the kStartHandler message handler (the number of the window's load).
void install_page_script(WebKitUserContentManager* manager, std::string_view page_secret,
                         std::string_view start_url, std::string_view load_note = {},
                         std::uint64_t start_mark = 0);
// The origin of `url` when it is http://localhost[:port][/...], in the form location.origin
// gives; empty otherwise.
std::string localhost_origin(std::string_view url);
// Disconnects what the window's view (and its content manager) would call with `record`.
void disconnect_view(WindowRecord& record);
// A window's delete-event (its close button, close_window): the window goes once its page's
// closing work is done, or the bound of GtkBackendOptions::close_wait has passed.
gboolean on_window_delete(GtkWidget* window, GdkEvent* event, gpointer record);
// A window's key-press-event: the zoom keys, then the page, then the menu's accelerators.
gboolean on_window_key_press(GtkWidget* window, GdkEventKey* event, gpointer record);
// The Edit menu's Undo (or Redo) in `view`: a text field's own when one has the focus and the
// page does not cancel the field's "beforeinput" for it, else the page's, asked for by name (the
// bridge event "edit" with "undo" or "redo").
void page_undo(WebKitWebView* view, bool redo);
// Runs the page's file chooser of the record's view itself (gtk_file_chooser.cpp).
void watch_file_chooser(WindowRecord& record);
#ifdef DESKTOP_TEST_HOOKS
// Test builds: the save dialog that the script line "hold" keeps up is answered with `line` (a
// line of that script), at once when one is up, else when the next one shows; `answered` is
// called then. Main thread.
void answer_held_save_dialog(std::string line, std::function<void()> answered);
// Test builds: how many save dialogs were shown so far. Main thread.
std::size_t save_dialogs_shown();
// Test builds: SIGUSR2 activates the menu item named by DESKTOP_TEST_MENU_ITEM_ON_SIGUSR2, if set.
void watch_test_menu_signal(GtkBackend::Impl& impl);
#endif
}  // namespace gtk

}  // namespace desktop
