// The written instructions' heading in the real program: before a settle it gives the needles'
// figures in stockinette; after one, the settled size and gauge the page shows, in pattern; once
// the design changes, the needles' figures again.

#include <regex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/page_program.hpp"

namespace {

using page_test::PageProgram;
using page_test::ProgramHome;
using page_test::read_file;

// The instructions saved through the dialog, whole.
std::string saved_instructions(PageProgram& program, const std::filesystem::path& file) {
  program.eval("await window.__tessalunePage.files.save('passes')");
  EXPECT_EQ(program.eval("return document.getElementById('file-status').textContent"),
            "Saved as " + file.filename().string() + " in ~/work.");
  return read_file(file);
}

TEST(PageInstructions, TheHeadingGivesTheSettledGaugeInPatternOrTheNeedlesInStockinette) {
  ProgramHome home;
  const auto saved = home.root() / "work" / "rib.txt";
  PageProgram program(home, "page-instructions",
                      {"DESKTOP_TEST_SAVE_DIALOG=path:" + saved.string()});
  program.wait_until("return document.getElementById('settle').disabled === false");
  page_test::apply_preset(program, "rib-1x1");

  const std::string before = saved_instructions(program, saved);
  EXPECT_NE(before.find("rows to 10 cm (4 in) in stockinette on the needles;"), std::string::npos)
      << before;
  EXPECT_EQ(before.substr(0, before.find("\n\n")).find("in pattern"), std::string::npos) << before;

  page_test::settle_swatch(program);
  const auto terms = program.eval("return document.getElementById('settled-terms').textContent")
                         .get<std::string>();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      terms, m,
      std::regex(
          R"(Settled off the needles: ([0-9.]+) × ([0-9.]+) cm, gauge ([0-9.]+) stitches and ([0-9.]+) rows per 10 cm)")))
      << terms;
  const std::string after = saved_instructions(program, saved);
  const std::string swatch = fmt::format(
      "about {} cm wide and {} cm high, settled off the needles.", m[1].str(), m[2].str());
  const std::string gauge =
      fmt::format("Gauge: {} sts and {} rows to 10 cm (4 in) in pattern, settled off the needles.",
                  std::lround(std::stod(m[3])), std::lround(std::stod(m[4])));
  EXPECT_NE(after.find(swatch), std::string::npos) << swatch << "\nin:\n" << after;
  EXPECT_NE(after.find(gauge), std::string::npos) << gauge << "\nin:\n" << after;

  // Another design has no settled figures until it is settled.
  page_test::apply_preset(program, "garter");
  const std::string changed = saved_instructions(program, saved);
  EXPECT_NE(changed.find("in stockinette on the needles;"), std::string::npos) << changed;
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
