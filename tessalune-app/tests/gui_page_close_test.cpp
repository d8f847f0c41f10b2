// An edit made just before the window closes is kept: the window's close waits for the page's last
// autosave, and the next start shows the edit. The close comes as soon as the edit's script has
// run, before any autosave of it could have been written by itself. A page whose closing work
// never ends keeps the window only for the bound of the wait.

#include <cctype>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/page_program.hpp"

namespace {

using page_test::PageProgram;
using page_test::ProgramHome;

struct CloseCase {
  const char* name;
  const char* log;   // the program's log, in the test output
  const char* edit;  // the page script of the edit
  const char* read;  // what the next start shows of it
  const char* kept;
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

const CloseCase kCases[] = {
    {"a field changed", "page-close-field",
     R"(const input = document.getElementById("swatch-wales");
        input.value = "17"; input.dispatchEvent(new Event("change"));)",
     "return document.getElementById('swatch-wales').value", "17"},
    // A chart edit is kept once its stroke pauses: the close comes before that.
    {"a pattern applied to the chart", "page-close-chart",
     R"(document.getElementById("chart-preset").value = "seed";
        document.getElementById("chart-apply").click();)",
     "return document.getElementById('chart-preset').value", "seed"},
};

class CloseRightAfterAnEdit : public testing::TestWithParam<CloseCase> {};

TEST_P(CloseRightAfterAnEdit, KeepsTheEdit) {
  const CloseCase& c = GetParam();
  ProgramHome home;
  {
    PageProgram program(home, c.log);
    program.drive({{"eval", c.edit}, {"close", true}});
    EXPECT_EQ(program.wait_end(), 0) << "the last window's close ends the program";
  }
  PageProgram again(home, std::string(c.log) + "-again");
  EXPECT_EQ(again.eval(c.read), c.kept);
}

TEST(CloseWithAHungPage, TheWindowGoesAtTheBound) {
  ProgramHome home;
  PageProgram program(home, "page-close-hung");
  program.drive({{"eval", "window.__DESKTOP_BRIDGE__.whenClosing(() => new Promise(() => {}));"},
                 {"close", true}});
  EXPECT_EQ(program.wait_end(), 0);
  const std::string log = page_test::read_file(program.log_path());
  EXPECT_NE(log.find("did not finish its closing work within 10000 ms"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Edits, CloseRightAfterAnEdit, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CloseCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

}  // namespace
