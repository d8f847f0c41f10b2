// The end-to-end tests' hold on the pages: script evaluation and the log of dispatched commands,
// carried over a Unix socket the test listens on.

#include "gtk_test_driver.hpp"
#include "base/json_text.hpp"

#ifdef DESKTOP_TEST_HOOKS

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gio/gunixsocketaddress.h>
#include <nlohmann/json.hpp>

#include "base/json_limits.hpp"
#include "desktop/bridge.hpp"
#include "gtk_impl.hpp"

namespace desktop::gtk {
namespace {

// True only when `box` is a GtkBox with a menu bar among its direct children; a window with no
// child, or a child of another type, fails the first check and gives false.
bool holds_menu_bar(GtkWidget* box) {
  if (!GTK_IS_BOX(box)) return false;
  // Only the list is taken over here; gtk_container_get_children does not add a reference to the
  // child widgets in it.
  auto children = GlibPtr<GList>::adopt(gtk_container_get_children(GTK_CONTAINER(box)));
  for (GList* c = children.get(); c != nullptr; c = c->next)
    if (GTK_IS_MENU_BAR(c->data)) return true;
  return false;
}

// The main window: the one toplevel whose box holds a menu bar above its view.
GtkWindow* main_window() {
  auto windows = GlibPtr<GList>::adopt(gtk_window_list_toplevels());  // the windows stay borrowed
  for (GList* w = windows.get(); w != nullptr; w = w->next)
    if (holds_menu_bar(gtk_bin_get_child(GTK_BIN(w->data)))) return GTK_WINDOW(w->data);
  return nullptr;
}

// The size of a shown window on screen (its X window), or {0, 0} when it is not shown.
std::pair<int, int> screen_size(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // Callers read a width of 0 as "not shown". This covers both a window not yet realized (no
  // GdkWindow) and one realized but unmapped.
  if (gdk == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) return {0, 0};
  return {gdk_window_get_width(gdk), gdk_window_get_height(gdk)};
}

// "#rrggbb" of a colour whose channels run from 0 to 1.
std::string hex_colour(const GdkRGBA& c) {
  // Rounds to the nearest step of 255: 0.5 gives 128, 1.0 gives 255 ("ff"), 0.0 gives 0 ("00").
  auto channel = [](double v) { return static_cast<int>(v * 255.0 + 0.5); };
  return fmt::format("#{:02x}{:02x}{:02x}", channel(c.red), channel(c.green), channel(c.blue));
}

// Builds one entry of the toplevels answer. `main` is passed in so that each window is compared
// against a single lookup, not one lookup per window.
nlohmann::json describe(GtkWindow* window, GtkWindow* main) {
  const auto [width, height] = screen_size(window);
  const char* title = gtk_window_get_title(window);
  nlohmann::json item = {{"kind", window == main ? "main" : "window"},
                         {"title", title != nullptr ? title : ""},
                         {"width", width},
                         {"height", height}};
  if (GTK_IS_COLOR_CHOOSER(window)) {
    GdkRGBA colour{};
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(window), &colour);
    item["colour"] = hex_colour(colour);
  }
  // Only About dialogs go on; their "kind" overwrites the "main" or "window" set above.
  if (!GTK_IS_ABOUT_DIALOG(window)) return item;
  auto* about = GTK_ABOUT_DIALOG(window);
  auto text = [](const char* t) { return std::string(t != nullptr ? t : ""); };
  GdkPixbuf* logo = gtk_about_dialog_get_logo(about);
  item["kind"] = "about";
  item["version"] = text(gtk_about_dialog_get_version(about));
  item["comments"] = text(gtk_about_dialog_get_comments(about));
  // The logo is reported as [width, height] or JSON null, so a test can tell a missing logo from
  // one of any size.
  item["logo"] = logo != nullptr
                     ? nlohmann::json{gdk_pixbuf_get_width(logo), gdk_pixbuf_get_height(logo)}
                     : nlohmann::json();
  return item;
}

// The toplevel list also holds popup windows and hidden windows. The type and mapped checks keep
// only the windows a person would see.
nlohmann::json shown_toplevels() {
  GtkWindow* main = main_window();
  nlohmann::json shown = nlohmann::json::array();
  auto windows = GlibPtr<GList>::adopt(gtk_window_list_toplevels());
  for (GList* w = windows.get(); w != nullptr; w = w->next) {
    auto* window = GTK_WINDOW(w->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
        gtk_widget_get_mapped(GTK_WIDGET(window)))
      shown.push_back(describe(window, main));
  }
  return shown;
}

// The main window's pixels as the screen shows them, as a PNG file.
std::expected<nlohmann::json, std::string> snapshot(const std::string& path) {
  GtkWindow* window = main_window();
  if (window == nullptr) return std::unexpected("there is no main window");
  const auto [width, height] = screen_size(window);
  if (width == 0) return std::unexpected("the main window is not shown");
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // Waits until the display server has handled every pending request, so the pixels read next show
  // the window's current state (after a resize, say) rather than an older frame.
  gdk_display_sync(gdk_window_get_display(gdk));
  // Reads from the window's own top-left over its full shown size, so the menu bar and the page
  // are both in the image. A null result means the pixels could not be read.
  auto pixels = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_window(gdk, 0, 0, width, height));
  if (!pixels) return std::unexpected("the main window could not be read from the screen");
  GlibPtr<GError> error;
  if (!gdk_pixbuf_save(pixels.get(), path.c_str(), "png", error.out(), nullptr))
    return std::unexpected(std::string("writing the PNG file: ") + (error ? error->message : "?"));
  return nlohmann::json{width, height};
}

// A key press and release on `window` as the keyboard sends them, through GTK's event handling.
std::expected<nlohmann::json, std::string> press_key(GtkWindow* window, const std::string& keys) {
  guint keyval = 0;
  GdkModifierType mods{};
  // "<Control>z" gives keyval z with the Control modifier; text GTK cannot parse leaves keyval at
  // 0, which is refused below.
  gtk_accelerator_parse(keys.c_str(), &keyval, &mods);
  if (keyval == 0) return std::unexpected("a key is in GTK's accelerator form, as \"<Control>z\"");
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr) return std::unexpected("the main window is not shown");
  GdkDisplay* display = gdk_window_get_display(gdk);
  GdkKeymap* keymap = gdk_keymap_get_for_display(display);
  GdkKeymapKey* found = nullptr;
  gint count = 0;
  // Every hardware key that can produce the keyval is listed; the first one is used, and its group
  // chooses the layout.
  if (!gdk_keymap_get_entries_for_keyval(keymap, keyval, &found, &count) || count == 0)
    return std::unexpected("the keyboard has no such key: " + keys);
  const GdkKeymapKey key = found[0];
  // The entry is copied out before the array is freed, so `key` stays valid.
  g_free(found);
  // The key symbol the keyboard gives with these modifiers ("Z" for Shift+z).
  guint sent = keyval;
  // With "<Shift>z" the keyval parsed is z but the one sent is Z, matching what a real Shift press
  // delivers.
  gdk_keymap_translate_keyboard_state(keymap, key.keycode, mods, key.group, &sent, nullptr, nullptr,
                                      nullptr);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  static guint32 clock = 1;  // distinct times: WebKit tells events apart by them
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // The event takes its own reference because gdk_event_free releases the event's window.
    event->key.window = GDK_WINDOW(g_object_ref(gdk));
    // The press and release get consecutive times, and the counter keeps rising across calls.
    event->key.time = ++clock;
    event->key.state = mods;
    event->key.keyval = sent;
    event->key.hardware_keycode = static_cast<guint16>(key.keycode);
    event->key.group = static_cast<guint8>(key.group);
    gdk_event_set_device(event, keyboard);
    // Dispatches synchronously. Both events have therefore been handled when the loop ends, which
    // is why the answer can follow at once.
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  return nlohmann::json(true);
}

// Distinct, rising event times: WebKit tells events apart by them, and two clicks far apart in
// time are two clicks, not a double click.
guint32 event_time() {
  static guint32 last = 0;
  // g_get_monotonic_time is in microseconds, so dividing by 1000 gives milliseconds. If `last` is
  // 5000 and the clock reads 4999, the result is 5001; two calls within one millisecond still
  // differ.
  last = std::max(last + 1, static_cast<guint32>(g_get_monotonic_time() / 1000));
  return last;
}

// A point of the main window's page, in CSS pixels from its top-left.
struct Point {
  double x = 0;
  double y = 0;
};

// The main window's web view.
GtkWidget* main_view(GtkWindow* window) {
  // Only the direct children of the window's box are searched; a view nested deeper is not found
  // and gives null.
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  if (!GTK_IS_CONTAINER(box)) return nullptr;
  auto children = GlibPtr<GList>::adopt(gtk_container_get_children(GTK_CONTAINER(box)));
  for (GList* c = children.get(); c != nullptr; c = c->next)
    if (WEBKIT_IS_WEB_VIEW(c->data)) return GTK_WIDGET(c->data);
  return nullptr;
}

// The pointer moved to the first of `points` (x, y) of `window`'s web view and the left button
// pressed there, moved through the later ones with the button held and released at the last,
// through GTK's event handling as the mouse sends them. One point is a click.
std::expected<nlohmann::json, std::string> press_along(GtkWindow* window,
                                                       const std::vector<Point>& points) {
  GtkWidget* view = main_view(window);
  GdkWindow* gdk = view != nullptr ? gtk_widget_get_window(view) : nullptr;
  if (gdk == nullptr) return std::unexpected("the main window's page is not shown");
  GtkAllocation place{};
  gtk_widget_get_allocation(view, &place);
  // The check uses the allocation's own size. With a page 800 wide, x = 800 is refused because the
  // last column is 799; a single bad point refuses the whole press.
  for (const auto& [x, y] : points)
    if (x < 0 || y < 0 || x >= place.width || y >= place.height)
      return std::unexpected(
          fmt::format("({}, {}) is outside the page of {} x {}", x, y, place.width, place.height));
  // A view without a window of its own lies at its allocation in its parent's.
  const bool own = gtk_widget_get_has_window(view);
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
  auto send = [&](GdkEventType type, Point at, guint state) {
    // For a view drawn in its parent's window, the allocation's offset is added. With place.y = 30
    // below the menu bar, a point at y = 20 is sent at y = 50.
    const double wx = own ? at.x : at.x + place.x, wy = own ? at.y : at.y + place.y;
    int root_x = 0, root_y = 0;
    // Coordinates are cut to whole pixels here only; the event itself keeps the fractional window
    // coordinates.
    gdk_window_get_root_coords(gdk, static_cast<int>(wx), static_cast<int>(wy), &root_x, &root_y);
    GdkEvent* event = gdk_event_new(type);
    // Motion and button events carry the pointer's place under the same member names.
    const auto place_pointer = [&](auto& e) {
      e.window = GDK_WINDOW(g_object_ref(gdk));
      e.time = event_time();
      e.x = wx;
      e.y = wy;
      e.x_root = root_x;
      e.y_root = root_y;
      e.state = state;
    };
    if (type == GDK_MOTION_NOTIFY) {
      place_pointer(event->motion);
    } else {
      place_pointer(event->button);
      // Button 1 is the left button.
      event->button.button = 1;
    }
    gdk_event_set_device(event, pointer);
    // Setting both the device and the source device makes the events look as if they came from the
    // seat's pointer.
    gdk_event_set_source_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  };
  // Press and release carry the state from before each event. The press has no button held, while
  // the later motions and the release have button 1 held.
  send(GDK_MOTION_NOTIFY, points.front(), 0);
  send(GDK_BUTTON_PRESS, points.front(), 0);
  // With a single point this loop does nothing, so the sequence is motion, press, release at one
  // place: a click.
  for (std::size_t k = 1; k < points.size(); ++k)
    send(GDK_MOTION_NOTIFY, points[k], GDK_BUTTON1_MASK);
  send(GDK_BUTTON_RELEASE, points.back(), GDK_BUTTON1_MASK);
  return nlohmann::json(true);
}

// In the shown colour chooser, `hex` chosen and the choice confirmed with Select.
std::expected<nlohmann::json, std::string> choose_colour(const std::string& hex) {
  GdkRGBA colour{};
  // gdk_rgba_parse also accepts colour names and other forms, so the length and '#' checks narrow
  // the input to "#rrggbb" alone.
  if (hex.size() != 7 || hex[0] != '#' || !gdk_rgba_parse(&colour, hex.c_str()))
    return std::unexpected("a colour is chosen as \"#rrggbb\"");
  auto windows = GlibPtr<GList>::adopt(gtk_window_list_toplevels());
  for (GList* w = windows.get(); w != nullptr; w = w->next) {
    auto* widget = GTK_WIDGET(w->data);
    // Only the first mapped colour chooser dialog is answered; any other open choosers are left
    // alone.
    if (!GTK_IS_COLOR_CHOOSER_DIALOG(widget) || !gtk_widget_get_mapped(widget)) continue;
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(widget), &colour);
    // Emits the dialog's OK response, which is the signal the Select button emits, so the owner's
    // response handler runs as it would for a person.
    gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
    return nlohmann::json(true);
  }
  return std::unexpected("no colour chooser is shown");
}

}  // namespace

// Async callbacks hold the driver through weak pointers taken from shared_from_this, so it must be
// owned by a shared_ptr before any read starts.
class TestDriver : public std::enable_shared_from_this<TestDriver> {
 public:
  // The data input stream wraps the connection's input side for line reads. One cancellable serves
  // both the reads and the writes.
  TestDriver(GtkBackend& backend, GObjectPtr<GSocketConnection> connection)
      : backend_(backend),
        connection_(std::move(connection)),
        input_(GObjectPtr<GDataInputStream>::adopt(
            g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection_.get()))))),
        cancel_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}
  TestDriver(const TestDriver&) = delete;
  TestDriver& operator=(const TestDriver&) = delete;
  // Cancelling ends the pending read with an error. Its callback then finds the weak pointer
  // expired and stops.
  ~TestDriver() { g_cancellable_cancel(cancel_.get()); }

  // At most one read is pending at a time. It is started here and again only after each answer has
  // been written.
  void read_next() {
    // The callback holds the driver weakly: it may run after the driver is gone (cancelled).
    auto* weak = new std::weak_ptr<TestDriver>(weak_from_this());
    g_data_input_stream_read_line_async(input_.get(), G_PRIORITY_DEFAULT, cancel_.get(), line_read,
                                        weak);
  }

  // Keys are appended in arrival order and reported whole, never cleared, by a commands request.
  void note(std::string key) { commands_.push_back(std::move(key)); }

 private:
  static void line_read(GObject* source, GAsyncResult* result, gpointer data) {
    // Taking back ownership frees the heap weak pointer on every path, including when the read
    // failed or the driver is gone.
    std::unique_ptr<std::weak_ptr<TestDriver>> weak(static_cast<std::weak_ptr<TestDriver>*>(data));
    guarded("the test driver", [&] {
      GError* error = nullptr;
      gsize length = 0;
      // A null line means end of stream or an error; `length` does not count the newline.
      char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result,
                                                        &length, &error);
      g_clear_error(&error);
      auto self = weak->lock();
      if (line == nullptr || !self) {
        g_free(line);
        return;  // the test hung up, or the program is ending
      }
      std::string text(line, length);
      g_free(line);
      self->handle(text);
    });
  }

  // Keys are tried in a fixed order and the first one present wins, so {"commands": true, "eval":
  // "..."} answers the commands. A line that is not JSON becomes null and falls through to the
  // error answer.
  void handle(const std::string& line) {
    auto parsed = base::parse_json(line);
    auto request = parsed ? std::move(*parsed) : nlohmann::json();
    if (request.is_object() && request.contains("commands")) return answer({{"value", commands_}});
    if (request.is_object() && request.contains("toplevels"))
      return answer({{"value", shown_toplevels()}});
    if (request.is_object() && request.contains("snapshot"))
      return take_snapshot(request["snapshot"]);
    if (request.is_object() && request.contains("resize")) return resize(request["resize"]);
    if (request.is_object() && request.contains("key")) return key(request["key"]);
    if (request.is_object() && request.contains("click")) return click_at(request["click"]);
    if (request.is_object() && request.contains("drag")) return drag_along(request["drag"]);
    if (request.is_object() && request.contains("choose-colour")) {
      const auto& hex = request["choose-colour"];
      auto chosen = choose_colour(hex.is_string() ? hex.get<std::string>() : std::string());
      return answer(chosen ? nlohmann::json{{"value", *chosen}}
                           : nlohmann::json{{"error", chosen.error()}});
    }
    if (request.is_object() && request.contains("save-dialog")) {
      const auto& line = request["save-dialog"];
      if (!line.is_string())
        return answer({{"error", "a held save dialog is answered with a line of its script"}});
      // The answer is deferred until the held dialog has been answered. No read is started
      // meanwhile, so the test must wait for it.
      return answer_held_save_dialog(line.get<std::string>(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->answer({{"value", true}});
      });
    }
    if (request.is_object() && request.contains("save-dialogs"))
      return answer({{"value", save_dialogs_shown()}});
    // A "menu" value that is not a string falls through to the final check and gets the usage
    // error.
    if (request.is_object() && request.contains("menu") && request["menu"].is_string()) {
      backend_.activate_menu_item(request["menu"].get<std::string>());
      return answer({{"value", true}});
    }
    if (!request.is_object() || !request.contains("eval") || !request["eval"].is_string())
      return answer(
          {{"error",
            "a request is {\"eval\": script}, {\"commands\": true}, {\"resize\": [w, h]}, "
            "{\"snapshot\": path}, {\"key\": keys}, {\"click\": [x, y]}, "
            "{\"drag\": [[x, y], ...]}, {\"choose-colour\": hex}, {\"menu\": id}, "
            "{\"save-dialog\": line}, {\"save-dialogs\": true} or {\"toplevels\": true}; "
            "an eval may add \"close\": true"}});
    // With no "window" given, the script runs in the main window.
    const std::string window = request.value("window", std::string("main"));
    // {"eval": script, "close": true}: the window is asked to close as soon as the script has run,
    // as a person's close right after an edit.
    const bool close = request.contains("close") && request["close"] == true;
    backend_.evaluate(
        window, request["eval"].get<std::string>(),
        [weak = weak_from_this(), close, window](std::expected<std::string, std::string> result) {
          auto self = weak.lock();
          if (!self) return;
          // The close is asked for before the answer, and even when the script failed.
          if (close) (void)self->backend_.close_window(window);
          if (!result) return self->answer({{"error", result.error()}});
          auto value = base::parse_json(*result);
          // The result text is read as JSON when it parses: "42" is answered as the number 42,
          // while text like abc that does not parse is answered as the string "abc".
          self->answer({{"value", value ? std::move(*value) : nlohmann::json(*result)}});
        });
  }

  void take_snapshot(const nlohmann::json& path) {
    // An empty path is refused here, before snapshot() is called.
    if (!path.is_string() || path.get_ref<const std::string&>().empty())
      return answer({{"error", "a snapshot is written to a path"}});
    auto taken = snapshot(path.get<std::string>());
    answer(taken ? nlohmann::json{{"value", *taken}} : nlohmann::json{{"error", taken.error()}});
  }

  void key(const nlohmann::json& keys) {
    GtkWindow* window = main_window();
    if (window == nullptr || !keys.is_string())
      return answer({{"error", "a key goes to the main window, named as \"<Control>z\""}});
    auto pressed = press_key(window, keys.get<std::string>());
    answer(pressed ? nlohmann::json{{"value", *pressed}}
                   : nlohmann::json{{"error", pressed.error()}});
  }

  void click_at(const nlohmann::json& at) {
    GtkWindow* window = main_window();
    // Integer and fractional coordinates are both accepted.
    const auto point = point_of(at);
    if (window == nullptr || !point)
      return answer({{"error", "a click goes to the main window's page at [x, y]"}});
    pressed_along(window, {*point});
  }

  void drag_along(const nlohmann::json& path) {
    constexpr std::size_t kLongest = 1000;  // points of one drag
    GtkWindow* window = main_window();
    std::vector<Point> points;
    // The size is checked before the loop, so an oversized array is never walked.
    if (path.is_array() && path.size() >= 2 && path.size() <= kLongest)
      for (const auto& at : path)
        if (auto point = point_of(at)) points.push_back(*point);
    // Any malformed element is dropped by point_of and so shrinks `points`. For [[1, 2], [3]] one
    // point survives against a path of two, and the drag is refused.
    if (window == nullptr || points.size() < 2 || points.size() != path.size())
      return answer(
          {{"error", "a drag goes along 2 to 1000 points [x, y] of the main window's page"}});
    pressed_along(window, points);
  }

  static std::optional<Point> point_of(const nlohmann::json& at) {
    if (!at.is_array() || at.size() != 2 || !at[0].is_number() || !at[1].is_number())
      return std::nullopt;
    return Point{at[0].get<double>(), at[1].get<double>()};
  }

  // Shared by click and drag. The answer goes out only after all events have been dispatched.
  void pressed_along(GtkWindow* window, const std::vector<Point>& points) {
    auto pressed = press_along(window, points);
    answer(pressed ? nlohmann::json{{"value", *pressed}}
                   : nlohmann::json{{"error", pressed.error()}});
  }

  // A resize waits for the window's configure event with a new size.
  struct PendingResize {
    // Weak, since the driver may be gone before the configure event arrives.
    std::weak_ptr<TestDriver> driver;
    // The size before the resize. Configure events that still report it are passed over.
    std::pair<int, int> before;
    // The signal handler id, kept so the handler can disconnect itself once the new size arrives.
    gulong handler = 0;
  };

  void resize(const nlohmann::json& size) {
    constexpr int kLargest = 8192;
    // Any malformed size gives side 0, which the range check refuses. Reading as 64-bit lets huge
    // integers be compared before they are narrowed to int.
    auto side = [&](int i) -> std::int64_t {
      const bool given = size.is_array() && size.size() == 2 && size[i].is_number_integer();
      return given ? size[i].get<std::int64_t>() : 0;
    };
    if (side(0) <= 0 || side(1) <= 0 || side(0) > kLargest || side(1) > kLargest)
      return answer({{"error", "a resize is [width, height] in pixels, 1 to 8192"}});
    // After the range check both sides lie between 1 and 8192, so they fit in int.
    const int width = static_cast<int>(side(0)), height = static_cast<int>(side(1));
    GtkWindow* window = main_window();
    if (window == nullptr || screen_size(window).first == 0)
      return answer({{"error", "the main window is not shown"}});
    GtkRequisition least{};
    // The window's minimum size; a smaller request would not produce a configure event at the
    // asked size.
    gtk_widget_get_preferred_size(GTK_WIDGET(window), &least, nullptr);
    if (width < least.width || height < least.height)
      return answer({{"error", fmt::format("the main window is at least {} x {}", least.width,
                                           least.height)}});
    gtk_window_move(window, 0, 0);  // all of it on screen, for a snapshot
    const auto before = screen_size(window);
    // Answered at once, because no configure event with a different size would ever come.
    if (before == std::pair(width, height)) return answer({{"value", {width, height}}});
    // From here the signal connection owns the pending state; it is freed when the handler is
    // disconnected.
    auto pending = std::make_unique<PendingResize>(PendingResize{weak_from_this(), before});
    PendingResize* waiting = pending.get();
    // Before the window's own handler, which ends the emission.
    waiting->handler =
        g_signal_connect_data(window, "configure-event", G_CALLBACK(configured), pending.release(),
                              drop_released_closure_data<PendingResize>, GConnectFlags{});
    gtk_window_resize(window, width, height);
  }

  static gboolean configured(GtkWidget* window, GdkEventConfigure* event, gpointer data) {
    auto* pending = static_cast<PendingResize*>(data);
    const std::pair size(event->width, event->height);
    // The handler stays connected, so the next configure event is checked too.
    if (size == pending->before) return FALSE;  // a move, not yet the new size
    // The driver is locked before the disconnect, because the disconnect frees `pending` and the
    // weak pointer with it.
    auto driver = pending->driver.lock();
    g_signal_handler_disconnect(window, pending->handler);  // frees `pending`
    guarded("the test driver", [&] {
      if (driver) driver->answer({{"value", {size.first, size.second}}});
    });
    // FALSE lets the window's own configure handler run as usual.
    return FALSE;
  }

  // One answer line, then the next request (the test sends one at a time).
  void answer(const nlohmann::json& reply) {
    const std::string text = base::compact_json(reply) + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection_.get()));
    GError* error = nullptr;
    // The write blocks until the whole line is sent or it fails. A failure ends the session,
    // because no new read is started.
    if (!g_output_stream_write_all(out, text.data(), text.size(), nullptr, cancel_.get(), &error)) {
      g_clear_error(&error);
      return;  // the test hung up
    }
    read_next();
  }

  // A reference: the backend must outlive the driver.
  GtkBackend& backend_;
  GObjectPtr<GSocketConnection> connection_;
  GObjectPtr<GDataInputStream> input_;
  GObjectPtr<GCancellable> cancel_;
  std::vector<std::string> commands_;
};

std::shared_ptr<TestDriver> start_test_driver(GtkBackend& backend) {
  const char* path = std::getenv("DESKTOP_TEST_DRIVER_SOCKET");
  // An unset or empty variable means no driver; nothing is printed.
  if (path == nullptr || *path == '\0') return nullptr;
  auto address = GObjectPtr<GSocketAddress>::adopt(g_unix_socket_address_new(path));
  auto client = GObjectPtr<GSocketClient>::adopt(g_socket_client_new());
  GError* error = nullptr;
  auto connection = GObjectPtr<GSocketConnection>::adopt(
      g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, &error));
  if (!connection) {
    g_printerr("desktop: the test driver could not connect to %s: %s\n", path,
               error != nullptr ? error->message : "?");
    g_clear_error(&error);
    return nullptr;
  }
  // The driver is made shared first, because read_next takes a weak pointer from it; called from
  // the constructor, that pointer would be empty.
  auto driver = std::make_shared<TestDriver>(backend, std::move(connection));
  driver->read_next();
  return driver;
}

void note_test_command(TestDriver* driver, const std::string& method, const std::string& uri) {
  // Each dispatched request is recorded except OPTIONS requests.
  if (driver == nullptr || method == "OPTIONS") return;  // a preflight carries no command
  auto key = bridge::command_key(uri);
  // An address with no command key is still recorded, as "?" followed by the whole address, so the
  // test sees that it arrived.
  driver->note(key ? *key : "?" + uri);
}

}  // namespace desktop::gtk

#endif  // DESKTOP_TEST_HOOKS
