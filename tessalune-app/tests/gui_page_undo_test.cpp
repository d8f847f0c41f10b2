// Undo in the real program with real key events on its window: Ctrl+Z and Edit → Undo step the
// design back (a painted cell, a field edit) exactly once each, Shift+Ctrl+Z steps it forward,
// and in a text field Ctrl+Z and Edit → Undo undo the typing and leave the design alone.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/page_program.hpp"

namespace {

using nlohmann::json;
using page_test::PageProgram;
using page_test::ProgramHome;

// A click on chart cell (wale, course) with the stitch chosen (purl on a new page).
void paint(PageProgram& program, int wale, int course) {
  program.eval(fmt::format(R"(
    const view = window.__tessalunePage.editor.chartView, canvas = document.getElementById("chart");
    const box = canvas.getBoundingClientRect(), chart = view.chart;
    const at = {{ clientX: box.left + view.left + ({} + 0.5) * view.cell,
                  clientY: box.top + (chart.courses - 1 - {} + 0.5) * view.cell, bubbles: true, pointerId: 1, button: 0 }};
    canvas.dispatchEvent(new PointerEvent("pointerdown", at));
    canvas.dispatchEvent(new PointerEvent("pointerup", at));)",
                           wale, course));
}

// Whether chart cell (wale, course) is a purl.
bool purl_at(PageProgram& program, int wale, int course) {
  return program.eval(fmt::format("const c = window.__tessalunePage.editor.chart; return "
                                  "c.cells[{} * c.wales + {}] === 1;",
                                  course, wale)) == true;
}

// Presses `keys` on the window and then F9, which neither the page nor the menu takes; waits until
// the page has seen F9, so whatever the first key set off in the page has happened; answers the
// keydowns the page saw, synthetic ones (not from the keyboard) marked.
json press(PageProgram& program, const std::string& keys) {
  program.eval("window.seenKeys.length = 0; return 0;");
  program.drive({{"key", keys}});
  program.drive({{"key", "F9"}});
  return program.wait_until("return window.seenKeys.includes('F9') && window.seenKeys");
}

TEST(PageUndo, KeysAndTheEditMenuUndoTheDesignOrTheTyping) {
  ProgramHome home;
  PageProgram program(home, "page-undo");
  page_test::set_swatch_size(program, 12, 10);
  program.eval(R"JS(window.seenKeys = [];
    document.addEventListener("keydown", (e) => window.seenKeys.push(e.key + (e.isTrusted ? "" : " (synthetic)")), true);
    document.activeElement?.blur(); return 0;)JS");

  // Ctrl+Z outside a text field: the page's own key, which it takes, so the menu's accelerator
  // (whose Undo would ask the page for a second undo) does not run.
  paint(program, 1, 1);
  paint(program, 2, 2);
  ASSERT_TRUE(purl_at(program, 2, 2));
  EXPECT_EQ(press(program, "<Control>z"), json({"z", "F9"}));
  EXPECT_FALSE(purl_at(program, 2, 2)) << "Ctrl+Z did not undo the painted cell";
  EXPECT_TRUE(purl_at(program, 1, 1)) << "one Ctrl+Z undid two edits";

  // Edit → Undo, then Shift+Ctrl+Z brings it back.
  program.drive({{"menu", "undo"}});
  program.wait_until("return window.__tessalunePage.editor.chart.cells[1 * 12 + 1] !== 1");
  EXPECT_EQ(press(program, "<Control><Shift>z"), json({"Z", "F9"}));
  EXPECT_TRUE(purl_at(program, 1, 1)) << "Shift+Ctrl+Z did not redo";
  EXPECT_FALSE(purl_at(program, 2, 2)) << "one Shift+Ctrl+Z redid two edits";

  // A field edit, undone by each in turn.
  const std::string wales = "return document.getElementById('swatch-wales').value";
  for (const json& undo : {json{{"key", "<Control>z"}}, json{{"menu", "undo"}}}) {
    page_test::set_swatch_field(program, "wales", 13);
    program.wait_until("return window.__tessalunePage.editor.chart.cells.length === 130");
    program.drive(undo);
    program.wait_until("return window.__tessalunePage.editor.chart.cells.length === 120");
    EXPECT_EQ(program.eval(wales), "12") << undo.dump();
  }

  // Typing in a text field: its own undo, the design untouched.
  const std::string design = "return JSON.stringify(window.__tessalunePage.editor.chart)";
  const json before = program.eval(design);
  const std::string name = "return document.getElementById('library-name').value";
  program.eval("document.getElementById('library-name').focus(); return 0;");
  for (const json& undo : {json{{"key", "<Control>z"}}, json{{"menu", "undo"}}}) {
    program.drive({{"key", "a"}});
    program.drive({{"key", "b"}});
    program.wait_until(name + " === 'ab'");
    program.drive(undo);
    program.wait_until(name + " === ''");
    press(program, "F9");  // the undo has nothing left to set off
    EXPECT_EQ(program.eval(design), before) << undo.dump() << " in a text field changed the design";
    EXPECT_EQ(program.eval(wales), "12") << undo.dump();
  }
}

}  // namespace
