// Windows with a web view: building, finding, focus, close, navigation filter, the watch over
// their page's load.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "descriptor_guard.hpp"
#include "gtk_impl.hpp"

namespace desktop {
namespace {

using gtk::WindowRecord;

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  gboolean handled = FALSE;
  gtk::guarded("the navigation filter", [&] {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Links leave through the application's own command, never as new windows.
      webkit_policy_decision_ignore(decision);
      handled = TRUE;
      return;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !record->filter) return;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!record->filter(uri == nullptr ? std::string() : std::string(uri))) {
      webkit_policy_decision_ignore(decision);
      handled = TRUE;
    }
  });
  return handled;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  gtk::guarded("an address change", [&] {
    const char* uri = webkit_web_view_get_uri(view);
    static_cast<WindowRecord*>(data)->address->set(uri == nullptr ? std::string()
                                                                  : std::string(uri));
  });
}

gtk::LoadStep load_step(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED: return gtk::LoadStep::Started;
    case WEBKIT_LOAD_REDIRECTED: return gtk::LoadStep::Redirected;
    case WEBKIT_LOAD_COMMITTED: return gtk::LoadStep::Committed;
    case WEBKIT_LOAD_FINISHED: break;
  }
  return gtk::LoadStep::Finished;
}

// The page script hands the page `note`, and the number of the window's load `load` as the mark
// of its start, from its next load on.
void set_page_script(WindowRecord& record, const std::string& note, std::uint64_t load) {
  if (note == record.load_note && load == record.loads) return;
  record.load_note = note;
  record.loads = load;
  gtk::install_page_script(webkit_web_view_get_user_content_manager(record.view),
                           record.owner->options.page_secret, record.start_url, note, load);
}

// The view's page is gone (a new one committed, or its process ended): what the old page
// started and tied to its life is ended. Main thread.
void replace_page(WindowRecord& record) { std::exchange(record.page, PageLife::create())->end(); }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  gtk::guarded("the load hook", [&] {
    if (event == WEBKIT_LOAD_COMMITTED) replace_page(*record);
    record->watch->changed(load_step(event));
    if (event != WEBKIT_LOAD_FINISHED || !record->watch->finished_well()) return;
    // The page that needed the note has it; a later reload of its own gets none.
    set_page_script(*record, {}, record->loads);
#ifdef DESKTOP_TEST_HOOKS
    // The start-up benchmark waits for this line instead of sleeping.
    if (std::getenv("DESKTOP_TEST_LOAD_FINISHED_LINE") != nullptr)
      fmt::print(stderr, "load-finished {}\n", record->label);
#endif
    if (!record->owner->options.on_load_finished) return;
    const char* uri = webkit_web_view_get_uri(view);
    record->owner->options.on_load_finished(record->label, uri == nullptr ? "" : uri);
  });
}

// Signs that a load moves besides its steps: a resource asked for, the estimated progress.
void load_progressed(gpointer data) {
  gtk::guarded("the load hook", [&] { static_cast<WindowRecord*>(data)->watch->progressed(); });
}

void on_resource_load_started(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*,
                              gpointer data) {
  load_progressed(data);
}

void on_progress_changed(WebKitWebView*, GParamSpec*, gpointer data) { load_progressed(data); }

// The page's bridge.started(), with the mark of the load that brought it: a page of an earlier
// load of the window's own is not the current one.
void on_page_started(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  gtk::guarded("a page's start", [&] {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) return;
    auto mark = gtk::GlibPtr<gchar>::adopt(jsc_value_to_string(value));
    if (mark && std::to_string(record->loads) == mark.get()) record->watch->page_started();
  });
}

// Failures that another load of the same address cannot mend: a refusal by policy, a download.
gtk::LoadFailure failure_of(const GError* error) {
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return gtk::LoadFailure::Cancelled;
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR)
    return gtk::LoadFailure::BeyondRetry;
  return gtk::LoadFailure::Other;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  gboolean handled = FALSE;
  gtk::guarded("a failed load", [&] {
    const bool ours = static_cast<WindowRecord*>(data)->watch->failed(
        failure_of(error), error->message != nullptr ? error->message : "");
    handled = ours ? TRUE : FALSE;
  });
  return handled;
}

gtk::ProcessEnd process_end(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return gtk::ProcessEnd::Crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return gtk::ProcessEnd::MemoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: break;
  }
  return gtk::ProcessEnd::Ended;
}

void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  gtk::guarded("a web process's end", [&] {
    replace_page(*static_cast<WindowRecord*>(data));
    static_cast<WindowRecord*>(data)->watch->process_ended(process_end(reason));
  });
}

// A request for `url`; to a http://localhost address, with the mark of the window's own loads, so
// that the page server can tell what this load asks from any other client's requests.
gtk::GObjectPtr<WebKitURIRequest> own_request(const std::string& url, OwnLoads* own,
                                              const std::string& label) {
  auto request = gtk::GObjectPtr<WebKitURIRequest>::adopt(webkit_uri_request_new(url.c_str()));
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request.get());
  if (own != nullptr && headers != nullptr && !gtk::localhost_origin(url).empty())
    soup_message_headers_replace(headers, std::string(OwnLoads::kHeader).c_str(),
                                 own->mark(label).c_str());
  return request;
}

// Loads `url` in the record's view for its load watch.
void load_page(WindowRecord& record, const std::string& url, const std::string& note) {
  set_page_script(record, note, record.loads + 1);
#ifdef DESKTOP_TEST_HOOKS
  // Loses the window's first load as WebKit sometimes does: cancelled before anything arrived,
  // and nothing after. Every time: WebKit's own cancel may be followed by a load of its own.
  const char* lose = std::getenv("DESKTOP_TEST_CANCEL_FIRST_LOAD");
  if (lose != nullptr && record.label == lose && !std::exchange(record.load_cancelled_once, true)) {
    fmt::print(stderr, "desktop: test hook: cancelling the {} window's first load\n", record.label);
    record.lost_load.arm(std::chrono::milliseconds(0), [&record] {
      record.watch->failed(gtk::LoadFailure::Cancelled, "Load request cancelled");
    });
    return;
  }
#endif
  // A load may start a web process: what was opened since the last event (the view's creation,
  // before the first load) is marked first.
  gtk::mark_descriptors();
  webkit_web_view_load_request(
      record.view, own_request(url, record.owner->options.own_loads.get(), record.label).get());
}

std::function<std::uint64_t()> own_loads_taken(const std::shared_ptr<OwnLoads>& own,
                                               const std::string& label) {
  if (!own) return {};
  return [own, label] { return own->taken(label); };
}

std::unique_ptr<gtk::LoadWatch> new_watch(WindowRecord& record, const GtkBackendOptions& options) {
  auto* raw = &record;
  return std::make_unique<gtk::LoadWatch>(
      record.label, record.start_url, options.load_recovery,
      gtk::LoadWatchHooks{
          .load = [raw](const std::string& url,
                        const std::string& note) { load_page(*raw, url, note); },
          .show_page =
              [raw](const std::string& html, const std::string& url) {
                webkit_web_view_load_alternate_html(raw->view, html.c_str(), url.c_str(), nullptr);
              },
          .arm =
              [raw](std::chrono::milliseconds delay) {
                raw->watch_timer.arm(delay, [raw] { raw->watch->timer_fired(); });
              },
          .disarm = [raw] { raw->watch_timer.cancel(); },
          .activity = own_loads_taken(options.own_loads, record.label),
          .say = [](const std::string& line) { fmt::print(stderr, "{}\n", line); },
      },
      record.awaits_page_start);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  gtk::guarded("closing a window", [&] { record->owner->window_destroyed(record); });
}

void size_window(GtkWindow* window, GtkWidget* view, const WindowOptions& options) {
  if (options.inner_size)
    gtk_window_set_default_size(window, options.inner_size->width, options.inner_size->height);
  if (options.min_inner_size)
    gtk_widget_set_size_request(view, options.min_inner_size->width,
                                options.min_inner_size->height);
  if (!options.resizable && options.inner_size)
    gtk_widget_set_size_request(view, options.inner_size->width, options.inner_size->height);
  gtk_window_set_resizable(window, options.resizable ? TRUE : FALSE);
  if (options.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (options.maximized) gtk_window_maximize(window);
}

WebKitWebView* new_view(GtkBackend::Impl& impl, const std::string& start_url) {
  auto manager =
      gtk::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  gtk::install_page_script(manager.get(), impl.options.page_secret, start_url);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context(),
                                            "user-content-manager", manager.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings, impl.options.console_to_stdout ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return view;
}

}  // namespace

void gtk::disconnect_view(WindowRecord& record) {
  g_signal_handlers_disconnect_by_data(record.view, &record);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(record.view),
                                       &record);
}

WebKitWebContext* GtkBackend::Impl::web_context() {
  if (context) return context.get();
  gtk::open_engine_descriptors();
  const std::string data = (options.data_dir / "webview" / "data").string();
  const std::string cache = (options.data_dir / "webview" / "cache").string();
  auto manager = gtk::GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  context = gtk::GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  gtk::register_schemes(*this, context.get());
  return context.get();
}

gtk::WindowRecord* GtkBackend::Impl::find(std::string_view label) {
  auto found = windows.find(label);
  return found == windows.end() ? nullptr : found->second.get();
}

gtk::WindowRecord* GtkBackend::Impl::find(WebKitWebView* view) {
  for (auto& [label, record] : windows)
    if (record->view == view) return record.get();
  return nullptr;
}

void GtkBackend::Impl::window_destroyed(gtk::WindowRecord* record) {
  record->address->mark_gone();
  auto found = windows.find(record->label);
  if (found == windows.end() || found->second.get() != record) return;
  auto owned = std::move(found->second);
  windows.erase(found);
  // The view goes after the window's destroy signal and may still report its load meanwhile.
  gtk::disconnect_view(*owned);
  if (record->menu_bar != nullptr) rendered_items.clear();
  // The end of the last window ends the application.
  if (windows.empty()) request_exit(0);
}

std::expected<void, std::string> GtkBackend::build_window(WindowOptions options) {
  if (!on_main_thread()) base::fault("windows are built on the main thread");
  if (impl_->find(options.label) != nullptr)
    return std::unexpected(fmt::format("a window labelled {:?} already exists", options.label));
  auto record = std::make_unique<WindowRecord>();
  record->label = options.label;
  record->owner = impl_.get();
  record->filter = options.navigation_filter;
  record->zoom_hotkeys = options.zoom_hotkeys;
  record->address = std::make_shared<WebviewAddress>(options.url);
  record->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(record->window), options.title.c_str());
  record->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(record->window), record->box);
  record->start_url = options.url;
  record->awaits_page_start = options.awaits_page_start;
  record->view = new_view(*impl_, options.url);
  record->watch = new_watch(*record, impl_->options);
  gtk_box_pack_end(GTK_BOX(record->box), GTK_WIDGET(record->view), TRUE, TRUE, 0);
  size_window(GTK_WINDOW(record->window), GTK_WIDGET(record->view), options);

  auto* raw = record.get();
  g_signal_connect(record->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(record->view, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(record->view, "notify::uri", G_CALLBACK(on_uri_changed), raw);
  g_signal_connect(record->view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(record->view, "load-failed", G_CALLBACK(on_load_failed), raw);
  g_signal_connect(record->view, "resource-load-started", G_CALLBACK(on_resource_load_started),
                   raw);
  g_signal_connect(record->view, "notify::estimated-load-progress", G_CALLBACK(on_progress_changed),
                   raw);
  g_signal_connect(record->view, "web-process-terminated", G_CALLBACK(on_process_ended), raw);
  gtk::watch_file_chooser(*raw);
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(record->view);
  const std::string start_signal = std::string("script-message-received::") + gtk::kStartHandler;
  g_signal_connect(manager, start_signal.c_str(), G_CALLBACK(on_page_started), raw);
  webkit_user_content_manager_register_script_message_handler(manager, gtk::kStartHandler);
  g_signal_connect(record->window, "key-press-event", G_CALLBACK(gtk::on_window_key_press), raw);
  g_signal_connect(record->window, "delete-event", G_CALLBACK(gtk::on_window_delete), raw);
  g_signal_connect(record->window, "destroy", G_CALLBACK(on_destroy), raw);
  impl_->windows.emplace(options.label, std::move(record));
  if (options.label == "main") impl_->render_menu_bar();
  raw->watch->start();
  gtk_widget_show_all(raw->window);
  // Keys reach the page without a click into it first.
  gtk_widget_grab_focus(GTK_WIDGET(raw->view));
  return {};
}

bool GtkBackend::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

std::expected<void, std::string> GtkBackend::focus_window(std::string_view label) {
  auto* record = impl_->find(label);
  if (record == nullptr) return std::unexpected(fmt::format("no window is labelled {:?}", label));
  gtk_window_present(GTK_WINDOW(record->window));
  return {};
}

std::expected<void, std::string> GtkBackend::close_window(std::string_view label) {
  if (impl_->find(label) == nullptr)
    return std::unexpected(fmt::format("no window is labelled {:?}", label));
  // Handled after the current main-thread work, as the user's close would be.
  return post([impl = impl_.get(), label = std::string(label)] {
    if (auto* record = impl->find(label)) gtk_window_close(GTK_WINDOW(record->window));
  });
}

}  // namespace desktop
