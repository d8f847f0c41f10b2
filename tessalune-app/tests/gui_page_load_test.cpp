// The page's load when the machine or WebKit gets in the way: a first load WebKit loses
// (cancelled, then nothing, as seen about once in 170 starts on a loaded machine, leaving a blank
// window for good) is loaded again; a page whose web process is killed (as the out-of-memory killer
// does) comes back by itself with the design from its autosave, and says why; one whose network
// process is killed goes on fetching and saving.

#include <signal.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/page_program.hpp"
#include "support/process_tree.hpp"

namespace {

using nlohmann::json;
using page_test::PageProgram;
using page_test::ProgramHome;

bool logged(const std::string& log, std::string_view line) {
  return log.find(line) != std::string::npos;
}

TEST(PageLoad, ALostFirstLoadIsLoadedAgainAndThePageStarts) {
  ProgramHome home;
  // Returns once the page says it is ready.
  PageProgram program(home, "page-load-lost", {"DESKTOP_TEST_CANCEL_FIRST_LOAD=main"});
  EXPECT_EQ(program.eval("return document.body.dataset.ready"), "yes");
  EXPECT_EQ(program.eval("return location.pathname"), "/index.html");
  const std::string log = page_test::read_file(program.log_path());
  // The hook did lose the load, and the window loaded it again.
  EXPECT_TRUE(logged(log, "cancelling the main window's first load")) << log;
  EXPECT_TRUE(logged(log, "loading it again")) << log;
}

TEST(PageLoad, APageWhoseProcessIsKilledComesBackWithItsDesignAndSaysSo) {
  ProgramHome home;
  PageProgram program(home, "page-load-process-killed");
  page_test::set_swatch_size(program, 13, 11);
  program.eval(
      "await window.__tessalunePage.editor.keep(); window.beforeTheKill = true; return 0;");

  int killed = 0;
  for (pid_t pid : page_test::process_tree(program.pid()))
    if (page_test::process_name(pid) == "WebKitWebProces") killed += ::kill(pid, SIGKILL) == 0;
  ASSERT_GT(killed, 0) << "no web process to kill";

  // A fresh page, loaded by the window itself.
  program.wait_until("return !window.beforeTheKill && document.body?.dataset.ready === 'yes'");
  const std::string size =
      "return ['wales', 'courses'].map((k) => "
      "document.getElementById(`swatch-${k}`).value)";
  EXPECT_EQ(program.eval(size), json({"13", "11"}));
  const std::string notice = "return document.getElementById('notice').textContent";
  EXPECT_EQ(program.eval(notice), "This page was reloaded after its process ended: it crashed.");
  const std::string log = page_test::read_file(program.log_path());
  EXPECT_TRUE(logged(log, "page process ended (it crashed); loading it again")) << log;

  // A reload of the page's own has nothing to say about it.
  program.eval("window.beforeTheReload = true; setTimeout(() => location.reload(), 0); return 0;");
  program.wait_until("return !window.beforeTheReload && document.body?.dataset.ready === 'yes'");
  EXPECT_EQ(program.eval(notice), "");
  EXPECT_EQ(program.eval(size), json({"13", "11"}));
}

// WebKit starts a new network process on its own; the page, kept, goes on fetching and saving.
TEST(PageLoad, AfterTheNetworkProcessIsKilledThePageStillFetchesAndSaves) {
  ProgramHome home;
  const auto saved = home.root() / "work" / "after.txt";
  PageProgram program(home, "page-load-network-killed",
                      {"DESKTOP_TEST_SAVE_DIALOG=path:" + saved.string()});
  program.eval("window.beforeTheKill = true; return 0;");
  int killed = 0;
  for (pid_t pid : page_test::process_tree(program.pid()))
    if (page_test::process_name(pid) == "WebKitNetworkPr") killed += ::kill(pid, SIGKILL) == 0;
  ASSERT_GT(killed, 0) << "no network process to kill";

  // A fetch on its way as the process dies fails with it; those after it are served, once the new
  // process has started, however long that takes (within the hang limit). The first tries and the
  // last ones are kept: [try, ms after the first, status].
  const json fetches = program.eval(R"JS(
    const tries = [];
    const start = performance.now();
    for (let n = 0, status = null; status !== 200 && performance.now() - start < 120000; ++n) {
      if (n > 0) await new Promise((r) => setTimeout(r, 10));
      status = await fetch("/index.html").then((r) => r.status, (e) => String(e));
      tries.push([n, Math.round(performance.now() - start), status]);
      if (tries.length > 20) tries.splice(10, 1);
    }
    return tries;)JS");
  std::printf("fetches after the kill: %s\n", fetches.dump().c_str());
  ASSERT_EQ(fetches.back()[2], 200) << fetches.dump();
  const json answers = program.eval(R"JS(
    const { saveFile } = await import("/tessalune/local_data.js");
    const save = await saveFile("after.txt", new TextEncoder().encode("after"))
      .then((a) => a.outcome, (e) => String(e));
    const settings = await window.__DESKTOP_BRIDGE__.invoke("storage_settings_read", {})
      .then((s) => typeof s, (e) => String(e));
    return [save, settings, window.beforeTheKill === true];)JS");
  EXPECT_EQ(answers, json({"saved", "object", true}));
  EXPECT_EQ(page_test::read_file(saved), "after");
}

}  // namespace
