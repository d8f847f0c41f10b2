#pragma once
// The GTK3 + WebKitGTK back-end: runs the event loop on the thread that creates it, builds
// windows with a web view, carries page commands over the "ipc" scheme into the application's
// dispatch, sends events to every page, shows the menu bar, the save dialog and the pages' file
// choosers, keeps the desktop's record of recent files, and serves the embedded assets over a
// scheme of their own.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app.hpp"
#include "desktop/event_sink.hpp"
#include "desktop/own_loads.hpp"
#include "desktop/window_system.hpp"

namespace desktop {

// 8-bit RGBA pixels, row after row; borrowed for the life of the back-end.
struct RgbaImage {
  std::span<const unsigned char> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The embedded files by absolute path ("/index.html"); none when absent. Main thread.
using AssetSource = std::function<std::optional<std::vector<unsigned char>>(std::string_view path)>;

// How a window recovers its page's load until one has ended well. A load that fails (refused,
// reset, cut short) is tried again after a pause that doubles from `first_retry` up to
// `longest_retry`, for `give_up_after` from the first failure. A load that shows no progress at
// all for `stall`, or that was cancelled before anything arrived and is followed by nothing for
// `cancel_grace`, is loaded again, up to `most_reloads` times; both waits double with each reload
// up to `longest_stall`. In a window that awaits its page's start (WindowOptions), a page that
// loaded and has not started is loaded again the same way once it has shown no progress for that
// wait (no resource asked for, no bridge call). A load that moves is left alone however long it
// takes. A page whose web process ended is loaded again after a pause that doubles from
// `first_retry`; the `most_process_ends`-th end within `process_end_window` stops there. Past any
// bound the window shows an error page of its own with a Reload button; should that page's own
// process end, it is shown again, past the bound of ends after a pause that doubles from
// `longest_retry` up to `longest_stall`.
struct LoadRecovery {
  std::chrono::milliseconds first_retry{250};
  std::chrono::milliseconds longest_retry{4000};
  std::chrono::milliseconds give_up_after{30000};
  std::chrono::milliseconds stall{15000};
  std::chrono::milliseconds cancel_grace{3000};
  std::chrono::milliseconds longest_stall{120000};
  int most_reloads = 5;
  int most_process_ends = 3;
  std::chrono::milliseconds process_end_window{60000};
};

struct GtkBackendOptions {
  std::string app_name;              // the default menu's application submenu and About
  std::string app_version{};         // About: the version shown under the name
  std::string app_description{};     // About: one line on what the program does
  std::filesystem::path data_dir;    // web-view storage and cache go beneath it
  std::string asset_scheme = "app";  // pages of this scheme count as local pages
  AssetSource assets{};              // what the asset scheme serves
  std::optional<RgbaImage> default_icon{};
  bool console_to_stdout = false;  // page console messages on standard output (tests)
  // A per-launch secret (hex digits) that the page script hands, as
  // window.__DESKTOP_BRIDGE__.pageSecret, only to pages whose origin is exactly the origin of
  // their window's start address when that is http://localhost[:port]; none when empty.
  std::string page_secret{};
  LoadRecovery load_recovery{};
  // How long a window's close waits for its page's closing work (window.__DESKTOP_BRIDGE__
  // .whenClosing: a last autosave, say) before the window goes all the same: a page that does not
  // answer within it is taken for hung.
  std::chrono::milliseconds close_wait{10000};
  // The marks each window's own loads of a http://localhost address carry, shared with the
  // application's page server, which counts the requests that come with them: a window whose load
  // shows no progress of its own is still under way while its count moves. None: only the web
  // view's own reports count.
  std::shared_ptr<OwnLoads> own_loads{};
  // Called on the main thread when a window's page has finished loading well (not a failed
  // load, not the error page); tests wait on it.
  std::function<void(std::string_view label, std::string_view url)> on_load_finished{};
};

class GtkBackend final : public WindowSystem, public std::enable_shared_from_this<GtkBackend> {
  struct Token {};

 public:
  // Sets up GTK on the calling thread, which becomes the main thread. Error: no display, or GTK
  // could not start. Once per process.
  static std::expected<std::shared_ptr<GtkBackend>, std::string> create(GtkBackendOptions options);
  GtkBackend(Token, GtkBackendOptions options);
  ~GtkBackend() override;

  // The sink that sends events to every page; give it to the application builder. Any thread.
  std::shared_ptr<EventSink> event_sink();
  // Sends `event` with `payload` to the listeners of every page. Error: the event loop is gone.
  // Any thread.
  std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload);
  // The same with the payload as JSON text, handed to the pages as it is (its key order kept).
  std::expected<void, std::string> emit_text(std::string_view event, std::string json_text);
  // Files to announce as an Opened run event right after Ready. Main thread, before run().
  void open_after_ready(std::vector<std::string> urls);
  // Runs the application: its set-up hook, Ready, the event loop until exit, then Exit; returns
  // the exit code. SIGTERM, SIGINT and SIGHUP end the loop as exit(0) does, as does one held
  // before, but for an ignore the process started with (desktop/end_signals.hpp); they are held
  // again once the loop ends. Error: the set-up hook's error (the loop never ran). Main thread,
  // once.
  std::expected<int, std::string> run(App& app);
  // Raises a Reopen run event (no Linux source: for tests and future launchers). Main thread.
  void reopen();
  // Adds a handler that receives the files the user picked in a page's file chooser (which the
  // back-end runs itself), on the main thread, before the page learns of them. Main thread.
  void on_files_chosen(std::function<void(const std::vector<std::filesystem::path>&)> handler);
  // Records `file` in the desktop's list of recently used files (the file dialogs' "Recent"
  // place) as used by this application, written to the disk at once. Main thread.
  void add_recent_file(const std::filesystem::path& file);
  // The local files of that list that this application recorded (under its name and its program),
  // the one it used longest ago first. Main thread.
  std::vector<std::filesystem::path> recent_files() const;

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

#ifdef DESKTOP_TEST_HOOKS
  // Runs `script` as the body of an async function in the window's page; `done` gets the
  // result as JSON text, or the error. Main thread.
  void evaluate(std::string_view label, std::string script,
                std::function<void(std::expected<std::string, std::string>)> done);
  // Activates a menu item by id as a click would. Main thread.
  void activate_menu_item(std::string_view id);
#endif

  struct Impl;

 protected:
  void menu_item_changed(const MenuItem& item) override;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace desktop
