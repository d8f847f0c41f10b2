// Events to every page: the payload travels as an argument value, never pasted into script text.

#include "base/json_text.hpp"
#include "gtk_impl.hpp"

namespace desktop {
namespace {

// Sends a named event with a JSON payload to the page in every window, and in test builds runs a
// script in one window and returns its result as JSON. emit turns the payload into compact text,
// and emit_text posts a job that hands it to each window's view. The script receives the event
// name and payload as arguments and parses the payload itself, and a page without the bridge
// object ignores the event.
constexpr const char* kEmitBody =
    "const bridge = window.__DESKTOP_BRIDGE__; if (bridge) bridge.__emit(name, "
    "JSON.parse(payload));";

// The dictionary's keys become the script's local names `name` and `payload`. The call has no
// callback, so results and errors are dropped.
void emit_to_view(WebKitWebView* view, const std::string& event, const std::string& payload) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(view, kEmitBody, -1, g_variant_builder_end(&args),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

std::expected<void, std::string> GtkBackend::emit(std::string_view event,
                                                  const nlohmann::json& payload) {
  return emit_text(event, base::compact_json(payload));
}

std::expected<void, std::string> GtkBackend::emit_text(std::string_view event, std::string text) {
  // The job runs after this call returns, so it captures its own copies of the event and text.
  return post([impl = impl_.get(), event = std::string(event), text = std::move(text)] {
    for (auto& [label, record] : impl->windows) emit_to_view(record->view, event, text);
  });
}

#ifdef DESKTOP_TEST_HOOKS
namespace {
struct EvaluateCall {
  std::function<void(std::expected<std::string, std::string>)> done;
};

void evaluate_finished(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the EvaluateCall that evaluate released, so it is freed when this callback returns.
  std::unique_ptr<EvaluateCall> call(static_cast<EvaluateCall*>(data));
  gtk::guarded("a script evaluation", [&] {
    gtk::GlibPtr<GError> error;
    auto value =
        gtk::GlibPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, error.out()));
    if (!value)
      return call->done(std::unexpected(std::string(error ? error->message : "unknown error")));
    // A value with no JSON form, such as undefined, is handed back as "null".
    auto json = gtk::GlibPtr<gchar>::adopt(jsc_value_to_json(value.get(), 0));
    call->done(std::string(json ? json.get() : "null"));
  });
}
}  // namespace

void GtkBackend::evaluate(std::string_view label, std::string script,
                          std::function<void(std::expected<std::string, std::string>)> done) {
  auto* record = impl_->find(label);
  // An unknown label is answered at once, before any script runs.
  if (record == nullptr) return done(std::unexpected(std::string("no such window")));
  webkit_web_view_call_async_javascript_function(
      record->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, evaluate_finished,
      std::make_unique<EvaluateCall>(std::move(done)).release());
}
#endif

}  // namespace desktop
