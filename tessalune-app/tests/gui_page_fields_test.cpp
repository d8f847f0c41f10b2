// The swatch's fields with the real mouse and keyboard on the real program. A value typed and
// refused stops the action that took it, whether a click (whose press leaves the field, which
// then shows its old value again) or a key started it: nothing is written, kept or run, and the
// action says why. Undo and redo keep each field showing the design: in a field holding what the
// design took they step the design; only typing not yet taken is undone as text. Screenshots in
// page-test-output/fields-*.png for a reader to judge.

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/page_input.hpp"
#include "support/page_program.hpp"

namespace {

using nlohmann::json;
using page_test::by_id;
using page_test::click;
using page_test::click_into;
using page_test::PageProgram;
using page_test::press;
using page_test::ProgramHome;

constexpr const char* kRowsRefused =
    "Rows (courses) is 1; it must be a whole number from 2 to 200.";

std::string text_of(PageProgram& program, const std::string& id) {
  return program.eval(fmt::format("return {}.textContent", by_id(id))).get<std::string>();
}

// The fields that do not show the design's value, as "key: shown, design's"; empty when all do.
json fields_apart(PageProgram& program) {
  return program.eval(R"(
    const { SWATCH_LIMITS, swatchField } =
      await import(new URL("tessalune/lib/swatch.js", document.baseURI).href);
    const { swatch } = window.__tessalunePage.editor;
    return SWATCH_LIMITS.map(([key]) => [key, document.getElementById(`swatch-${key}`).value,
                                         swatchField(swatch, key).value])
      .filter(([, shown, design]) => shown !== design)
      .map(([key, shown, design]) => `${key}: ${shown}, ${design}`);)");
}

json design_wales(PageProgram& program) {
  return program.eval("return window.__tessalunePage.editor.swatch.wales");
}

// How the page's steps stand: the edits that can be undone and redone.
json history(PageProgram& program) {
  return program.eval(R"(const h = window.__tessalunePage.editor.history;
    return [h.past.length, h.future.length];)");
}

// An action started by a click on the button `id`, or by the keys `key`; the line `line` says
// what came of it.
struct Action {
  std::string id;
  std::string key;
  std::string line;
  std::string said;
};

TEST(PageFields, ARefusedValueStopsTheActionAClickOrAKeyStarted) {
  ProgramHome home;
  const auto written = home.root() / "work" / "written.txt";
  PageProgram program(home, "page-fields-refused",
                      {"DESKTOP_TEST_SAVE_DIALOG=path:" + written.string()});
  page_test::set_swatch_size(program, 12, 10);
  // Every click the page is given, so that a test knows its handlers have run.
  program.eval(R"(window.clicked = [];
    document.addEventListener("click", (e) => window.clicked.push(e.target.id), true); return 0;)");
  click_into(program, "library-name");
  press(program, {"c", "u", "f", "f"});
  program.wait_until("return document.getElementById('library-name').value === 'cuff'");

  // The refusal line shows first, so that nothing moves under the pointer.
  click_into(program, "swatch-courses");
  press(program, {"<Control>a", "1", "Return"});
  program.wait_until(fmt::format("return {}.textContent === '{} It stays at 10.'",
                                 by_id("swatch-status"), kRowsRefused));

  const std::string written_nothing = std::string("Nothing was written: ") + kRowsRefused;
  const std::vector<Action> actions = {
      {"save-passes", "", "file-status", written_nothing},
      {"save-knitout", "", "file-status", written_nothing},
      {"save-project", "", "file-status", written_nothing},
      {"save-project-as", "", "file-status", written_nothing},
      {"library-save", "", "library-status", std::string("Nothing was kept: ") + kRowsRefused},
      {"", "<Control>s", "file-status", written_nothing},
      {"", "<Control><Shift>s", "file-status", written_nothing},
  };
  for (const auto& action : actions) {
    const std::string name = action.id.empty() ? action.key : action.id;
    program.eval(fmt::format("{}.textContent = ''; window.clicked.length = 0; return 0;",
                             by_id(action.line)));
    click_into(program, "swatch-courses");
    press(program, {"<Control>a", "1"});
    program.wait_until("return document.getElementById('swatch-courses').value === '1'");
    if (action.id.empty()) {
      press(program, {action.key});
    } else {
      click(program, by_id(action.id));
      program.wait_until(fmt::format("return window.clicked.includes('{}')", action.id));
    }
    const json said = program.wait_until(fmt::format(
        "const t = {}.textContent; return t && !t.startsWith('Saving') && t", by_id(action.line)));
    EXPECT_EQ(said, action.said) << name;
    EXPECT_EQ(program.eval(fmt::format(R"(const line = {}.getBoundingClientRect();
      const panel = document.querySelector("aside").getBoundingClientRect();
      return line.top >= panel.top && line.bottom <= panel.bottom;)",
                                       by_id(action.line))),
              true)
        << name << ": what it said is out of view";
    if (action.id == "save-passes") page_test::screenshot(program, "fields-export-refused.png");
    EXPECT_FALSE(std::filesystem::exists(written)) << name << " wrote the file";
    EXPECT_EQ(program.eval("return window.__tessalunePage.editor.swatch.courses"), 10) << name;
    EXPECT_EQ(text_of(program, "swatch-status"), std::string(kRowsRefused) + " It stays at 10.");
  }
  EXPECT_EQ(program.eval("return document.querySelectorAll('#library li').length"), 0)
      << "the refused keep kept the swatch";

  // Settle, clicked: it does not start.
  click_into(program, "swatch-courses");
  press(program, {"<Control>a", "1"});
  program.wait_until("return document.getElementById('swatch-courses').value === '1'");
  click(program, by_id("settle"));
  program.wait_until("return window.clicked.includes('settle')");
  EXPECT_EQ(program.eval("return !window.__tessalunePage.runs.settle && "
                         "document.body.dataset.settle === undefined"),
            true)
      << "a settle started";
  EXPECT_EQ(text_of(program, "settle-status"),
            std::string("The settle did not start: ") + kRowsRefused);

  // The field shows the value in force again; the same clicks now go ahead with it.
  EXPECT_EQ(program.eval("return document.getElementById('swatch-courses').value"), "10");
  program.eval("document.getElementById('file-status').textContent = ''; return 0;");
  click(program, by_id("save-passes"));
  program.wait_until(
      "return document.getElementById('file-status').textContent.startsWith('Saved as')");
  const std::string instructions = page_test::read_file(written);
  EXPECT_NE(instructions.find("12 stitches and 10 rows"), std::string::npos) << instructions;
  ASSERT_NO_FATAL_FAILURE(page_test::settle_swatch(program));

  // Simulate, clicked with a refused simulation setting or row count: it does not start, and
  // says why. The setting's refusal line shows first, as the rows' does.
  click_into(program, "param-iterations");
  press(program, {"<Control>a", "9", "9", "Return"});
  const std::string iterations_refused =
      "Iterations per step must be a whole number from 1 to 32; it is 99.";
  program.wait_until(fmt::format("return {}.textContent === '{} It stays at 4.'",
                                 by_id("sim-status"), iterations_refused));
  for (const auto& [field, typed, refused] :
       {std::tuple{"param-iterations", "99", iterations_refused.c_str()},
        std::tuple{"swatch-courses", "1", kRowsRefused}}) {
    program.eval("window.clicked.length = 0; return 0;");
    click_into(program, field);
    press(program, {"<Control>a"});
    for (const char* c = typed; *c; ++c) press(program, {std::string(1, *c)});
    program.wait_until(fmt::format("return {}.value === '{}'", by_id(field), typed));
    click(program, by_id("simulate"));
    program.wait_until("return window.clicked.includes('simulate')");
    EXPECT_EQ(program.eval("return !window.__tessalunePage.runs.sim && "
                           "document.body.dataset.sim === undefined"),
              true)
        << "a simulation started with " << field << " refused";
    EXPECT_EQ(text_of(program, "sim-status"),
              std::string("The simulation did not start: ") + refused);
  }
  page_test::screenshot(program, "fields-simulate-refused.png");
  EXPECT_EQ(program.eval("return document.getElementById('param-iterations').value"), "4");
  EXPECT_EQ(program.eval("return document.body.dataset.settle"), "done")
      << "the refusal threw the settle away";
  EXPECT_EQ(program.stop(), 0);
}

// The keys that type `text` ("0.01").
void type(PageProgram& program, const std::string& text) {
  for (char c : text) press(program, {c == '.' ? std::string("period") : std::string(1, c)});
}

// A value typed and not taken, then a click on a button: the refusal that the press brings up
// moves nothing, so the first click lands and says why nothing was done. Mended, the refusal goes
// on the next click's press, and that click lands too.
struct RefusedPress {
  std::string field;
  std::string typed;
  std::string refusal_line;  // where the field's refusal shows
  std::string refused;       // what it says there once the click's action has spoken
  std::string button;
  std::string line;  // where the button's action says what came of it
  std::string said;
};

TEST(PageFields, ARefusalThePressBringsUpMovesNothingUnderThePointer) {
  ProgramHome home;
  const auto written = home.root() / "work" / "written.tessalune";
  PageProgram program(home, "page-fields-press",
                      {"DESKTOP_TEST_SAVE_DIALOG=path:" + written.string()});
  page_test::set_swatch_size(program, 12, 10);
  ASSERT_NO_FATAL_FAILURE(page_test::settle_swatch(program));
  click_into(program, "library-name");
  type(program, "cuff");
  program.wait_until("return document.getElementById('library-name').value === 'cuff'");
  program.eval(R"(window.clicked = [];
    document.addEventListener("click", (e) => window.clicked.push(e.target.id), true);
    // What lies under the pointer as the button is let go: what the press set off must not have
    // moved it away.
    document.addEventListener("pointerup", (e) => {
      window.released = document.elementFromPoint(e.clientX, e.clientY)?.id;
    }, true);
    window.atStart = Object.fromEntries(["swatch-status", "sim-status"].map(
      (id) => [id, document.getElementById(id).textContent]));
    return 0;)");
  const std::string rows = std::string(kRowsRefused) + " It stays at 10.";
  const std::string iterations =
      "The simulation did not start: Iterations per step must be a "
      "whole number from 1 to 32; it is 99.";
  const std::vector<RefusedPress> cases = {
      {"swatch-courses", "1", "swatch-status", rows, "save-project", "file-status",
       std::string("Nothing was written: ") + kRowsRefused},
      {"swatch-yarnRadius", "0.01", "swatch-status",
       "Yarn radius, compact (mm) is 0.01; it must be from 0.05 to 10. It stays at 0.45.",
       "library-save", "library-status",
       "Nothing was kept: Yarn radius, compact (mm) is 0.01; it must be from 0.05 to 10."},
      {"param-iterations", "99", "sim-status", iterations, "simulate", "sim-status", iterations},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.field);
    // The lines as at the start, with no room taken by an earlier refusal.
    program.eval(fmt::format(R"(for (const [id, text] of Object.entries(window.atStart)) {{
        const line = document.getElementById(id);
        line.textContent = text; line.style.minHeight = ""; delete line.dataset.room;
      }}
      if ("{0}" !== "sim-status") document.getElementById("{0}").textContent = "";
      return 0;)",
                             row.line));
    click_into(program, row.field);
    press(program, {"<Control>a"});
    type(program, row.typed);
    program.wait_until(fmt::format("return {}.value === '{}'", by_id(row.field), row.typed));
    program.eval(fmt::format("window.clicked.length = 0; window.before = {}.textContent; return 0;",
                             by_id(row.line)));

    click(program, by_id(row.button));
    const json said = program.wait_until(
        fmt::format("const t = {}.textContent; "
                    "return t && t !== window.before && !t.startsWith('Saving') && t",
                    by_id(row.line)));
    EXPECT_EQ(said, row.said);
    EXPECT_EQ(program.eval("return window.clicked"), json::array({row.button}));
    EXPECT_EQ(text_of(program, row.refusal_line), row.refused);
    EXPECT_EQ(program.eval("return window.released"), row.button) << "the button moved";
    if (row.button == "save-project") {
      // Once the page has drawn what the click set off.
      program.eval(
          "await new Promise((r) => requestAnimationFrame(() => setTimeout(r))); return 0;");
      page_test::screenshot(program, "fields-save-refused.png");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(written)) << "the refused save wrote the file";

  // Mended (back to the rows in force, so that the chart keeps its size): the press that takes
  // it empties the refusal line, and the click still lands.
  click_into(program, "swatch-courses");
  press(program, {"<Control>a", "1"});
  program.wait_until("return document.getElementById('swatch-courses').value === '1'");
  press(program, {"Return"});
  program.wait_until(fmt::format("return {}.textContent === '{}'", by_id("swatch-status"), rows));
  press(program, {"<Control>a", "1", "0"});
  program.wait_until("return document.getElementById('swatch-courses').value === '10'");
  click(program, by_id("save-project"));
  program.wait_until(
      "return document.getElementById('file-status').textContent.startsWith('Saved as')");
  EXPECT_EQ(program.eval("return window.__tessalunePage.editor.swatch.courses"), 10);
  EXPECT_EQ(text_of(program, "swatch-status"), "");
  EXPECT_EQ(program.eval("return window.released"), "save-project") << "Save moved";
  EXPECT_NE(page_test::read_file(written).find("\"courses\": 10"), std::string::npos);
  EXPECT_EQ(program.stop(), 0);
}

TEST(PageFields, UndoAndRedoKeepEachFieldShowingTheDesign) {
  ProgramHome home;
  PageProgram program(home, "page-fields-undo");
  page_test::set_swatch_size(program, 12, 10);
  const json start = history(program);

  // 22 stitches, taken with Tab; Ctrl+Z in the next field, which holds what the design took.
  click_into(program, "swatch-wales");
  press(program, {"<Control>a", "2", "2", "Tab"});
  program.wait_until("return window.__tessalunePage.editor.swatch.wales === 22");
  ASSERT_EQ(program.eval("return document.activeElement.id"), "swatch-courses");
  press(program, {"<Control>z"});
  program.wait_until("return window.__tessalunePage.editor.swatch.wales === 12");
  EXPECT_EQ(fields_apart(program), json::array());
  EXPECT_NE(text_of(program, "swatch-terms").find("measures 5.4 × 3.5 cm"), std::string::npos)
      << text_of(program, "swatch-terms");
  EXPECT_EQ(text_of(program, "doc-name"), "Untitled swatch") << "the design as it started";
  page_test::screenshot(program, "fields-undone.png");
  // A later Tab takes nothing: no edit over the undone one.
  press(program, {"Tab"});
  program.wait_until("return document.activeElement.id === 'swatch-needlePitch'");
  EXPECT_EQ(history(program), json({start[0], 1}));
  EXPECT_EQ(design_wales(program), 12);

  // Ctrl+Shift+Z brings 22 back, field and design.
  press(program, {"<Control><Shift>z"});
  program.wait_until("return window.__tessalunePage.editor.swatch.wales === 22");
  EXPECT_EQ(fields_apart(program), json::array());

  // The Edit menu does the same in a field that holds what the design took.
  program.drive({{"menu", "undo"}});
  program.wait_until("return window.__tessalunePage.editor.swatch.wales === 12");
  EXPECT_EQ(fields_apart(program), json::array());
  program.drive({{"menu", "redo"}});
  program.wait_until("return window.__tessalunePage.editor.swatch.wales === 22");
  EXPECT_EQ(fields_apart(program), json::array());
  EXPECT_EQ(program.eval("return document.activeElement.id"), "swatch-needlePitch");

  // Typing not taken yet is undone as text, by the key or the menu; the design stays. Once the
  // field holds the design's value again, the next undo is the design's.
  const json before = history(program);
  for (const json& undo : {json{{"key", "<Control>z"}}, json{{"menu", "undo"}}}) {
    click_into(program, "swatch-wales");
    press(program, {"<Control>a", "3"});
    program.wait_until("return document.getElementById('swatch-wales').value === '3'");
    program.drive(undo);
    program.wait_until("return document.getElementById('swatch-wales').value === '22'");
    EXPECT_EQ(design_wales(program), 22) << undo.dump();
    EXPECT_EQ(history(program), before) << undo.dump();
  }
  press(program, {"<Control>z"});
  program.wait_until("return window.__tessalunePage.editor.swatch.wales === 12");
  EXPECT_EQ(fields_apart(program), json::array());
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
