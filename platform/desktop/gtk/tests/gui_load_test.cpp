// A window's page load under Xvfb when it goes wrong: a first load lost (cancelled, nothing
// after) is loaded again; a server that keeps resetting the connection gets the window's error
// page, whose Reload button loads the page once the server answers; the page secret reaches
// only the origin the window was opened on, not a page of another localhost port; and the window's
// own loads carry the mark of its own loads, which a page's navigation does not.

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/app_builder.hpp"
#include "desktop/gtk_backend.hpp"
#include "support/gui_session.hpp"
#include "support/test_page_server.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string page(const std::string& title) {
  return fmt::format("<!doctype html><html><head><title>{}</title></head><body>{}</body></html>",
                     title, title);
}

// The pages that loaded well, by window; waited on by the driver thread.
class Loads {
 public:
  void add(std::string_view label, std::string_view url) {
    std::lock_guard lock(mutex_);
    seen_.emplace_back(std::string(label), std::string(url));
    changed_.notify_all();
  }
  void wait(const std::string& label, const std::string& url) {
    std::unique_lock lock(mutex_);
    const bool seen = changed_.wait_for(lock, testing::kGuiWait, [&] {
      return std::find(seen_.begin(), seen_.end(), std::pair(label, url)) != seen_.end();
    });
    if (!seen) throw std::runtime_error(fmt::format("the {} window never loaded {}", label, url));
  }
  bool any(const std::string& label) {
    std::lock_guard lock(mutex_);
    return std::any_of(seen_.begin(), seen_.end(), [&](const auto& s) { return s.first == label; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> seen_;  // guarded by mutex_
};

constexpr const char* kSecret = "00c0ffee";

TEST(GtkLoadGui, LostAndFailedLoadsRecoverAndTheSecretStaysWithItsOrigin) {
  const fs::path home = testing::make_private_home();
  testing::TestPageServer ours({{"/index.html", page("ours")}});
  testing::TestPageServer other({{"/index.html", page("other")}});
  testing::TestPageServer flaky({{"/index.html", page("flaky")}});
  flaky.set_refusing(true);
  const std::string ours_url = ours.origin() + "/index.html";
  const std::string other_url = other.origin() + "/index.html";
  const std::string flaky_url = flaky.origin() + "/index.html";
  // The window "lost" loses its first load as WebKit sometimes does.
  setenv("DESKTOP_TEST_CANCEL_FIRST_LOAD", "lost", 1);

  Loads loads;
  const auto own = std::make_shared<OwnLoads>();
  auto backend =
      GtkBackend::create({.app_name = "Probe",
                          .data_dir = home / "data" / "probe",
                          .page_secret = kSecret,
                          .load_recovery = {.first_retry = 50ms,
                                            .longest_retry = 200ms,
                                            .give_up_after = 1500ms,
                                            .stall = 15s,
                                            .cancel_grace = 1s,
                                            .most_reloads = 2},
                          .own_loads = own,
                          .on_load_finished = [&](std::string_view label, std::string_view url) {
                            loads.add(label, url);
                          }});
  ASSERT_TRUE(backend) << backend.error();
  auto windows = *backend;
  auto app =
      AppBuilder()
          .event_sink(windows->event_sink())
          .window_system(windows)
          .runtime({.task_threads = 1, .blocking_threads = 1})
          .setup([&](const AppHandle& handle) -> std::expected<void, std::string> {
            for (auto [label, url] :
                 {std::pair{"main", ours_url}, {"flaky", flaky_url}, {"lost", ours_url}})
              if (auto built = handle.windows().build_window({.label = label, .url = url}); !built)
                return built;
            return {};
          })
          .build();
  ASSERT_TRUE(app) << app.error();

  std::vector<std::string> failures;
  testing::run_driven(*windows, *app, failures, [&](testing::GuiDriver& driver) {
    auto expect = [&](const json& got, const json& want, const char* what) {
      if (got != want)
        failures.push_back(fmt::format("{}: got {} want {}", what, got.dump(), want.dump()));
    };
    loads.wait("lost", ours_url);
    expect(driver.eval("return document.title;", "lost"), "ours", "the lost load loaded again");

    loads.wait("main", ours_url);
    // The main window's load and the lost window's second: each with its window's mark.
    for (const char* label : {"main", "lost"})
      if (ours.requests_with(OwnLoads::kHeader, own->mark(label)) != 1)
        failures.push_back(fmt::format("the {} window's load did not carry its mark", label));
    const char* secret =
        "const b = window.__DESKTOP_BRIDGE__; return [!!b, b?.pageSecret ?? null];";
    expect(driver.eval(secret), json::array({true, kSecret}), "the secret on our own origin");
    driver.eval("location.href = " + json(other_url).dump() + "; return 0;");
    loads.wait("main", other_url);
    if (other.requests_with(OwnLoads::kHeader, own->mark("main")) != 0)
      failures.push_back("the page's own navigation carried the mark");
    expect(driver.eval(secret), json::array({true, nullptr}),
           "no secret on another localhost port");

    // Refused again and again: the error page, after more than one try.
    driver.wait_until("return document.body?.dataset.loadFailed === 'yes';", "flaky");
    if (flaky.connections() < 2)
      failures.push_back(fmt::format("only {} tries before the error page", flaky.connections()));
    if (loads.any("flaky")) failures.push_back("the error page was reported as a loaded page");
    expect(driver.eval("return document.body.innerText.includes(" + json(flaky_url).dump() + ");",
                       "flaky"),
           true, "the error page names the address");
    flaky.set_refusing(false);
    driver.eval("document.getElementById('desktop-reload').click(); return 0;", "flaky");
    loads.wait("flaky", flaky_url);
    expect(driver.eval("return document.title;", "flaky"), "flaky", "reloaded from the error page");
  });

  app->shutdown();
  windows.reset();
  backend = std::unexpected(std::string("released"));
  fs::remove_all(home);
}

}  // namespace
}  // namespace desktop
