// What a settle tells a designer in the real program, one start for all cases: every run line
// speaks of the design on screen (a change clears them, also while a settle is being created),
// and a settled swatch shows its size and gauge off the needles beside those on them, with the
// needles' outline behind it in the preview; a colour change keeps the settle, recoloured, and
// undo back to a settled design brings its settle back. The preview (front and back) and the
// window are kept as screenshots (page-test-output/settled-*.png) for a reader.

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <thread>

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
                       .eval(R"(const preview = window.__tessalunePage.runs.preview;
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
      "!window.__tessalunePage.runs.settle");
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

// The run lines beside Settle and Simulate, as a person sees them.
nlohmann::json run_lines(PageProgram& program) {
  return program.eval(R"(const text = (id) => document.getElementById(id).textContent;
    return { settle: [text("settle-state"), text("settle-progress"), text("settle-status"), text("settled-terms")],
             sim: [text("sim-state"), text("sim-progress")], state: document.body.dataset.settle ?? "" };)");
}

// Whether the command `key` has reached the program after its first `mark` commands, waiting for
// it up to the hang limit.
bool sent_since(PageProgram& program, std::string_view key, std::size_t mark) {
  for (const auto until = std::chrono::steady_clock::now() + page_test::kHang;
       std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    const auto all = program.commands();
    if (std::find(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end(),
                  key) != all.end())
      return true;
  }
  return false;
}

const nlohmann::json kNoRunLines = {{"settle", {"", "", "", ""}}, {"sim", {"", ""}}, {"state", ""}};

TEST_F(PageSettle, EveryRunLineSpeaksOfTheDesignOnScreen) {
  page_test::set_swatch_size(*program_, 6, 6);
  ASSERT_EQ(settle_to_end(*program_), "done") << text_of(*program_, "settle-status");
  EXPECT_EQ(text_of(*program_, "settle-state"), "Settled");
  page_test::start_run(*program_, "simulate");
  program_->wait_until("return (window.__tessalunePage.runs.sim?.steps ?? 0) >= 3");
  program_->eval("document.getElementById('stop').click()");
  EXPECT_EQ(text_of(*program_, "sim-state"), "Stopped");
  // A changed swatch: nothing said of the old design stays.
  page_test::set_swatch_size(*program_, 7, 6);
  EXPECT_EQ(run_lines(*program_), kNoRunLines);

  // A refusal names the size on screen, and goes once the size is changed.
  page_test::set_swatch_size(*program_, 200, 200);
  program_->eval("document.getElementById('settle').click()");
  const auto refusal =
      program_->wait_until("return document.getElementById('settle-status').textContent");
  EXPECT_NE(refusal.get<std::string>().find("200 × 200"), std::string::npos) << refusal;
  page_test::set_swatch_size(*program_, 200, 95);
  EXPECT_EQ(run_lines(*program_), kNoRunLines);

  // The swatch changed while the settle is being created: that settle ends without a word.
  page_test::set_swatch_size(*program_, 6, 6);
  const std::size_t mark = program_->commands().size();
  // The change comes the moment relax_create leaves the page, before its answer can: the page
  // first takes the machine's pace (and may ask), however long that takes.
  const auto changed = program_->eval(R"(const send = window.fetch;
    let changed = false;
    window.fetch = (url, ...rest) => {
      const answer = send(url, ...rest);
      if (String(url).endsWith(encodeURIComponent("plugin:yarn-sim|relax_create"))) {
        window.fetch = send;
        const input = document.getElementById("swatch-wales");
        input.value = "8"; input.dispatchEvent(new Event("change"));
        changed = true;
      }
      return answer;
    };
    document.getElementById("settle").click();
    for (const start = performance.now(); !changed && performance.now() - start < 120000; ) {
      document.querySelector("#ask [data-choice=start]")?.click();
      await new Promise((r) => setTimeout(r, 10));
    }
    window.fetch = send;
    return changed;)");
  ASSERT_EQ(changed, true) << "the settle never sent relax_create: " << run_lines(*program_);
  program_->wait_until(R"(return !window.__tessalunePage.runs.settle)");
  // The destroy leaves only once the create's answer has been taken in: the run lines are final.
  EXPECT_TRUE(sent_since(*program_, "plugin:yarn-sim|relax_destroy", mark))
      << "the dropped settle was not destroyed";
  EXPECT_EQ(run_lines(*program_), kNoRunLines);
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
    EXPECT_EQ(program_->eval("return Boolean(window.__tessalunePage.runs.preview.outline)"), true);
    keep_screenshots(*program_, preset);
  }
}

// A real click on chart cell (wale, course), or on the colour strip beside course `course` when
// `wale` is negative.
void click_chart(PageProgram& program, int wale, int course) {
  const auto view = program.eval(R"(const view = window.__tessalunePage.editor.chartView;
    return [view.left, view.cell, view.chart.courses];)");
  const double left = view[0].get<double>(), cell = view[1].get<double>();
  const double y = (view[2].get<int>() - 1 - course + 0.5) * cell;
  page_test::click_at(program, "document.getElementById('chart')",
                      wale < 0 ? 22 + 4 : left + (wale + 0.5) * cell, y);
}

// The settle's lines and the preview's loops (their colours), as they stand.
nlohmann::json settled_view(PageProgram& program) {
  return program.eval(R"(const text = (id) => document.getElementById(id).textContent;
    const loops = window.__tessalunePage.runs.preview.loops;
    return { state: text("settle-state"), progress: text("settle-progress"), terms: text("settled-terms"),
             simulate: !document.getElementById("simulate").disabled, loops: loops?.colourKey ?? null };)");
}

TEST_F(PageSettle, AColourChangeKeepsTheSettleAndUndoBringsItBack) {
  page_test::set_swatch_size(*program_, 6, 6);
  page_test::apply_preset(*program_, "seed");
  ASSERT_EQ(settle_to_end(*program_), "done") << text_of(*program_, "settle-status");
  const std::size_t mark = program_->commands().size();
  auto before = settled_view(*program_);
  ASSERT_EQ(before["state"], "Settled");

  // A row's colour changed with the mouse: the strip's colour chosen, then a click on row 3's
  // strip. The settle stands, its loops in the new colour.
  page_test::click_at(*program_, "document.querySelectorAll('#palette input')[1]", 8, 8);
  program_->wait_until(
      "return document.querySelectorAll('#palette input')[1].classList.contains('chosen')");
  click_chart(*program_, -1, 2);
  program_->wait_until("return window.__tessalunePage.editor.chart.colours[2] === 1");
  auto recoloured = settled_view(*program_);
  EXPECT_NE(recoloured["loops"].get<std::string>().find("#e8d9b5"), std::string::npos)
      << recoloured;
  before["loops"] = recoloured["loops"];
  EXPECT_EQ(recoloured, before) << "a colour change lost the settle or changed its words";
  keep_screenshots(*program_, "recoloured");

  // A stray click on a stitch: the settle no longer speaks of the design, and goes.
  click_chart(*program_, 1, 1);
  program_->wait_until("return document.getElementById('settle-state').textContent === ''");
  EXPECT_EQ(run_lines(*program_), kNoRunLines);

  // Ctrl+Z: the recoloured design, and its settle with it, without a run.
  program_->drive({{"key", "<Control>z"}});
  program_->wait_until("return document.getElementById('settle-state').textContent !== ''");
  EXPECT_EQ(settled_view(*program_), recoloured);
  EXPECT_EQ(program_->eval("return window.__tessalunePage.editor.chart.colours[2]"), 1);
  EXPECT_EQ(program_->eval("return Boolean(window.__tessalunePage.runs.preview.outline)"), true);
  const auto after = program_->commands();
  EXPECT_EQ(std::count(after.begin() + static_cast<std::ptrdiff_t>(mark), after.end(),
                       "plugin:yarn-sim|relax_create"),
            0)
      << "the settle was run again";
  keep_screenshots(*program_, "undone");
}

}  // namespace
