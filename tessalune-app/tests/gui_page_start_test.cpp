// A page that loaded but never started (a module it needs failed to load, so nothing of it ran,
// as seen when WebKit's network process died during a start): the window waits for the page's own
// start, not only for its document's load, loads it again, and past the bound shows its error
// page with a Reload button.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/page_program.hpp"

namespace {

using page_test::PageProgram;
using page_test::ProgramHome;

bool holds(const std::string& text, std::string_view line) {
  return text.find(line) != std::string::npos;
}

TEST(PageStart, APageWhoseModuleFailedOnceIsLoadedAgainAndStarts) {
  ProgramHome home;
  // The page's entry module fails once: its document loads, and nothing of it runs.
  PageProgram program(home, "page-start-module-failed",
                      {"TESSALUNE_TEST_FAIL_PATH=/tessalune/index.js"});
  EXPECT_EQ(program.eval("return document.body.dataset.ready"), "yes");
  const std::string log = page_test::read_file(program.log_path());
  EXPECT_TRUE(holds(log, "failing the request for /tessalune/index.js")) << log;
  EXPECT_TRUE(holds(log, "it loaded but did not start")) << log;
  EXPECT_TRUE(holds(log, "loading it again (1 of")) << log;
}

TEST(PageStart, APageThatNeverStartsEndsOnTheErrorPage) {
  ProgramHome home;
  // Every request for the entry module fails; one reload, after 5 s in which nothing moved.
  PageProgram program(
      home, "page-start-never",
      {"TESSALUNE_TEST_FAIL_PATH=/tessalune/index.js", "TESSALUNE_TEST_FAIL_COUNT=all",
       "TESSALUNE_TEST_LOAD_STALL_MS=5000", "TESSALUNE_TEST_LOAD_RELOADS=1"},
      {}, {}, PageProgram::Until::ErrorPage);
  const auto text = program.eval("return document.body.innerText").get<std::string>();
  EXPECT_TRUE(holds(text, "it loaded but did not start")) << text;
  EXPECT_EQ(program.eval("return document.getElementById('desktop-reload')?.textContent"),
            "Reload");
  const std::string log = page_test::read_file(program.log_path());
  EXPECT_TRUE(holds(log, "loading it again (1 of 1)")) << log;
  // The error page as the screen shows it, once drawn: two shots in a row alike (the start-up
  // panel it replaced turns its spinner, and no two shots of it are).
  program.eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
  const auto shot = page_test::output_dir() / "page-start-never.png";
  std::string last;
  for (int shots = 0;; ++shots) {
    ASSERT_LT(shots, 1000) << "the screen never held still";
    program.drive({{"snapshot", shot.string()}});
    std::string now = page_test::read_file(shot);
    if (now == last) break;
    last = std::move(now);
  }
  std::printf("the error page: %s\n", shot.c_str());
}

}  // namespace
