#pragma once
// Internal, test builds only: a test drives the running program's pages over a Unix socket. The
// test listens on the socket named by DESKTOP_TEST_DRIVER_SOCKET; the program connects once its
// windows are built. Each request is one line of JSON, each answer one line:
//   {"eval": "<body of an async function>", "window": "main"}  ->  {"value": <result>} | {"error": "<text>"}
//   {"commands": true}  ->  {"value": ["<command key>", ...]}: every page command dispatched so far,
//                           in the order it reached the back-end.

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
