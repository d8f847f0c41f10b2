// Keys in a window: the zoom shortcuts, the page before the menu's accelerators, and the Edit
// menu's Undo and Redo handed to the page by name.
//
// GTK's own handling of a window's key press activates the accelerators first, so the Edit
// menu's Ctrl+Z would run before the page's own shortcut could. Here the page sees a key first.
// WebKit takes the key at once and sends it to the web process; when the page leaves it (its
// keydown handler does not call preventDefault and no editing takes it), WebKit hands a copy of
// the same event back to the window. Only that copy runs the accelerators.

#include <algorithm>

#include "gtk_impl.hpp"

namespace desktop::gtk {
namespace {

constexpr double kZoomStep = 1.1;
constexpr double kZoomMin = 0.3;
constexpr double kZoomMax = 5.0;
// Keys the page took never come back; the list forgets the oldest.
constexpr std::size_t kPagePressesKept = 16;

bool zoom_key(WindowRecord& record, const GdkEventKey& event) {
  if (!record.zoom_hotkeys || (event.state & GDK_CONTROL_MASK) == 0) return false;
  const double zoom = webkit_web_view_get_zoom_level(record.view);
  double next = zoom;
  switch (event.keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add: next = zoom * kZoomStep; break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract: next = zoom / kZoomStep; break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0: next = 1.0; break;
    default: return false;
  }
  webkit_web_view_set_zoom_level(record.view, std::clamp(next, kZoomMin, kZoomMax));
  return true;
}

KeyPress key_press_of(const GdkEventKey& event) {
  return {event.time, event.keyval, event.state, event.hardware_keycode};
}

// Whether `press` is a key the page was given first and has now left; forgets it.
bool handed_back(WindowRecord& record, const KeyPress& press) {
  auto& given = record.given_to_page;
  const auto found = std::find(given.begin(), given.end(), press);
  if (found == given.end()) return false;
  given.erase(found);
  return true;
}

// A text field with the focus undoes its own typing, unless the page takes the step itself: the
// field is first given the cancelable "beforeinput" its own undo would bring, and a page that
// cancels it has done the step. Elsewhere the page is asked by name, as a bridge event "edit"
// with "undo" or "redo", and undoes whatever it counts as an edit.
constexpr const char* kUndoBody = R"JS(
const el = document.activeElement;
const textKinds = ["text", "search", "url", "tel", "email", "password", "number"];
if (el && (el.isContentEditable || el instanceof HTMLTextAreaElement ||
           (el instanceof HTMLInputElement && textKinds.includes(el.type))))
  return el.dispatchEvent(new InputEvent("beforeinput", {
    inputType: step === "redo" ? "historyRedo" : "historyUndo",
    bubbles: true, cancelable: true, composed: true }));
window.__DESKTOP_BRIDGE__?.__emit("edit", step);
return false;
)JS";

struct UndoCall {
  const char* command;
};

void undo_checked(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<UndoCall> call(static_cast<UndoCall*>(data));
  guarded("the Edit menu's undo", [&] {
    GlibPtr<GError> error;
    auto value = GlibPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), result, error.out()));
    if (error) g_printerr("desktop: the Edit menu's undo failed: %s\n", error->message);
    // A text field has the focus: its own undo.
    if (value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get()))
      webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(source), call->command);
  });
}

}  // namespace

gboolean on_window_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto& record = *static_cast<WindowRecord*>(data);
  auto* window = GTK_WINDOW(widget);
  gboolean handled = FALSE;
  guarded("a key press", [&] {
    if (zoom_key(record, *event)) {
      handled = TRUE;
      return;
    }
    const KeyPress press = key_press_of(*event);
    if (handed_back(record, press)) {
      // No accelerator: GTK's usual handling, in which the view passes the copy on.
      if (!gtk_window_activate_key(window, event)) return;
      // The view marked itself to pass the copy on instead of sending it to the page again;
      // it must see the copy to drop that mark.
      gtk_window_propagate_key_event(window, event);
      handled = TRUE;
      return;
    }
    if (gtk_window_get_focus(window) != GTK_WIDGET(record.view)) return;
    auto& given = record.given_to_page;
    if (given.size() == kPagePressesKept) given.pop_front();
    given.push_back(press);
    handled = gtk_window_propagate_key_event(window, event);
    if (!handled) given.pop_back();
  });
  return handled;
}

void page_undo(WebKitWebView* view, bool redo) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  // Booleans do not pass as arguments; a word does.
  g_variant_builder_add(&args, "{sv}", "step", g_variant_new_string(redo ? "redo" : "undo"));
  const char* command = redo ? WEBKIT_EDITING_COMMAND_REDO : WEBKIT_EDITING_COMMAND_UNDO;
  webkit_web_view_call_async_javascript_function(view, kUndoBody, -1, g_variant_builder_end(&args),
                                                 nullptr, nullptr, nullptr, undo_checked,
                                                 std::make_unique<UndoCall>(command).release());
}

}  // namespace desktop::gtk
