// A design with unsaved changes is never replaced unasked, and what replaced it can be undone; a
// run too long is asked about and one too large refused; a refused value names its own field
// and goes back when the field is left. The real program, driven as a person would; the question
// and the refusals are kept as screenshots (page-test-output/replace-*.png) for a reader to judge.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/page_input.hpp"
#include "support/page_program.hpp"

namespace {

using page_test::PageProgram;
using page_test::ProgramHome;
using page_test::screenshot;

// Chooses a project of `wales` x `courses` stitches (seed stitch) named `file` in Open…'s file
// chooser, as the page's file input receives it.
void choose_project(PageProgram& program, const std::string& file, int wales, int courses) {
  program.eval(fmt::format(R"(
    const files = await import(new URL("tessalune/lib/files.js", document.baseURI).href);
    const charts = await import(new URL("tessalune/lib/chart.js", document.baseURI).href);
    const swatch = {{ ...window.__tessalunePage.editor.swatch, wales: {1}, courses: {2} }};
    const text = files.projectText(swatch, charts.presetChart("seed", {1}, {2}), "");
    const input = document.getElementById("open-file"), chosen = new DataTransfer();
    chosen.items.add(new File([text], "{0}"));
    input.files = chosen.files;
    input.dispatchEvent(new Event("change"));)",
                           file, wales, courses));
}

// The design as a person reads it: wales x courses and the document's name.
std::string shown(PageProgram& program) {
  return program
      .eval(R"(const value = (key) => document.getElementById(`swatch-${key}`).value;
        return `${value("wales")}x${value("courses")} ${document.getElementById("doc-name").textContent}`;)")
      .get<std::string>();
}

// The open question: its title, its text, its choices, which one has the keyboard focus, and
// whether the rest of the page is shut out while it is open.
nlohmann::json question(PageProgram& program) {
  program.wait_until("return !!document.getElementById('ask')");
  return program.eval(R"(const ask = document.getElementById("ask");
    return { title: ask.querySelector("h2").textContent, text: ask.querySelector("p").textContent,
             choices: [...ask.querySelectorAll("button")].map((b) => b.textContent),
             focus: document.activeElement?.textContent ?? null, modal: ask.matches(":modal") };)");
}

// Answers the open question with the choice whose value is `choice`.
void answer(PageProgram& program, const std::string& choice) {
  program.eval(fmt::format("document.querySelector('#ask [data-choice={}]').click()", choice));
  program.wait_until("return !document.getElementById('ask')");
}

TEST(PageReplace, OpenWithUnsavedChangesAsksCancelKeepsAndUndoBringsTheDesignBack) {
  ProgramHome home;
  PageProgram program(home, "page-replace-open");
  page_test::set_swatch_field(program, "wales", 9);
  ASSERT_EQ(shown(program), "9x10 Untitled swatch •");

  choose_project(program, "Moss sleeve.tessalune", 8, 6);
  const auto asked = question(program);
  EXPECT_EQ(asked["title"], "Save your changes?");
  EXPECT_EQ(asked["text"],
            "“Untitled swatch” has changes that are not saved in a file. "
            "Save them before opening Moss sleeve.tessalune?");
  EXPECT_EQ(asked["choices"], nlohmann::json({"Save…", "Don’t save", "Cancel"}));
  EXPECT_EQ(asked["focus"], "Save…");
  EXPECT_EQ(asked["modal"], true);
  screenshot(program, "replace-question.png");

  // Escape (the dialog's cancel) and Cancel both keep the design as it was.
  program.eval(
      "document.getElementById('ask').dispatchEvent(new Event('cancel', { cancelable: true }))");
  program.wait_until("return !document.getElementById('ask')");
  EXPECT_EQ(shown(program), "9x10 Untitled swatch •");
  choose_project(program, "Moss sleeve.tessalune", 8, 6);
  question(program);
  answer(program, "cancel");
  EXPECT_EQ(shown(program), "9x10 Untitled swatch •");
  EXPECT_EQ(program.eval("return document.getElementById('file-status').textContent"),
            "Nothing replaced the design; it is as it was.");

  // Don't save: the file is opened, with nothing unsaved.
  choose_project(program, "Moss sleeve.tessalune", 8, 6);
  question(program);
  answer(program, "discard");
  program.wait_until("return document.getElementById('swatch-wales').value === '8'");
  EXPECT_EQ(shown(program), "8x6 Moss sleeve");
  // Nothing unsaved gives way unasked: New replaces it at once.
  program.eval("document.getElementById('new-design').click()");
  program.wait_until("return document.getElementById('file-status').textContent === 'New swatch.'");
  EXPECT_EQ(program.eval("return !!document.getElementById('ask')"), false);
  EXPECT_EQ(shown(program), "12x10 Untitled swatch");

  // Undo steps back through both replacements, each design under its own name and unsaved
  // only where it was.
  program.eval("document.getElementById('undo').click()");
  EXPECT_EQ(shown(program), "8x6 Moss sleeve");
  program.eval("document.getElementById('undo').click()");
  EXPECT_EQ(shown(program), "9x10 Untitled swatch •");
  program.eval("document.getElementById('redo').click()");
  EXPECT_EQ(shown(program), "8x6 Moss sleeve");
  page_test::set_swatch_field(program, "courses", 7);

  // Import knitout asks the same before its chart replaces the changed one.
  program.eval(R"(
    const knitout = await import(new URL("tessalune/lib/knitout.js", document.baseURI).href);
    const charts = await import(new URL("tessalune/lib/chart.js", document.baseURI).href);
    const input = document.getElementById("import-file"), chosen = new DataTransfer();
    chosen.items.add(new File([knitout.knitoutText(charts.presetChart("rib-2x2", 6, 4), { needlePitch: 4.5 })], "rib.k"));
    input.files = chosen.files;
    input.dispatchEvent(new Event("change"));)");
  EXPECT_EQ(question(program)["text"],
            "“Moss sleeve” has changes that are not saved in a file. Save "
            "them before importing rib.k?");
  answer(program, "cancel");
  EXPECT_EQ(shown(program), "8x7 Moss sleeve •");
  EXPECT_EQ(program.stop(), 0);
}

TEST(PageReplace, ALibraryEntryAsksFirstAndSaveWritesTheChangesBeforeItOpens) {
  ProgramHome home;
  const auto saved = home.root() / "Cuff edited.tessalune";
  PageProgram program(home, "page-replace-library",
                      {"DESKTOP_TEST_SAVE_DIALOG=path:" + saved.string()});
  page_test::set_swatch_field(program, "wales", 9);
  program.eval(R"(document.getElementById("library-name").value = "Cuff";
                  document.getElementById("library-save").click();)");
  program.wait_until("return !!document.querySelector('#library .library-open')");
  // Kept in the library, the changes are still not saved in a file.
  EXPECT_EQ(shown(program), "9x10 Untitled swatch •");

  page_test::set_swatch_field(program, "courses", 14);
  program.eval("document.querySelector('#library .library-open').click()");
  EXPECT_EQ(question(program)["text"],
            "“Untitled swatch” has changes that are not saved in a file. "
            "Save them before opening “Cuff”?");
  answer(program, "save");
  // The line comes once the opened design is kept, after the fields show it.
  program.wait_until(
      "return document.getElementById('library-status').textContent === 'Opened “Cuff”.'");
  // No file holds the library's swatch; the line about the saved design went with it.
  EXPECT_EQ(shown(program), "9x10 Cuff •");
  EXPECT_EQ(program.eval("return document.getElementById('file-status').textContent"), "");
  // The changes reached the file before the entry replaced them.
  std::ifstream file(saved);
  ASSERT_TRUE(file) << saved;
  const auto project = nlohmann::json::parse(file);
  EXPECT_EQ(project["swatch"]["courses"], 14);

  program.eval("document.getElementById('undo').click()");
  EXPECT_EQ(shown(program), "9x14 Cuff edited");  // as it was saved
  EXPECT_EQ(program.stop(), 0);
}

TEST(PageReplace, ALongRunIsAskedAboutAndATooLargeSwatchRefusedWithTheLargestSize) {
  ProgramHome home;
  PageProgram program(home, "page-replace-runs");
  program.wait_until("return !document.getElementById('settle').disabled");
  const auto sent = [&](const std::string& key) {
    const auto all = program.commands();
    return std::count_if(all.begin(), all.end(),
                         [&](const std::string& c) { return c.ends_with(key); });
  };

  page_test::set_swatch_size(program, 40, 40);
  program.eval("document.getElementById('settle').click()");
  const auto asked = question(program);
  EXPECT_TRUE(asked["title"].get<std::string>().starts_with("Settling will take about "))
      << asked.dump();
  EXPECT_EQ(asked["choices"], nlohmann::json({"Start", "Cancel"}));
  screenshot(program, "replace-long-run.png");
  answer(program, "cancel");
  EXPECT_EQ(sent("relax_create"), 0);
  EXPECT_EQ(program.eval("return document.body.dataset.settle ?? null"), nullptr);

  page_test::set_swatch_size(program, 200, 200);
  program.eval("document.getElementById('settle').click()");
  const auto refusal =
      program.wait_until("return document.getElementById('settle-status').textContent")
          .get<std::string>();
  EXPECT_TRUE(refusal.starts_with(
      "A swatch of 200 × 200 stitches is too large to settle: it would need about 4.2 GB of "
      "memory, more than the program can hold. The largest it can hold is "))
      << refusal;
  EXPECT_NE(refusal.find(", such as 200 stitches by "), std::string::npos) << refusal;
  EXPECT_EQ(program.eval("return !!document.getElementById('ask')"), false);
  EXPECT_EQ(sent("relax_create"), 0);
  screenshot(program, "replace-refused.png");

  // Agreed to, the long settle starts.
  page_test::set_swatch_size(program, 40, 40);
  page_test::start_run(program, "settle");
  EXPECT_EQ(program.eval("return document.getElementById('settle-status').textContent"), "");
  EXPECT_TRUE(program.eval("return document.getElementById('settle-progress').textContent")
                  .get<std::string>()
                  .starts_with("Expected to take about "));
  // Waited for on the program's side: the page is busy once the settle runs.
  for (auto until = std::chrono::steady_clock::now() + page_test::kHang;
       sent("relax_create") == 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sent("relax_create"), 1);
  EXPECT_EQ(program.stop(), 0);
}

TEST(PageReplace, ARefusedValueNamesItsFieldAndGoesBackWhenTheFieldIsLeft) {
  ProgramHome home;
  PageProgram program(home, "page-replace-fields");
  const auto status = [&] {
    return program.eval("return document.getElementById('swatch-status').textContent");
  };
  const auto value = [&](const std::string& key) {
    return program.eval(fmt::format("return document.getElementById('swatch-{}').value", key));
  };
  // Typed into the focused field and committed: the value stays for mending while it has the focus.
  const auto type = [&](const std::string& key, const std::string& text) {
    program.eval(fmt::format(R"(const input = document.getElementById("swatch-{}");
      input.focus(); input.value = "{}"; input.dispatchEvent(new Event("change"));)",
                             key, text));
  };

  type("wales", "2000");
  EXPECT_EQ(status(),
            "Stitches (wales) is 2000; it must be a whole number from 2 to 200. It stays at 12.");
  EXPECT_EQ(value("wales"), "2000");
  screenshot(program, "replace-field-refused.png");
  EXPECT_EQ(
      program.eval("return document.getElementById('swatch-wales').getAttribute('aria-invalid')"),
      "true");
  // Leaving it for another field puts the last good value back; that field's refusal names it.
  type("courses", "1");
  EXPECT_EQ(value("wales"), "12");
  EXPECT_EQ(status(),
            "Rows (courses) is 1; it must be a whole number from 2 to 200. It stays at 10.");
  type("courses", "14");
  EXPECT_EQ(status(), "");
  EXPECT_EQ(program.eval("return window.__tessalunePage.editor.swatch.wales"), 12);
  EXPECT_EQ(program.eval("return window.__tessalunePage.editor.swatch.courses"), 14);

  // The simulation's fields do the same.
  program.eval(R"(const input = document.getElementById("param-iterations");
    input.focus(); input.value = "99"; input.dispatchEvent(new Event("change"));
    document.getElementById("swatch-wales").focus();)");
  EXPECT_EQ(program.eval("return document.getElementById('param-iterations').value"), "4");
  EXPECT_EQ(program.eval("return document.getElementById('sim-status').textContent"),
            "Iterations per step must be a whole number from 1 to 32; it is 99. It stays at 4.");
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
