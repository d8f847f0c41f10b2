// The event loop, main-thread work, run events and the orderly end.

#include <csignal>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <glib-unix.h>

#include "descriptor_guard.hpp"
#include "desktop/end_signals.hpp"
#include "gtk_impl.hpp"
#include "gtk_test_driver.hpp"

namespace desktop {
namespace {

// Runs the queued jobs; scheduled once per batch of posts.
gboolean run_jobs(gpointer data) {
  auto* queue = static_cast<std::shared_ptr<gtk::JobQueue>*>(data);
  std::deque<MainThreadJob> batch;
  {
    std::lock_guard lock((*queue)->mutex);
    batch.swap((*queue)->jobs);
    (*queue)->wake_pending = false;
  }
  for (auto& job : batch) {
    gtk::guarded("a main-thread job", [&] { job(); });
    job = nullptr;
  }
  return G_SOURCE_REMOVE;
}

// Window managers draw icons at most a few hundred pixels wide. Full-size artwork would cross to
// the X server as a property of megabytes when each window is realized, on the main thread
// before the first window shows; a few smaller sizes cost a fraction of that.
constexpr int kIconSizes[] = {256, 128, 64, 48, 32, 16};

void set_default_icon_list(GdkPixbuf* full) {
  const int width = gdk_pixbuf_get_width(full);
  if (width != gdk_pixbuf_get_height(full)) return gtk_window_set_default_icon(full);
  std::vector<gtk::GlibPtr<GdkPixbuf>> sizes;
  GdkPixbuf* source = full;
  for (int side : kIconSizes) {
    if (side > width) continue;
    sizes.push_back(gtk::GlibPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_scale_simple(source, side, side, GDK_INTERP_BILINEAR)));
    source = sizes.back().get();  // each size from the one above it: far fewer pixels to read
  }
  if (sizes.empty()) return gtk_window_set_default_icon(full);
  GList* list = nullptr;
  for (auto it = sizes.rbegin(); it != sizes.rend(); ++it) list = g_list_prepend(list, it->get());
  auto cells = gtk::GlibPtr<GList>::adopt(list);
  gtk_window_set_default_icon_list(cells.get());
}

gboolean on_signal(gpointer data) {
  gtk::guarded("a signal handler", [&] { static_cast<GtkBackend::Impl*>(data)->request_exit(0); });
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::expected<std::shared_ptr<GtkBackend>, std::string> GtkBackend::create(
    GtkBackendOptions options) {
  // Cross-origin-isolated pages get shared memory (SharedArrayBuffer), as in a browser; WebKit
  // grants it only with this set before the first web view. The application's own page uses none:
  // its server isolates it to keep it apart from other origins (no opener across origins, nothing
  // loaded from or by another origin unless that origin allows it).
  g_setenv("JSC_useSharedArrayBuffer", "1", TRUE);
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("no display is available (GTK could not start)"));
  auto backend = std::make_shared<GtkBackend>(Token{}, std::move(options));
  gtk::mark_descriptors();  // what GTK's start opened
  backend->impl_->descriptor_guard = gtk::attach_descriptor_guard();
  if (backend->impl_->options.default_icon) {
    const auto& icon = *backend->impl_->options.default_icon;
    auto bytes =
        gtk::GlibPtr<GBytes>::adopt(g_bytes_new_static(icon.pixels.data(), icon.pixels.size()));
    auto pixbuf = gtk::GlibPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
    set_default_icon_list(pixbuf.get());
  }
  return backend;
}

GtkBackend::GtkBackend(Token, GtkBackendOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->self = this;
  impl_->main_id = std::this_thread::get_id();
}

namespace {

// Later posts fail and queued jobs are dropped unrun, which releases anyone waiting on them.
void close_queue(gtk::JobQueue& queue) {
  std::deque<MainThreadJob> dropped;
  {
    std::lock_guard lock(queue.mutex);
    queue.open = false;
    dropped.swap(queue.jobs);
  }
  dropped.clear();
}

}  // namespace

GtkBackend::~GtkBackend() {
  close_queue(*impl_->queue);
  for (auto& [label, record] : impl_->windows) {
    record->address->mark_gone();
    g_signal_handlers_disconnect_by_data(record->window, record.get());
    gtk::disconnect_view(*record);
    // The web process would otherwise outlive its view until the program ends.
    webkit_web_view_terminate_web_process(record->view);
    gtk_widget_destroy(record->window);
  }
  impl_->windows.clear();
  impl_->context.reset();
  impl_->accel.reset();
  // Lets WebKit finish tearing its helper processes down.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

std::expected<void, std::string> GtkBackend::post(MainThreadJob job) {
  auto& queue = *impl_->queue;
  std::unique_lock lock(queue.mutex);
  if (!queue.open) {
    lock.unlock();
    return std::unexpected(std::string("the event loop has ended"));
  }
  queue.jobs.push_back(std::move(job));
  if (!queue.wake_pending) {
    queue.wake_pending = true;
    using QueueRef = std::shared_ptr<gtk::JobQueue>;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_jobs,
                    std::make_unique<QueueRef>(impl_->queue).release(),
                    gtk::drop_released<QueueRef>);
  }
  return {};
}

bool GtkBackend::on_main_thread() const { return std::this_thread::get_id() == impl_->main_id; }

void GtkBackend::exit(int code) {
  if (on_main_thread()) return impl_->request_exit(code);
  (void)post([impl = impl_.get(), code] { impl->request_exit(code); });
}

void GtkBackend::Impl::request_exit(int code) {
  if (!running || exit_requested) return;
  exit_requested = true;
  exit_code = code;
  raise(RunEvent{RunEvent::ExitRequested{code}});
  g_main_loop_quit(loop.get());
}

void GtkBackend::Impl::raise(const RunEvent& event) {
  if (running_app != nullptr) running_app->raise(event);
}

void GtkBackend::open_after_ready(std::vector<std::string> urls) {
  for (auto& url : urls) impl_->opened_after_ready.push_back(std::move(url));
}

void GtkBackend::reopen() { impl_->raise(RunEvent{RunEvent::Reopen{!impl_->windows.empty()}}); }

std::expected<int, std::string> GtkBackend::run(App& app) {
  if (!on_main_thread()) base::fault("the GTK back-end runs on the thread that created it");
  impl_->app = app.handle();
  impl_->running_app = &app;
  impl_->loop = gtk::GlibPtr<GMainLoop>::adopt(g_main_loop_new(nullptr, FALSE));
  impl_->running = true;
  for (int sig : taken_end_signals())
    impl_->signal_sources.push_back(g_unix_signal_add(sig, on_signal, impl_.get()));
#ifdef DESKTOP_TEST_HOOKS
  gtk::watch_test_menu_signal(*impl_);
#endif
  auto ready = app.setup();
  if (!ready) {
    // The signal sources point at this back-end, which may be gone before the next signal.
    for (guint source : std::exchange(impl_->signal_sources, {})) g_source_remove(source);
    hold_end_signals();
    impl_->running = false;
    impl_->running_app = nullptr;
    return std::unexpected(std::move(ready.error()));
  }
  impl_->raise(RunEvent{RunEvent::Ready{}});
  if (!impl_->opened_after_ready.empty())
    impl_->raise(RunEvent{RunEvent::FilesOpened{std::exchange(impl_->opened_after_ready, {})}});
#ifdef DESKTOP_TEST_HOOKS
  impl_->test_driver = gtk::start_test_driver(*this);
#endif
  // One that arrived before the loop took them over is taken as the loop would have.
  if (end_signal_held()) impl_->request_exit(0);
  if (!impl_->exit_requested) g_main_loop_run(impl_->loop.get());
  impl_->test_driver.reset();
  impl_->running = false;
  impl_->raise(RunEvent{RunEvent::Exit{}});
  close_queue(*impl_->queue);
  for (guint source : impl_->signal_sources) g_source_remove(source);
  impl_->signal_sources.clear();
  hold_end_signals();  // the program is on its way out: a late one changes nothing
  impl_->loop.reset();
  impl_->running_app = nullptr;
  return impl_->exit_code;
}

namespace {

// Sends events to every page of the back-end, which it holds weakly.
class GtkEventSink final : public EventSink {
 public:
  explicit GtkEventSink(std::weak_ptr<GtkBackend> backend) : backend_(std::move(backend)) {}
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::json& payload) override;
  std::expected<void, std::string> emit_text(std::string_view event,
                                             std::string json_text) override;

 private:
  std::weak_ptr<GtkBackend> backend_;
};

}  // namespace

std::shared_ptr<EventSink> GtkBackend::event_sink() {
  return std::make_shared<GtkEventSink>(weak_from_this());
}

std::expected<void, std::string> GtkEventSink::emit(std::string_view event,
                                                    const nlohmann::json& payload) {
  auto backend = backend_.lock();
  if (!backend) return std::unexpected(std::string("the window system is gone"));
  return backend->emit(event, payload);
}

std::expected<void, std::string> GtkEventSink::emit_text(std::string_view event,
                                                         std::string json_text) {
  auto backend = backend_.lock();
  if (!backend) return std::unexpected(std::string("the window system is gone"));
  return backend->emit_text(event, std::move(json_text));
}

}  // namespace desktop
