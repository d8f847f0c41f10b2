// The page's files in the real program: a cancelled save says so and writes nothing, Open… loads
// a project into the editor under its name, and an edit marks the document as changed.

#include <filesystem>

#include <gtest/gtest.h>

#include "support/page_program.hpp"

namespace {

using page_test::PageProgram;
using page_test::ProgramHome;

TEST(PageFiles, ACancelledSaveSaysSoAndOpenLoadsAProject) {
  ProgramHome home;
  PageProgram program(home, "page-files", {"DESKTOP_TEST_SAVE_DIALOG=cancel"});

  program.eval("await window.__tessalunePage.files.save('project')");
  EXPECT_EQ(program.eval("return document.getElementById('file-status').textContent"),
            "Save cancelled; nothing was written.");
  EXPECT_EQ(program.eval("return document.getElementById('doc-name').textContent"),
            "Untitled swatch");

  // Open…: the file chooser's answer, as the page's file input receives it.
  program.eval(R"(
    const files = await import(new URL("tessalune/lib/files.js", document.baseURI).href);
    const charts = await import(new URL("tessalune/lib/chart.js", document.baseURI).href);
    const swatch = { ...window.__tessalunePage.editor.swatch, wales: 8, courses: 6 };
    const text = files.projectText(swatch, charts.presetChart("seed", 8, 6), "");
    const input = document.getElementById("open-file"), chosen = new DataTransfer();
    chosen.items.add(new File([text], "Moss sleeve.tessalune"));
    input.files = chosen.files;
    input.dispatchEvent(new Event("change"));)");
  program.wait_until("return document.getElementById('swatch-wales').value === '8'");
  EXPECT_EQ(program.eval("return document.getElementById('doc-name').textContent"), "Moss sleeve");
  EXPECT_EQ(program.eval("return window.__tessalunePage.editor.chart.cells.slice(0, 4)"),
            nlohmann::json({0, 1, 0, 1}));
  program.wait_until(
      "return (await window.__tessalunePage.local.getJson('SERIALIZED_BLOB', "
      "'tessalune-document-autosave'))"
      "?.swatch?.wales === 8");

  // An edit marks it as changed; a file that is no project is refused by name.
  page_test::set_swatch_field(program, "courses", 7);
  EXPECT_EQ(program.eval("return document.getElementById('doc-name').textContent"),
            "Moss sleeve •");
  program.eval(R"(
    const input = document.getElementById("open-file"), chosen = new DataTransfer();
    chosen.items.add(new File(["not a project"], "notes.tessalune"));
    input.files = chosen.files;
    input.dispatchEvent(new Event("change"));)");
  program.wait_until(
      "return document.getElementById('file-status').textContent.startsWith('notes.tessalune could "
      "not be opened')");
  EXPECT_EQ(program.eval("return document.getElementById('swatch-courses').value"), "7");
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
