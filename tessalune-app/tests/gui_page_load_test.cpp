// A start whose first page load WebKit loses (cancelled, then nothing, as seen about once in 170
// starts on a loaded machine, leaving a blank window for good): the program loads its page again
// and the page starts.

#include <string>

#include <gtest/gtest.h>

#include "support/page_program.hpp"

namespace {

using page_test::PageProgram;
using page_test::ProgramHome;

TEST(PageLoad, ALostFirstLoadIsLoadedAgainAndThePageStarts) {
  ProgramHome home;
  // Returns once the page says it is ready.
  PageProgram program(home, "page-load-lost", {"DESKTOP_TEST_CANCEL_FIRST_LOAD=main"});
  EXPECT_EQ(program.eval("return document.body.dataset.ready"), "yes");
  EXPECT_EQ(program.eval("return location.pathname"), "/index.html");
  const std::string log = page_test::read_file(program.log_path());
  // The hook did lose the load, and the window loaded it again.
  EXPECT_NE(log.find("cancelling the main window's first load"), std::string::npos) << log;
  EXPECT_NE(log.find("loading it again"), std::string::npos) << log;
}

}  // namespace
