// The page as a designer works it, with the real mouse and keyboard on the real program: a yarn
// colour chosen and changed in the toolkit's colour chooser recolours its rows; keeping a swatch
// in the library is no save of its file; Ctrl+S takes the value typed in a field without Enter;
// a stroke right after a settle paints the cells the pointer passes; the chart shows whole and
// the header stays in view in a small window, and the chart uses the room of a large one
// (screenshots in page-test-output/designer-*.png for a reader to judge).

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/page_input.hpp"
#include "support/page_program.hpp"
#include "support/xvfb.hpp"

namespace {

using nlohmann::json;
using page_test::by_id;
using page_test::click;
using page_test::click_into;
using page_test::PageProgram;
using page_test::press;
using page_test::ProgramHome;

std::string palette(int k) {
  return fmt::format("document.querySelectorAll('#palette input')[{}]", k);
}

// A click on chart course `course`'s colour strip.
void click_strip(PageProgram& program, int course) {
  const json cell = program.eval("return window.__tessalunePage.editor.chartView.cell");
  const int courses = program.eval("return window.__tessalunePage.editor.chart.courses").get<int>();
  click(program, by_id("chart"), true, 22 + 4, (courses - 1 - course + 0.5) * cell.get<double>());
}

// The shown colour chooser ("Select Color"), or null.
json chooser(PageProgram& program) {
  for (const auto& window : program.drive({{"toplevels", true}}))
    if (window.contains("colour")) return window;
  return nullptr;
}

std::string doc_name(PageProgram& program) {
  return program.eval("return " + by_id("doc-name") + ".textContent").get<std::string>();
}

TEST(PageDesigner, AClickChoosesAYarnColourAgainOpensTheChooserWhoseColourRecoloursItsRows) {
  ProgramHome home;
  PageProgram program(home, "page-designer-colour");
  ASSERT_EQ(program.eval("return window.__tessalunePage.editor.chart.palette[1]"), "#e8d9b5");

  // The first click chooses the colour for the strip, and no chooser opens.
  click(program, palette(1));
  program.wait_until(fmt::format("return {}.classList.contains('chosen')", palette(1)));
  click_strip(program, 3);
  program.wait_until("return window.__tessalunePage.editor.chart.colours[3] === 1");
  EXPECT_EQ(program.eval("return window.__tessalunePage.editor.chart.colours"),
            json({0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(chooser(program), nullptr) << "a click that chose the colour opened the chooser";

  // The second opens the toolkit's chooser on that colour.
  click(program, palette(1));
  json shown;
  for (auto until = std::chrono::steady_clock::now() + page_test::kHang;
       shown.is_null() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    shown = chooser(program);
  ASSERT_FALSE(shown.is_null()) << "a click on the chosen colour opened no colour chooser";
  EXPECT_EQ(shown["title"], "Select Color");
  EXPECT_EQ(shown["colour"], "#e8d9b5");
  EXPECT_GT(shown["width"].get<int>(), 0);

  // A colour taken there recolours the rows of that colour, on the chart's strip too.
  program.drive({{"choose-colour", "#336699"}});
  program.wait_until("return window.__tessalunePage.editor.chart.palette[1] === '#336699'");
  EXPECT_EQ(chooser(program), nullptr);
  EXPECT_EQ(program.eval(fmt::format("return {}.value", palette(1))), "#336699");
  const json strip = program.eval(R"(const view = window.__tessalunePage.editor.chartView;
    const canvas = document.getElementById("chart"), ratio = canvas.width / canvas.clientWidth;
    const y = (view.chart.courses - 1 - 3 + 0.5) * view.cell;
    const [r, g, b] = canvas.getContext("2d").getImageData(26 * ratio, y * ratio, 1, 1).data;
    return [r, g, b];)");
  EXPECT_EQ(strip, json({0x33, 0x66, 0x99}));
  EXPECT_EQ(doc_name(program), "Untitled swatch •");
  // The driver refuses a colour with no chooser shown, and clicks off the page.
  for (const json& bad :
       {json{{"choose-colour", "#336699"}}, json{{"choose-colour", "blue"}},
        json{{"click", {-1, 5}}}, json{{"click", {5, 100000}}}, json{{"click", "5,5"}}})
    EXPECT_THROW(program.drive(bad), std::runtime_error) << bad.dump();
  // Undone, the colour is the old one again, and the design as it started.
  press(program, {"<Control>z"});
  program.wait_until("return window.__tessalunePage.editor.chart.palette[1] === '#e8d9b5'");
  EXPECT_EQ(program.stop(), 0);
}

TEST(PageDesigner, KeepIsNoSaveAndSaveTakesTheValueTypedWithoutEnter) {
  ProgramHome home;
  const auto saved = home.root() / "work" / "Sampler.tessalune";
  PageProgram program(home, "page-designer-keep",
                      {"DESKTOP_TEST_SAVE_DIALOG=path:" + saved.string()});
  ASSERT_EQ(doc_name(program), "Untitled swatch");

  // A painted cell, kept in the library with Enter in the name field: still not saved.
  click(program, by_id("chart"), true, 22 + 8 + 4 + 10,
        program.eval("return window.__tessalunePage.editor.chartView.cell * 9.5").get<double>());
  program.wait_until("return window.__tessalunePage.editor.chart.cells.includes(1)");
  EXPECT_EQ(doc_name(program), "Untitled swatch •");
  click_into(program, "library-name");
  press(program, {"k", "e", "p", "t", "Return"});
  program.wait_until(
      "return document.getElementById('library-status').textContent === 'Kept “kept” in the "
      "library.'");
  EXPECT_EQ(doc_name(program), "Untitled swatch •") << "keeping in the library cleared the mark";
  // Undone back to the design as it was, nothing is unsaved.
  click(program, by_id("doc-name"));  // out of the name field, whose Ctrl+Z is its own
  press(program, {"<Control>z"});
  program.wait_until("return !window.__tessalunePage.editor.chart.cells.includes(1)");
  EXPECT_EQ(doc_name(program), "Untitled swatch");

  // A radius typed in, with Enter: the one used, and too thick for the stitch.
  EXPECT_EQ(program.eval("return " + by_id("swatch-yarnRadius") + ".value"), "0.45");
  click_into(program, "swatch-yarnRadius");
  press(program, {"<Control>a", "1", "period", "2", "Return"});
  program.wait_until("return window.__tessalunePage.editor.swatch.yarnRadius === 1.2");
  EXPECT_EQ(program.eval("return window.__tessalunePage.editor.swatch.radiusSet"), true);
  EXPECT_EQ(program.eval("return " + by_id("swatch-yarnRadius") + ".className"), "");
  EXPECT_TRUE(program.eval("return " + by_id("swatch-warning") + ".textContent")
                  .get<std::string>()
                  .starts_with("The yarn is too thick for these stitches"));

  // 30 typed in Stitches, no Enter, then Ctrl+S: the file holds 30, under the name it was saved as.
  click_into(program, "swatch-wales");
  press(program, {"<Control>a", "3", "0", "<Control>s"});
  program.wait_until(
      "return document.getElementById('file-status').textContent.startsWith('Saved')");
  auto project = json::parse(page_test::read_file(saved));
  EXPECT_EQ(project["swatch"]["wales"], 30);
  EXPECT_EQ(project["swatch"]["yarnRadius"], 1.2);
  EXPECT_EQ(program.eval("return window.__tessalunePage.editor.chart.wales"), 30);
  EXPECT_EQ(doc_name(program), "Sampler");
  EXPECT_EQ(project["name"], "Sampler") << "the project holds the name its file was given";

  // Saved again, the project holds its document's name.
  program.eval("document.getElementById('file-status').textContent = ''");
  press(program, {"<Control>a", "2", "4", "<Control>s"});
  program.wait_until(
      "return document.getElementById('file-status').textContent.startsWith('Saved')");
  project = json::parse(page_test::read_file(saved));
  EXPECT_EQ(project["swatch"]["wales"], 24);
  EXPECT_EQ(project["name"], "Sampler");

  // A value the field refuses is no save: it says why, and the file stays as it was.
  press(program, {"<Control>a", "2", "0", "0", "0", "<Control>s"});
  program.wait_until(
      "return document.getElementById('file-status').textContent.startsWith('Nothing was "
      "written')");
  EXPECT_EQ(program.eval("return document.getElementById('file-status').textContent"),
            "Nothing was written: Stitches (wales) is 2000; it must be a whole number from 2 to "
            "200.");
  EXPECT_EQ(json::parse(page_test::read_file(saved))["swatch"]["wales"], 24);
  EXPECT_EQ(doc_name(program), "Sampler");

  // A knitout imported and saved, then imported again: the same design, nothing changed.
  click(program, by_id("doc-name"));  // out of the refused field: it takes its last good value
  // The refused value is gone from the field, and so is the line that named it.
  program.wait_until("return document.getElementById('file-status').textContent === ''");
  EXPECT_EQ(program.eval("return " + by_id("swatch-wales") + ".value"), "24");
  const std::string import = R"(
    const knitout = await import(new URL("tessalune/lib/knitout.js", document.baseURI).href);
    const charts = await import(new URL("tessalune/lib/chart.js", document.baseURI).href);
    const text = knitout.knitoutText(charts.presetChart("seed", 8, 6), { needlePitch: 4.5 });
    const input = document.getElementById("import-file"), chosen = new DataTransfer();
    chosen.items.add(new File([text], "seed.k"));
    input.files = chosen.files;
    document.getElementById("file-status").textContent = "";
    input.dispatchEvent(new Event("change"));)";
  program.eval(import);
  program.wait_until("return document.getElementById('file-status').textContent");
  EXPECT_EQ(doc_name(program), "Sampler •");
  program.eval("document.getElementById('file-status').textContent = ''");
  press(program, {"<Control>s"});
  program.wait_until(
      "return document.getElementById('file-status').textContent.startsWith('Saved')");
  EXPECT_EQ(doc_name(program), "Sampler");
  program.eval(import);
  program.wait_until("return document.getElementById('file-status').textContent");
  EXPECT_EQ(program.eval("return document.getElementById('file-status').textContent"),
            "seed.k holds the design as it is; nothing changed.");
  EXPECT_EQ(doc_name(program), "Sampler");

  // A run, too, starts from what is typed: 14 rows, no Enter.
  click_into(program, "swatch-courses");
  press(program, {"<Control>a", "1", "4"});
  program.wait_until("return document.getElementById('swatch-courses').value === '14'");
  program.eval("window.__tessalunePage.runs.startSettle(); return 0;");
  program.wait_until("return window.__tessalunePage.runs.settle?.swatch.courses === 14");
  EXPECT_EQ(program.eval("return window.__tessalunePage.editor.chart.courses"), 14);
  EXPECT_EQ(program.stop(), 0);
}

// An element's box on the page: [left, top, right, bottom].
json box_of(PageProgram& program, const std::string& element) {
  return program.eval(fmt::format(
      "const b = ({}).getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom];",
      element));
}

// The window at `width` x `height` with the page laid out and drawn, written to `name`.
void shot_at(PageProgram& program, int width, int height, const std::string& name) {
  EXPECT_EQ(program.drive({{"resize", {width, height}}}), json({width, height}));
  program.wait_until(fmt::format("return window.innerWidth === {}", width));
  program.eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
  // A resize can leave the view blank for most of a second before it paints the new layout.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The web view shows a new layout some frames later: three shots alike, a while apart.
  const auto file = page_test::output_dir() / name;
  std::string last;
  int alike = 0;
  for (auto until = std::chrono::steady_clock::now() + page_test::kHang;
       std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(250))) {
    program.drive({{"snapshot", file.string()}});
    std::string shot = page_test::read_file(file);
    alike = shot == last ? alike + 1 : 0;
    if (alike == 2) return;
    last = std::move(shot);
  }
  ADD_FAILURE() << file << " never held still";
}

// A real drag with the left button held across course `course` of the chart, from the middle of
// its first cell to the middle of its last, through points a quarter of a cell apart.
void drag_across_course(PageProgram& program, int course) {
  const json path = program.eval(fmt::format(R"(
    const view = window.__tessalunePage.editor.chartView, canvas = document.getElementById("chart");
    canvas.scrollIntoView({{ block: "nearest" }});
    window.__dragEnded = false;
    canvas.addEventListener("pointerup", () => {{ window.__dragEnded = true; }}, {{ once: true }});
    const box = canvas.getBoundingClientRect(), {{ wales, courses }} = view.chart;
    const y = box.top + (courses - 1 - {} + 0.5) * view.cell, path = [];
    for (let q = 2; q <= 4 * wales - 2; ++q) path.push([box.left + view.left + (q * view.cell) / 4, y]);
    return path;)",
                                             course));
  program.drive({{"drag", path}});
  program.wait_until("return window.__dragEnded");
}

// The purl cells of the chart, [wale, course] from the bottom row's first.
json purl_cells(PageProgram& program) {
  return program.eval(R"(const c = window.__tessalunePage.editor.chart;
    return c.cells.flatMap((s, k) => (s === 1 ? [[k % c.wales, Math.floor(k / c.wales)]] : []));)");
}

// Every cell of `courses` (from the bottom) of a chart `wales` wide, as purl_cells gives them.
json whole_courses(int wales, std::initializer_list<int> courses) {
  json cells = json::array();
  for (int j : courses)
    for (int i = 0; i < wales; ++i) cells.push_back({i, j});
  return cells;
}

TEST(PageDesigner, AStrokeRightAfterASettlePaintsTheCellsUnderThePointer) {
  ProgramHome home;
  PageProgram program(home, "page-designer-stroke");
  program.drive({{"resize", {1280, 800}}});
  page_test::set_swatch_size(program, 4, 4);
  program.wait_until("return document.getElementById('settle').disabled === false");
  ASSERT_NO_FATAL_FAILURE(page_test::settle_swatch(program));
  program.wait_until("return document.getElementById('settled-terms').textContent !== ''");
  ASSERT_EQ(purl_cells(program), json::array());

  // The first cell changes the design, which clears the settled size above the chart: the rest
  // of the stroke still paints the cells the pointer passes, and the chart stays where it was.
  const std::string place =
      "const b = document.getElementById('chart').getBoundingClientRect();"
      "return [b.left, b.top, window.__tessalunePage.editor.chartView.cell]";
  const json before = program.eval(place);
  drag_across_course(program, 2);
  EXPECT_EQ(purl_cells(program), whole_courses(4, {2}));
  EXPECT_EQ(program.eval("return document.getElementById('settled-terms').textContent"), "");
  EXPECT_EQ(program.eval(place), before) << "the chart moved under the edit";

  // So does a later stroke.
  drag_across_course(program, 0);
  EXPECT_EQ(purl_cells(program), whole_courses(4, {0, 2}));
  // A line that comes above the chart during a stroke (here as the first cell is painted) moves
  // it neither: the line's room above the chart is kept, so the chart stays put after the stroke.
  program.eval(R"(document.getElementById("chart").addEventListener("pointerdown", () => {
      document.getElementById("swatch-status").textContent = "A line come during the stroke.";
    }, { once: true });)");
  drag_across_course(program, 3);
  EXPECT_EQ(purl_cells(program), whole_courses(4, {0, 2, 3}));
  EXPECT_EQ(program.eval("return document.getElementById('chart-box').style.top"), "");
  EXPECT_EQ(program.eval(place), before) << "the line moved the chart";
  // The driver refuses a drag of one point or off the page.
  for (const json& bad : {json{{"drag", {{5, 5}}}}, json{{"drag", {{5, 5}, {5, 100000}}}},
                          json{{"drag", {{5, 5}, "6,6"}}}})
    EXPECT_THROW(program.drive(bad), std::runtime_error) << bad.dump();
  EXPECT_EQ(program.stop(), 0);
}

TEST(PageDesigner, TheChartShowsWholeTheHeaderStaysAndTheChartUsesTheRoomInBothThemes) {
  const page_test::Xvfb screen("1920x1200x24");
  ProgramHome home;
  PageProgram program(home, "page-designer-layout", {"DISPLAY=" + screen.display()});
  const std::string aside = "document.querySelector('#app aside')";
  for (const std::string theme : {"light", "dark"}) {
    program.eval(fmt::format("window.__tessalunePage.setSetting('theme', '{}')", theme));
    SCOPED_TRACE(theme);
    // Small: the chart's bottom row and its numbers in view at first sight.
    shot_at(program, 800, 625, fmt::format("designer-800x625-{}.png", theme));
    const double inner = program.eval("return window.innerHeight").get<double>();
    EXPECT_LE(box_of(program, by_id("chart"))[3].get<double>(), inner)
        << "the chart's foot is cut off";
    // Scrolled to the panel's end: the name, Undo and Redo still show, over the panel.
    program.eval(aside + ".scrollTop = " + aside + ".scrollHeight");
    shot_at(program, 800, 625, fmt::format("designer-800x625-{}-panel-end.png", theme));
    for (const char* id : {"doc-name", "undo", "redo"}) {
      const json b = box_of(program, by_id(id));
      EXPECT_GE(b[1].get<double>(), 0) << id;
      EXPECT_EQ(program.eval(fmt::format(
                    "const b = {}.getBoundingClientRect(); const at = document.elementFromPoint("
                    "(b.left + b.right) / 2, (b.top + b.bottom) / 2); return at === {} || "
                    "{}.contains(at);",
                    by_id(id), by_id(id), by_id(id))),
                true)
          << id << " is hidden";
    }
    program.eval(aside + ".scrollTop = 0");
    // Large: cells larger than the 18 pixels of old, the chart within the panel.
    shot_at(program, 1920, 1200, fmt::format("designer-1920x1200-{}.png", theme));
    EXPECT_GT(program.eval("return window.__tessalunePage.editor.chartView.cell").get<int>(), 18);
    EXPECT_LE(box_of(program, by_id("chart"))[2].get<double>(),
              box_of(program, aside)[2].get<double>());
  }

  // Front and Back say which side the preview shows; a new design is seen from the front.
  const std::string pressed =
      "return ['front', 'back'].map((s) => document.getElementById(`view-${s}`)"
      ".getAttribute('aria-pressed'))";
  EXPECT_EQ(program.eval(pressed), json({"true", "false"}));
  click(program, by_id("view-back"));
  program.wait_until(
      "return document.getElementById('view-back').getAttribute('aria-pressed') === 'true'");
  EXPECT_EQ(program.eval(pressed), json({"false", "true"}));
  press(program, {"<Control>n"});
  program.wait_until("return document.getElementById('file-status').textContent === 'New swatch.'");
  EXPECT_EQ(program.eval(pressed), json({"true", "false"}));

  // A notice goes by itself after a few seconds.
  program.eval(R"((await import(new URL("tessalune/page_ui.js", document.baseURI).href))
                    .notice("Opened /tmp/Moss.tessalune."))");
  EXPECT_EQ(program.eval("return document.getElementById('notice').textContent"),
            "Opened /tmp/Moss.tessalune.");
  program.wait_until("return document.getElementById('notice').textContent === ''",
                     std::chrono::seconds(30));
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
