// What a settle tells a designer in the real program, one start for all cases: a settle stopped
// at its frame limit says so and what to do, and a settled swatch shows its size and gauge off
// the needles beside those on them, with the needles' outline behind it in the preview. The
// preview (front and back) and the window are kept as screenshots (page-test-output/settled-*.png)
// for a reader.

#include <memory>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/page_program.hpp"

namespace {

using page_test::PageProgram;
using page_test::ProgramHome;

std::string text_of(PageProgram& program, std::string_view id) {
  return program.eval(fmt::format("return document.getElementById('{}').textContent", id))
      .get<std::string>();
}

// The preview's canvas as a PNG in the output folder.
void keep_preview(PageProgram& program, const std::string& file) {
  const auto png = program
                       .eval(R"(const preview = window.__tessalunePage.preview;
                                preview.render();  // the drawing buffer is not kept after a frame
                                return preview.renderer.domElement.toDataURL("image/png");)")
                       .get<std::string>();
  page_test::keep_data_url(png, file);
}

// The preview from the front and from the back, and the whole window, for a reader.
void keep_screenshots(PageProgram& program, const std::string& name) {
  program.eval("document.getElementById('view-back').click()");
  keep_preview(program, fmt::format("settled-{}-back.png", name));
  program.eval("document.getElementById('view-front').click()");
  keep_preview(program, fmt::format("settled-{}-preview.png", name));
  const auto window = page_test::output_dir() / fmt::format("settled-{}-window.png", name);
  EXPECT_NO_THROW(program.drive({{"snapshot", window.string()}}));
}

// Presses Settle (answering Start when the page asks first) and waits for the settle to end,
// however it ends.
std::string settle_to_end(PageProgram& program) {
  page_test::start_run(program, "settle");
  program.wait_until(
      "return ['done', 'limit', 'failed'].includes(document.body.dataset.settle) && "
      "!window.__tessalunePage.settle");
  return program.eval("return document.body.dataset.settle").get<std::string>();
}

// "W × H cm" out of a line of figures; {0, 0} without one.
std::pair<double, double> size_cm(const std::string& line) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"(([0-9.]+) × ([0-9.]+) cm)"))) return {0, 0};
  return {std::stod(m[1]), std::stod(m[2])};
}

class PageSettle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = std::make_unique<ProgramHome>();
    program_ = std::make_unique<PageProgram>(*home_, "page-settle");
    program_->drive({{"resize", {1280, 800}}});
  }
  static void TearDownTestSuite() {
    program_.reset();
    home_.reset();
  }
  void SetUp() override {
    if (!program_) GTEST_SKIP() << "the program did not start";
    program_->wait_until("return document.getElementById('settle').disabled === false");
  }

  static inline std::unique_ptr<ProgramHome> home_;
  static inline std::unique_ptr<PageProgram> program_;
};

TEST_F(PageSettle, StopAtTheFrameLimitSaysSoAndWhatToDo) {
  page_test::apply_preset(*program_, "seed");
  program_->eval("window.__tessalunePage.runs.settleFrameLimit = 3");
  const std::string state = settle_to_end(*program_);
  program_->eval("window.__tessalunePage.runs.settleFrameLimit = null");
  ASSERT_EQ(state, "limit") << text_of(*program_, "settle-status");
  EXPECT_EQ(text_of(*program_, "settle-state"), "Stopped at its frame limit, not yet at rest");
  const std::string progress = text_of(*program_, "settle-progress");
  EXPECT_NE(progress.find("still moving"), std::string::npos) << progress;
  EXPECT_NE(progress.find("limit of 3 frames"), std::string::npos) << progress;
  EXPECT_NE(progress.find("fewer stitches"), std::string::npos) << progress;
  EXPECT_NE(text_of(*program_, "settled-terms").find("not yet at rest"), std::string::npos);
  // What it reached can still be simulated; settled again without the low limit, it is at rest.
  EXPECT_EQ(program_->eval("return document.getElementById('simulate').disabled"), false);
  EXPECT_EQ(settle_to_end(*program_), "done") << text_of(*program_, "settle-status");
  EXPECT_EQ(text_of(*program_, "settle-state"), "Settled");
}

TEST_F(PageSettle, RibDrawsInAndGarterShortensAgainstTheNeedlesOutline) {
  const auto on_needles = size_cm(text_of(*program_, "swatch-terms"));
  ASSERT_GT(on_needles.first, 0) << text_of(*program_, "swatch-terms");
  // [preset, settled width below the needles', settled height below the needles']
  const std::vector<std::tuple<std::string, bool, bool>> cases = {
      {"rib-2x2", true, false},
      {"rib-1x1", true, false},
      {"garter", false, true},
  };
  for (const auto& [preset, narrower, shorter] : cases) {
    page_test::apply_preset(*program_, preset);
    EXPECT_EQ(text_of(*program_, "settled-terms"), "") << "a changed design shows no old figures";
    ASSERT_EQ(settle_to_end(*program_), "done") << text_of(*program_, "settle-status");
    const std::string terms = text_of(*program_, "settled-terms");
    const auto settled = size_cm(terms);
    EXPECT_NE(terms.find("Settled off the needles"), std::string::npos) << terms;
    EXPECT_NE(terms.find("rows per 10 cm"), std::string::npos) << terms;
    if (narrower) {
      // Rib lies at about two thirds of stockinette's width, which is a little wider than
      // the needles.
      EXPECT_LT(settled.first, 0.85 * on_needles.first) << preset << ": " << terms;
    }
    if (shorter) {
      EXPECT_LT(settled.second, 0.9 * on_needles.second) << preset << ": " << terms;
    }
    EXPECT_EQ(program_->eval("return Boolean(window.__tessalunePage.preview.outline)"), true);
    keep_screenshots(*program_, preset);
  }
}

}  // namespace
