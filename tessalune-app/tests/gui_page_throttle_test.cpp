// A program on a machine loaded far beyond its cores: its whole process tree, WebKit's processes
// with it, gets only 25 ms of processor time in every 200 (counted in processor time, so that the
// start takes as long on a machine that other programs keep busy). Its page is slow, not lost:
// the window waits for a load that moves however long it takes, and never shows the error page.
// (A window that took a slow load for a lost one reloaded it, each reload cancelling the last,
// until the error page.)

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/page_program.hpp"
#include "support/process_tree.hpp"

namespace {

using namespace std::chrono_literals;

TEST(PageThrottle, AProgramRunningInThinSlicesGetsItsPageWithoutTheErrorPage) {
  page_test::ProgramHome home;
  std::optional<page_test::Throttle> throttle;
  const auto started = std::chrono::steady_clock::now();
  page_test::PageProgram program(home, "page-throttle", {},
                                 [&](pid_t pid) { throttle.emplace(pid, 25ms, 200ms); });
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  const std::chrono::duration<double> used =
      page_test::processor_time(page_test::process_tree(program.pid()));
  throttle.reset();
  EXPECT_EQ(program.eval("return document.body.dataset.ready"), "yes");
  EXPECT_EQ(program.eval("return document.body.dataset.loadFailed ?? null"), nullptr);
  const std::string log = page_test::read_file(program.log_path());
  EXPECT_EQ(log.find("showing the error page"), std::string::npos) << log;
  std::printf("throttled start to ready: %.1f s, %.1f s of processor time\n", took.count(),
              used.count());
}

}  // namespace
