// A settle ends with the page that started it: when the page's web process is killed (as the
// out-of-memory killer does) or the page reloads in the middle of a settle, the page comes back
// without knowing the settle's id, so the program itself ends the settle's worker, its device
// and the driver's threads. The thread counts are printed for a reader.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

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

}  // namespace
