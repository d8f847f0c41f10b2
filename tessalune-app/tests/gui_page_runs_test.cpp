// A settle ends with the page that started it: when the page's web process is killed (as the
// out-of-memory killer does) or the page reloads in the middle of a settle, the page comes back
// without knowing the settle's id, so the program itself ends the settle's worker, its device
// and the driver's threads. The thread counts are printed for a reader. A settle under way tells
// its time left in a person's words, and so does a simulation; what they said, against what the
// run really had left, is printed for a reader, and the window kept as
// page-test-output/runs-settle-time-left.png and runs-sim-time-left.png.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/page_program.hpp"
#include "support/process_tree.hpp"

namespace {

using page_test::PageProgram;
using page_test::ProgramHome;

// The settle's worker thread, as the plug-in names it; threads the graphics driver starts from
// it without a name of their own carry the same name.
constexpr std::string_view kSettleThread = "stitch-relax";

std::size_t settle_threads(const std::vector<std::string>& threads) {
  return static_cast<std::size_t>(std::count(threads.begin(), threads.end(), kSettleThread));
}

// The threads the program and the graphics driver name (the runtime's pools, the workers, the
// driver's rasterisers). GLib and WebKit start and end pool threads of their own as they please,
// so only these are compared whole; all together may only have become fewer.
std::vector<std::string> named_threads(const std::vector<std::string>& threads) {
  std::vector<std::string> named;
  for (const auto& name : threads) {
    for (std::string_view prefix : {"rt-", "llvmpipe-", "yarn-sim", "stitch-relax"})
      if (name.starts_with(prefix)) named.push_back(name);
  }
  return named;
}

bool back_to(const std::vector<std::string>& threads, const std::vector<std::string>& before) {
  return named_threads(threads) == named_threads(before) && threads.size() <= before.size();
}

// The program's threads once they are back to `before`; the last ones seen when that does not
// come within the hang limit.
std::vector<std::string> threads_back_to(pid_t pid, const std::vector<std::string>& before) {
  const auto until = std::chrono::steady_clock::now() + page_test::kHang;
  for (;;) {
    auto threads = page_test::thread_names(pid);
    if (back_to(threads, before) || std::chrono::steady_clock::now() > until) return threads;
    // Worker and driver threads end on their own once the page's end is handled.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void kill_web_process(PageProgram& program) {
  int killed = 0;
  for (pid_t pid : page_test::process_tree(program.pid()))
    if (page_test::process_name(pid) == "WebKitWebProces") killed += ::kill(pid, SIGKILL) == 0;
  ASSERT_GT(killed, 0) << "no web process to kill";
}

void reload_page(PageProgram& program) {
  program.eval("setTimeout(() => location.reload(), 0); return 0;");
}

// The ways the page that started a settle goes while the settle runs; the window loads the page
// anew after each.
struct PageEnd {
  const char* name;
  void (*end)(PageProgram& program);
};
constexpr PageEnd kPageEnds[] = {
    {"the web process killed", kill_web_process},
    {"the page reloaded", reload_page},
};

TEST(PageRuns, ASettleEndsWithThePageThatStartedItAndLeavesNoThreadBehind) {
  ProgramHome home;
  PageProgram program(home, "page-runs");
  for (const PageEnd& row : kPageEnds) {
    SCOPED_TRACE(row.name);
    page_test::set_swatch_size(program, 20, 20);
    const auto before = page_test::thread_names(program.pid());
    ASSERT_EQ(settle_threads(before), 0u) << fmt::format("{}", before);

    page_test::start_run(program, "settle");
    program.wait_until(
        "return window.__tessalunePage.runs.settle && "
        "window.__tessalunePage.runs.stats.settleBatches >= 1");
    const auto during = page_test::thread_names(program.pid());
    ASSERT_GE(settle_threads(during), 1u) << fmt::format("{}", during);
    EXPECT_GT(during.size(), before.size());

    program.eval("window.beforeTheEnd = true; return 0;");
    ASSERT_NO_FATAL_FAILURE(row.end(program));
    program.wait_until("return !window.beforeTheEnd && document.body?.dataset.ready === 'yes'");

    const auto after = threads_back_to(program.pid(), before);
    std::printf("%s: threads: %zu before the settle, %zu during it, %zu once the page is back\n",
                row.name, before.size(), during.size(), after.size());
    EXPECT_EQ(settle_threads(after), 0u) << fmt::format("{}", after);
    EXPECT_TRUE(back_to(after, before)) << fmt::format("before: {}\nafter: {}", before, after);
  }

  // The page has the whole bound again: a settle of its own runs.
  page_test::set_swatch_size(program, 6, 6);
  ASSERT_NO_FATAL_FAILURE(page_test::settle_swatch(program));
}

// Every answer a run of the page hands its time left, as window.answers[kind]: the clock, the
// units done and a settle's movement, in the form of the traces in web-tests/run_traces.
constexpr const char* kRecordAnswers = R"(
  const { TimeLeft } = await import(new URL("tessalune/lib/time_left.js", document.baseURI).href);
  const answer = TimeLeft.prototype.answer;
  window.answers = { settle: [], sim: [] };
  TimeLeft.prototype.answer = function (given) {
    const kind = given.movement === undefined ? "sim" : "settle";
    window.answers[kind].push([Math.round(performance.now()), given.done, given.movement]);
    return answer.call(this, given);
  };
  return 0;)";

// A run of `kind` under way on this machine, loaded as it is, from the press of its button until
// it ends: the time left it told, each time it told another, against what it really had left.
// Its answers are kept as page-test-output/runs-<kind>-trace.json.
void tell_time_left(PageProgram& program, const std::string& kind) {
  const std::string line = kind + "-progress";
  program.eval(fmt::format(R"(const lines = (window.lines = [[performance.now(), ""]]);
    const line = document.getElementById("{}");
    new MutationObserver(() => lines.push([performance.now(), line.textContent]))
      .observe(line, {{ childList: true, characterData: true, subtree: true }});
    return 0;)",
                           line));
  page_test::start_run(program, kind == "sim" ? "simulate" : "settle");
  // Some way in, as a designer would glance at it.
  program.wait_until(fmt::format(R"(const a = window.answers["{}"];
    return a.length > 1 && a.at(-1)[1] >= (a[0][1] + 1) * ("{}" === "sim" ? 170 : 20))",
                                 kind, kind));
  // The preview moves with every answer, so the window never holds still for
  // page_test::screenshot.
  const auto shot = page_test::output_dir() / fmt::format("runs-{}-time-left.png", kind);
  program.drive({{"snapshot", shot.string()}});
  EXPECT_GT(page_test::read_file(shot).size(), 20000u) << "a blank window";
  program.wait_until(fmt::format("return ['done', 'limit', 'still', 'finished', 'failed']"
                                 ".includes(document.body.dataset.{})",
                                 kind),
                     std::chrono::seconds(600));
  EXPECT_TRUE(program.eval(fmt::format("return document.body.dataset.{}", kind)) == "done" ||
              program.eval(fmt::format("return document.body.dataset.{}", kind)) == "still");

  const nlohmann::json lines = program.eval("return window.lines");
  const double start = lines.front()[0].get<double>(), end = lines.back()[0].get<double>();
  std::printf("%s, load %s", kind.c_str(), page_test::read_file("/proc/loadavg").c_str());
  std::string shown;
  for (const auto& at : lines) {
    const std::string text = at[1].get<std::string>();
    // "Settling: 45% of the way to rest (120 frames), about 20 s left." or "Step 200 of 5000,
    // about 1 min left; yarns touching at 12 places."
    const auto left = text.find(kind == "sim" ? ", " : "), ");
    if (left == std::string::npos) continue;
    const auto from = left + (kind == "sim" ? 2 : 3);
    const std::string said = text.substr(from, text.find(';', from) - from);
    if (said == shown) continue;
    shown = said;
    std::printf("at %5.1f s: %-44s %6.1f s left\n", (at[0].get<double>() - start) / 1000,
                said.c_str(), (end - at[0].get<double>()) / 1000);
  }
  const nlohmann::json answers = program.eval(fmt::format(R"(
    const start = window.lines[0][0];
    return window.answers["{}"].map(([at, ...rest]) => [Math.round(at - start), ...rest]);)",
                                                          kind));
  std::ofstream(page_test::output_dir() / fmt::format("runs-{}-trace.json", kind))
      << answers.dump();
}

TEST(PageRuns, ARunUnderWayTellsItsTimeLeftInAPersonsWords) {
  ProgramHome home;
  PageProgram program(home, "page-runs-time-left");
  page_test::set_swatch_size(program, 12, 10);
  program.eval(kRecordAnswers);
  ASSERT_NO_FATAL_FAILURE(tell_time_left(program, "settle"));
  ASSERT_NO_FATAL_FAILURE(tell_time_left(program, "sim"));
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
