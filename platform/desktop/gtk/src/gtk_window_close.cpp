// A window's close waits for its page's closing work: an edit made just before the close is
// written before the page goes. Bounded: a hung page or a lost web process does not keep the
// window.

#include <memory>
#include <string>

#include <fmt/format.h>

#include "gtk_impl.hpp"

namespace desktop::gtk {
namespace {

constexpr const char* kClosingBody = "await window.__DESKTOP_BRIDGE__?.__closing?.();";

// What the page's answer needs to find its window again, if both are still there.
struct ClosingCall {
  std::weak_ptr<GtkBackend> backend;
  GtkBackend::Impl* impl = nullptr;
  std::string label;
};

// The window goes now; its record with it (window_destroyed).
void let_go(WindowRecord& record) {
  record.close = WindowRecord::Close::Going;
  record.close_timer.cancel();
  gtk_widget_destroy(record.window);
}

void closing_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ClosingCall> call(static_cast<ClosingCall*>(data));
  guarded("a window's close", [&] {
    GlibPtr<GError> error;
    auto value = GlibPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), result, error.out()));
    auto backend = call->backend.lock();
    if (!backend) return;
    WindowRecord* record = call->impl->find(call->label);
    if (record == nullptr || record->view != WEBKIT_WEB_VIEW(source) ||
        record->close != WindowRecord::Close::Waiting)
      return;
    if (error)
      fmt::print(stderr, "desktop: the {} window's page did not finish its closing work: {}\n",
                 record->label, error->message);
    let_go(*record);
  });
}

}  // namespace

gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& record = *static_cast<WindowRecord*>(data);
  gboolean kept = TRUE;
  guarded("a window's close", [&] {
    if (record.close == WindowRecord::Close::Going) {
      kept = FALSE;
      return;
    }
    if (record.close == WindowRecord::Close::Waiting) return;  // a second click changes nothing
    record.close = WindowRecord::Close::Waiting;
    auto* raw = &record;
    record.close_timer.arm(record.owner->options.close_wait, [raw] {
      fmt::print(stderr,
                 "desktop: the {} window's page did not finish its closing work within {} ms\n",
                 raw->label, raw->owner->options.close_wait.count());
      let_go(*raw);
    });
    auto call = std::make_unique<ClosingCall>(
        ClosingCall{record.owner->self->weak_from_this(), record.owner, record.label});
    webkit_web_view_call_async_javascript_function(record.view, kClosingBody, -1, nullptr, nullptr,
                                                   nullptr, nullptr, closing_done, call.release());
  });
  return kept;
}

}  // namespace desktop::gtk
