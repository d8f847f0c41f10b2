// The GTK back-end in a real web view under Xvfb: commands with JSON and with bytes, answers of
// both kinds and rejections, grant refusals, events, the navigation filter, cross-origin
// isolation, new windows refused, and SIGTERM as an orderly exit.

#include <cstdlib>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app_builder.hpp"
#include "desktop/block_on.hpp"
#include "desktop/gtk_backend.hpp"
#include "desktop/plugin_builder.hpp"
#include "support/gui_session.hpp"
#include "support/test_page_server.hpp"

#include <fmt/format.h>

namespace desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr auto kWait = testing::kGuiWait;

// Grants the probe's commands to pages of http://localhost:* except "secret".
class ProbeAuthority final : public CommandAuthority {
 public:
  std::expected<void, std::string> check(std::string_view key,
                                         const CommandCaller& caller) const override {
    if (key == "plugin:probe|secret" || !caller.url.starts_with("http://localhost:"))
      return std::unexpected("Command " + std::string(key) + " not allowed by ACL");
    return {};
  }
};

// Returns true when the name is one of the probe's four commands and false otherwise; the "no
// handler" case below expects the refusal "Command plugin:probe|missing not found" for a false.
bool probe_command(Invocation& inv) {
  const auto name = inv.command();
  if (name == "echo") {
    inv.responder.answer_json(json{{"args", *inv.request.json()},
                                   {"window", inv.request.caller.window},
                                   {"url", inv.request.caller.current_url().value_or("?")}});
  } else if (name == "bytes") {
    const RawBody* raw = inv.request.raw();
    // Answers with an error and still returns true, so a JSON body sent to "bytes" counts as
    // handled and is rejected with "expected bytes".
    if (raw == nullptr) return inv.responder.answer_error("expected bytes"), true;
    // The answer is the body reversed, then one byte holding the length of the x-tag header (0
    // when absent): [1, 2, 250] with tag "four" gives [250, 2, 1, 4].
    std::vector<std::uint8_t> out(raw->bytes.rbegin(), raw->bytes.rend());
    const auto tag = raw->headers.find("x-tag");
    out.push_back(static_cast<std::uint8_t>(tag ? tag->size() : 0));
    inv.responder.answer_bytes(std::move(out));
  } else if (name == "fail") {
    inv.responder.answer_error("boom");
  } else if (name == "later") {
    // Answered from a runtime thread, after the handler has returned.
    inv.app.runtime().spawn([](Invocation call) -> Task<void> {
      call.responder.answer_json_text("\"later\"");
      co_return;
    }(std::move(inv)));
  } else {
    return false;
  }
  return true;
}

using testing::make_private_home;
using Driver = testing::GuiDriver;

// Served both by the page server and by the assets callback, so the "main" and "local" windows
// both show the title "probe".
const char* const kPage =
    R"(<!doctype html><html><head><title>probe</title></head><body>probe</body></html>)";

TEST(GtkBackendGui, CommandsEventsNavigationIsolationAndSignalExit) {
  const fs::path home = make_private_home();
  testing::TestPageServer pages(std::map<std::string, std::string>{{"/index.html", kPage}});
  const std::string origin = pages.origin();
  const std::string start = origin + "/index.html";

  std::promise<void> loaded;
  std::once_flag loaded_once;
  std::promise<void> local_loaded;
  std::once_flag local_once;
  std::mutex seen_mutex;
  std::vector<std::string> filtered;  // guarded by seen_mutex
  std::vector<std::string> run_events;

  // Each promise is set through its own once_flag because a second set_value on a satisfied
  // promise throws, and a window's page may report more than one finished load.
  auto backend = GtkBackend::create(
      {.app_name = "Probe",
       .data_dir = home / "data" / "probe",
       .assets = [](std::string_view path) -> std::optional<std::vector<unsigned char>> {
         // Only "/index.html" is an embedded asset; any other path is answered with nullopt.
         if (path != "/index.html") return std::nullopt;
         const std::string_view page = kPage;
         return std::vector<unsigned char>(page.begin(), page.end());
       },
       .console_to_stdout = true,
       .on_load_finished =
           [&](std::string_view, std::string_view url) {
             if (url == start) std::call_once(loaded_once, [&] { loaded.set_value(); });
             if (url == "app://localhost/index.html")
               std::call_once(local_once, [&] { local_loaded.set_value(); });
           }});
  ASSERT_TRUE(backend) << backend.error();
  auto windows = *backend;

  auto plugin = PluginBuilder("probe").invoke_handler(probe_command).build();
  auto app = AppBuilder()
                 .plugin(std::move(*plugin))
                 .authority(std::make_shared<ProbeAuthority>())
                 .event_sink(windows->event_sink())
                 .window_system(windows)
                 .runtime({.task_threads = 2, .blocking_threads = 1})
                 .setup([&](const AppHandle& handle) -> std::expected<void, std::string> {
                   WindowOptions main{.label = "main", .url = start, .title = "Probe"};
                   // Lets through only addresses of the page server's origin and about:blank;
                   // every address asked about is recorded under seen_mutex so the driver can
                   // check that the foreign one was seen.
                   main.navigation_filter = [&, origin](const std::string& url) {
                     std::lock_guard lock(seen_mutex);
                     filtered.push_back(url);
                     return url.starts_with(origin + "/") || url == "about:blank";
                   };
                   handle.windows().set_menu(Menu::default_for("Probe"));
                   if (auto built = handle.windows().build_window(std::move(main)); !built)
                     return built;
                   return handle.windows().build_window(
                       {.label = "local", .url = "app://localhost/index.html"});
                 })
                 .on_run_event([&](const AppHandle&, const RunEvent& event) {
                   // Names each run event so that, after the run, the sequence can be compared
                   // with ready, exit-requested, exit; any other kind becomes "other" and would
                   // make that comparison fail.
                   run_events.push_back(std::visit(
                       [](const auto& e) -> std::string {
                         using E = std::decay_t<decltype(e)>;
                         if constexpr (std::is_same_v<E, RunEvent::Ready>)
                           return "ready";
                         else if constexpr (std::is_same_v<E, RunEvent::ExitRequested>)
                           return "exit-requested";
                         else if constexpr (std::is_same_v<E, RunEvent::Exit>)
                           return "exit";
                         else
                           return "other";
                       },
                       event.kind));
                 })
                 .build();
  ASSERT_TRUE(app) << app.error();

  std::vector<std::string> failures;
  // Collects mismatches in failures rather than failing at once; a throw ends the driven part
  // early, as when a page never loads within kWait.
  testing::run_driven(*windows, *app, failures, [&](testing::GuiDriver& driver) {
    if (loaded.get_future().wait_for(kWait) != std::future_status::ready)
      throw std::runtime_error("page never loaded");
    const char* bridge = "const b = window.__DESKTOP_BRIDGE__;";
    auto expect = [&](const json& got, const json& want, const char* what) {
      if (got != want)
        failures.push_back(fmt::format("{}: got {} want {}", what, got.dump(), want.dump()));
    };
    // The 'é' checks that non-ASCII text survives the bridge both ways; the echo also reports the
    // calling window's label and its current address.
    expect(driver.eval(std::string(bridge) +
                       "return await b.invoke('plugin:probe|echo', {a: 1, s: 'é'});"),
           json{{"args", {{"a", 1}, {"s", "é"}}}, {"window", "main"}, {"url", start}},
           "json command");
    // Expects an ArrayBuffer, then the reversed bytes, then 4, the length of "four".
    expect(
        driver.eval(std::string(bridge) +
                    "const r = await b.invoke('plugin:probe|bytes', new Uint8Array([1, 2, 250]), "
                    "{headers: {'x-tag': 'four'}}); return [r instanceof ArrayBuffer, ...new "
                    "Uint8Array(r)];"),
        json::array({true, 250, 2, 1, 4}), "bytes command");
    const std::string rejected =
        std::string(bridge) +
        "try { await b.invoke(KEY, {}); return 'resolved'; } catch (e) { return e; }";
    // KEY is replaced by the key as a JSON string, which is also a valid JavaScript string
    // literal, so the command name reaches invoke quoted.
    auto rejection = [&](const std::string& key) {
      std::string script = rejected;
      script.replace(script.find("KEY"), 3, json(key).dump());
      return driver.eval(script);
    };
    expect(rejection("plugin:probe|fail"), "boom", "rejection");
    expect(rejection("plugin:probe|secret"), "Command plugin:probe|secret not allowed by ACL",
           "grant refusal");
    expect(rejection("plugin:probe|missing"), "Command plugin:probe|missing not found",
           "no handler");
    expect(rejection("plugin:absent|x"), "Command plugin:absent|x not found", "no plug-in");
    expect(driver.eval(std::string(bridge) + "return await b.invoke('plugin:probe|later');"),
           "later", "later answer");

    driver.eval(std::string(bridge) +
                "window.got = new Promise(r => b.listen('ping', e => r(e.payload))); return 0;");
    // The text holds a closing script tag, both quote kinds, a backtick and a template
    // placeholder, to check that the payload arrives unchanged rather than being cut or
    // interpreted on the page.
    const json payload = {{"n", 5}, {"text", "</script>\"'`${x}"}};
    if (!windows->emit("ping", payload)) failures.push_back("emit failed");
    expect(driver.eval("return await window.got;"), payload, "event payload");
    // A payload given as text reaches the page with its keys in the text's order.
    driver.eval(std::string(bridge) +
                "window.keys = new Promise(r => b.listen('ordered', e => "
                "r(Object.keys(e.payload)))); return 0;");
    if (!windows->emit_text("ordered", R"({"state":"ready","version":"1.2.0","alpha":0})"))
      failures.push_back("emit_text failed");
    expect(driver.eval("return await window.keys;"), json::array({"state", "version", "alpha"}),
           "payload key order");

    // Shared memory is available only when the page is cross-origin isolated, so both checks must
    // hold.
    expect(driver.eval("return crossOriginIsolated && typeof SharedArrayBuffer === 'function';"),
           true, "cross-origin isolation with shared memory");

    // example.invalid is outside the server's origin, so the navigation filter refuses it.
    driver.eval("location.href = 'http://example.invalid/elsewhere'; return 0;");
    // The filter saw the address; the page stayed.
    expect(driver.eval("await new Promise(r => setTimeout(r, 0)); return location.href;"), start,
           "refused navigation");
    {
      std::lock_guard lock(seen_mutex);
      if (std::find(filtered.begin(), filtered.end(), "http://example.invalid/elsewhere") ==
          filtered.end())
        failures.push_back("the navigation filter never saw the foreign address");
    }
    // window.open returning null means the view refused to create a new window.
    expect(driver.eval("return window.open('" + start + "') === null;"), true,
           "new windows refused");

    // A page of the embedded-asset scheme is a local caller.
    if (local_loaded.get_future().wait_for(kWait) != std::future_status::ready)
      throw std::runtime_error("no local page");
    expect(
        driver.eval(
            std::string(bridge) +
                "try { return await b.invoke('plugin:probe|echo', {}); } catch (e) { return e; }",
            "local"),
        "Command plugin:probe|echo not allowed by ACL", "local page refused by the probe's grants");
    expect(driver.eval("return document.title;", "local"), "probe", "embedded page served");

    // The save dialog (scripted in test builds) answers the awaiting task.
    setenv("DESKTOP_TEST_SAVE_DIALOG", "path:/tmp/chosen.k", 1);
    // block_on waits on this thread for the awaiting task, which the scripted dialog answers with
    // the path set just above.
    auto chosen = block_on(ask_save_path(windows, {.suggested_name = "swatch.k", .folder = {}}));
    if (!chosen || *chosen != std::filesystem::path("/tmp/chosen.k"))
      failures.push_back("save dialog answer");

    // Menu clicks reach the handlers with the item's id; the text follows the model.
    std::promise<std::string> clicked;
    MenuItem extra("extra", "Extra");
    // The menu is read, changed and set on the main thread; activating "extra" there must reach
    // the handler, which sets the promise only for that id.
    auto added = run_on_main(*windows, [&] {
      Menu menu = windows->menu();
      menu.submenu(0)->append(extra);
      windows->set_menu(menu);
      windows->on_menu_event([&clicked](std::string_view id) {
        if (id == "extra") clicked.set_value(std::string(id));
      });
      windows->activate_menu_item("extra");
    });
    if (!added || clicked.get_future().wait_for(kWait) != std::future_status::ready)
      failures.push_back("menu click");
    // The MenuItem object itself must report the new text after the rename, not only the menu
    // shown.
    if (!windows->set_menu_item_text(extra, "Renamed") || extra.text() != "Renamed")
      failures.push_back("menu rename");
  });
  // Checked after run_driven returns, by which point the app has run to its exit.
  EXPECT_EQ(run_events, (std::vector<std::string>{"ready", "exit-requested", "exit"}));

  // Released in order: the app, then this test's handle on the window system, then the backend's
  // own copy, before the private home is removed.
  app->shutdown();
  windows.reset();
  backend = std::unexpected(std::string("released"));
  // The view's own web process is ended with it; WebKit's network process and its spare web
  // process end with this program.
  fs::remove_all(home);
}

}  // namespace
}  // namespace desktop
