/*
 * Sets up what a GUI test process shares and lets a test thread drive a running event loop.
 * `make_private_home` must run before anything reads HOME or the XDG variables. `eval` posts a
 * script onto the loop through the backend and waits on a future that the evaluation callback
 * fulfils. `wait_until` polls `eval`. `run_driven` runs the loop on the calling thread while
 * `drive` runs on another thread, and reports what that thread collected only after joining it.
 */
#include "support/gui_session.hpp"

#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace desktop::testing {

namespace fs = std::filesystem;

fs::path make_private_home() {
  char pattern[] = "/tmp/desktop-gui-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates that directory
  // for its owner only.
  fs::path home = mkdtemp(pattern);
  for (const char* sub : {"data", "config", "cache", "state", "runtime"})
    fs::create_directories(home / sub);
  // Limits the runtime folder to its owner, as the XDG base directory rules ask of
  // XDG_RUNTIME_DIR.
  fs::permissions(home / "runtime", fs::perms::owner_all);
  setenv("HOME", home.c_str(), 1);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);  // web processes outlive the folder until exit
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  return home;
}

nlohmann::json GuiDriver::eval(const std::string& script, const std::string& label) {
  // The promise is shared so that a callback arriving after `eval` has thrown on a hang still sets
  // a live promise.
  auto promise = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
  auto future = promise->get_future();
  auto posted = backend_.post([this, script, label, promise] {
    backend_.evaluate(label, script,
                      [promise](auto result) { promise->set_value(std::move(result)); });
  });
  if (!posted) throw std::runtime_error("the event loop is gone");
  if (future.wait_for(kGuiWait) != std::future_status::ready)
    throw std::runtime_error("script hung: " + script);
  auto result = future.get();
  if (!result) throw std::runtime_error("script failed: " + result.error());
  // The page's result arrives as JSON text, so a script answering `true` yields a JSON boolean.
  return nlohmann::json::parse(*result);
}

void GuiDriver::wait_until(const std::string& script, const std::string& label) {
  const auto until = std::chrono::steady_clock::now() + kGuiWait;
  std::string last;
  while (std::chrono::steady_clock::now() < until) {
    try {
      // Only a JSON `true` ends the wait; any other value is noted as "false" and polled again.
      if (eval(script, label) == true) return;
      last = "false";
    } catch (const std::runtime_error& e) {
      last = e.what();  // a page between loads
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("never true in the " + label + " window: " + script + " (" + last + ")");
}

void run_driven(GtkBackend& backend, App& app, std::vector<std::string>& failures,
                const std::function<void(GuiDriver& driver)>& drive) {
  std::thread driver_thread([&] {
    GuiDriver driver(backend);
    try {
      drive(driver);
    } catch (const std::exception& e) {
      failures.push_back(e.what());
    }
    // Raised even after a failure, because the loop on the main thread ends only on this signal.
    std::raise(SIGTERM);
  });
  auto code = backend.run(app);
  // Joined before `failures` is read, since the driver thread appends to it.
  driver_thread.join();
  if (!code)
    ADD_FAILURE() << code.error();
  else
    EXPECT_EQ(*code, 0);
  for (const auto& failure : failures) ADD_FAILURE() << failure;
}

}  // namespace desktop::testing
