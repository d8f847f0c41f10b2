#pragma once
// Internal, test builds only: a test drives the running program's pages over a Unix socket. The
// test listens on the socket named by DESKTOP_TEST_DRIVER_SOCKET; the program connects once its
// windows are built. Each request is one line of JSON, each answer one line:
//   {"eval": "<body of an async function>", "window": "main"}
//                        ->  {"value": <result>} | {"error": "<text>"}
//   {"commands": true}  ->  {"value": ["<command key>", ...]}: every page command dispatched so
//                           far, in the order it reached the back-end.
//   {"resize": [w, h]}  ->  {"value": [w, h]}: the main window placed at the screen's top-left and
//                           resized; answered once the window has its new size. A size below the
//                           window's minimum is refused.
//   {"snapshot": "<path>"}  ->  {"value": [w, h]}: the main window as it is on screen (menu bar and
//                               page) written as a PNG file at <path>.
//   {"key": "<Control>z"}  ->  {"value": true}: the key (in GTK's accelerator form) pressed and
//                            released on the main window as the keyboard would send it; answered
//                            once GTK has handled both events (the page may still be busy).
//   {"menu": "<item id>"}  ->  {"value": true}: the menu item activated as a click would.
//   {"toplevels": true}  ->  {"value": [{"kind": "main" | "about" | "window", "title", "width",
//                            "height"}, ...]}: the shown windows; an About dialog also gives its
//                            "version", "comments" and "logo" ([w, h] or null), a colour chooser
//                            its "colour" ("#rrggbb").
//   {"click": [x, y]}  ->  {"value": true}: the pointer moved to (x, y) of the main window's page
//                         (CSS pixels from its top-left) and the left button pressed and released
//                         there, as the mouse sends them; answered once GTK has handled them.
//   {"drag": [[x, y], ...]}  ->  {"value": true}: the pointer moved to the first point and the left
//                         button pressed there, moved through the later points with the button
//                         held, and released at the last, as the mouse sends them (2 to 1000
//                         points); answered once GTK has handled them.
//   {"choose-colour": "#rrggbb"}  ->  {"value": true}: in the open colour chooser, the colour
//                         chosen and Select pressed, as a person would.
//   {"save-dialog": "<line>"}  ->  {"value": true}: the save dialog that the script line "hold"
//                         keeps up answered with another line of that script ("cancel",
//                         "enter", "path:<file>"); answered once it is, which waits for such a
//                         dialog to show.
//   {"save-dialogs": true}  ->  {"value": n}: how many save dialogs were shown so far.

#include <memory>
#include <string>

namespace desktop {
class GtkBackend;
}

namespace desktop::gtk {

class TestDriver;

// The driver when DESKTOP_TEST_DRIVER_SOCKET is set (a failure to connect is told on standard
// error); null otherwise. Main thread.
std::shared_ptr<TestDriver> start_test_driver(GtkBackend& backend);
// Records a command the page sent (its request address). Main thread.
void note_test_command(TestDriver* driver, const std::string& method, const std::string& uri);

}  // namespace desktop::gtk
