#pragma once
// What the back-end's GUI tests share: a private home made before GTK starts, and a driver that
// runs scripts in a window's page from a thread of the test's own.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/gtk_backend.hpp"

namespace desktop::testing {

inline constexpr auto kGuiWait = std::chrono::seconds(60);  // a hang, not a speed limit

// Temporary HOME and XDG folders for the whole process; set in its environment.
std::filesystem::path make_private_home();

// Drives the running application one step at a time on the main thread. Any thread but the main.
class GuiDriver {
 public:
  explicit GuiDriver(GtkBackend& backend) : backend_(backend) {}

  // Runs `script` as the body of an async function in the window's page; its result as JSON.
  // Throws on a page error or a hang.
  nlohmann::json eval(const std::string& script, const std::string& label = "main");
  // Evaluates `script` until it gives true; throws when it never does within kGuiWait.
  void wait_until(const std::string& script, const std::string& label = "main");

 private:
  GtkBackend& backend_;
};

// Runs `app`'s event loop on this thread, the main one, while `drive` runs on a thread of its own
// with a driver; a throw out of `drive` joins `failures`. Once `drive` is done, SIGTERM ends the
// loop as it would end the program. Fails the test unless the loop ended with 0, and adds each of
// `failures` as a failure of its own.
void run_driven(GtkBackend& backend, App& app, std::vector<std::string>& failures,
                const std::function<void(GuiDriver& driver)>& drive);

}  // namespace desktop::testing
