// Knitout import and the written instructions in the real program: a file from another writer
// (a later version, an extension's line) comes into the chart with its yarn colours and says what
// it ignored, and the instructions saved through the dialog name those colours and the stripes'
// joins; a file whose yarn header names two colours and whose loops come off with no bind-off
// says which colour it took and where the loops come off.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/page_input.hpp"
#include "support/page_program.hpp"

namespace {

using page_test::PageProgram;
using page_test::ProgramHome;
using page_test::read_file;

// A 2×2 rib in palette entries 1 and 5 whose second stripe of entry 1 starts on a wrong-side row,
// written as knitout version 3 with an extension's line, chosen in the import file input.
constexpr const char* kImport = R"(
  const knitout = await import(new URL("tessalune/lib/knitout.js", document.baseURI).href);
  const charts = await import(new URL("tessalune/lib/chart.js", document.baseURI).href);
  let chart = { ...charts.presetChart("rib-2x2", 8, 6),
                palette: ["#101010", "#d9775a", "#303030", "#404040", "#505050", "#5a7fa6"] };
  [1, 1, 5, 5, 5, 1].forEach((colour, j) => { chart = charts.setCourseColour(chart, j, colour); });
  const lines = knitout.knitoutText(chart, { needlePitch: 4.5 }).split("\n");
  lines[0] = ";!knitout-3";
  lines.splice(lines.indexOf("; cast-on"), 0, "x-stitch-number 65");
  const input = document.getElementById("import-file"), chosen = new DataTransfer();
  chosen.items.add(new File([lines.join("\n")], "rib.k"));
  input.files = chosen.files;
  input.dispatchEvent(new Event("change"));
  return lines.indexOf("x-stitch-number 65") + 1;)";

TEST(PageKnitout, AnImportKeepsTheYarnColoursAndTheInstructionsNameThem) {
  ProgramHome home;
  const auto saved = home.root() / "work" / "rib.txt";
  PageProgram program(home, "page-knitout", {"DESKTOP_TEST_SAVE_DIALOG=path:" + saved.string()});

  const int extension_line = program.eval(kImport).get<int>();
  program.wait_until(
      "return document.getElementById('file-status').textContent.startsWith('Imported')");
  EXPECT_EQ(program.eval("return document.getElementById('file-status').textContent"),
            "Imported rib.k: 8 stitches, 6 rows. Line " + std::to_string(extension_line) +
                ": x-stitch-number ignored (an extension the chart does not hold).");
  EXPECT_EQ(program.eval("return window.__tessalunePage.editor.chart.colours"),
            nlohmann::json({1, 1, 5, 5, 5, 1}));
  EXPECT_EQ(program.eval("return [...document.querySelectorAll('#palette input')].map((i) => "
                         "i.value)"),
            nlohmann::json({"#101010", "#d9775a", "#303030", "#404040", "#505050", "#5a7fa6"}));
  program.eval("await window.__tessalunePage.files.save('passes')");
  EXPECT_EQ(program.eval("return document.getElementById('file-status').textContent"),
            "Saved as rib.txt in ~/work.");
  const auto text = read_file(saved);
  for (const char* line : {
           "Swatch: 8 stitches and 6 rows, about 3.6 cm wide and 2.1 cm high on the needles.\n",
           "Gauge: 22 sts and 29 rows to 10 cm (4 in) in stockinette on the needles; settle the "
           "swatch for the gauge of its own pattern.\n",
           "Colours: A terracotta (#d9775a), B denim (#5a7fa6).\n",
           "\nCast on 8 stitches with colour A (terracotta).\n",
           "\nJoin colour B (denim).\nRow 3 (RS): ",
           "\nChange to colour A (terracotta): it was left at the other edge, so cut it and join "
           "it "
           "again at the start of this row.\nRow 6 (WS): ",
           "\nWith RS facing, bind off in pattern.\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
  EXPECT_EQ(program.stop(), 0);
}

// A stockinette whose first yarn is described by breed and shade, its loops dropped at the end
// with no bind-off; the yarn header's line and the first drop's line.
constexpr const char* kForeignImport = R"(
  const knitout = await import(new URL("tessalune/lib/knitout.js", document.baseURI).href);
  const charts = await import(new URL("tessalune/lib/chart.js", document.baseURI).href);
  const lines = knitout.knitoutText(charts.presetChart("stockinette", 6, 4), { needlePitch: 4.5 })
    .split("\n");
  const yarn = lines.findIndex((line) => line.startsWith(";;Yarn-1:"));
  lines[yarn] = ";;Yarn-1: Blue Faced Leicester, undyed cream";
  const end = lines.indexOf("; bind-off");
  const file = [...lines.slice(0, end), "outhook 1", ...[1, 2, 3, 4, 5, 6].map((n) => `drop f${n}`)];
  const input = document.getElementById("import-file"), chosen = new DataTransfer();
  chosen.items.add(new File([file.join("\n")], "swatch.k"));
  input.files = chosen.files;
  input.dispatchEvent(new Event("change"));
  return [yarn + 1, end + 2];)";

TEST(PageKnitout, AnImportSaysWhichYarnColourItTookAndWhereLoopsComeOffLive) {
  ProgramHome home;
  PageProgram program(home, "page-knitout-foreign");
  // Large enough to show the palette and the status line together.
  program.drive({{"resize", {1280, 800}}});
  program.wait_until("return window.innerWidth === 1280");
  const auto lines = program.eval(kForeignImport);
  program.wait_until(
      "return document.getElementById('file-status').textContent.startsWith('Imported')");
  EXPECT_EQ(program.eval("return document.getElementById('file-status').textContent"),
            "Imported swatch.k: 6 stitches, 4 rows. Line " + std::to_string(lines[0].get<int>()) +
                ": ;;Yarn-1: 'Blue Faced Leicester, undyed cream' is taken as cream (#f2e9d0), "
                "the last colour it names; change the palette colour if the yarn is another. 6 "
                "lines from line " +
                std::to_string(lines[1].get<int>()) +
                ": drop takes live loops off the needles with no bind-off, from f1 on: their "
                "wales would unravel from the top.");
  EXPECT_EQ(program.eval("return document.querySelector('#palette input').value"), "#f2e9d0");
  // What the designer sees, kept for a reader of the test's output.
  program.eval(
      "document.getElementById('file-status').scrollIntoView({ block: 'center' }); await new "
      "Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))");
  page_test::screenshot(program, "page-knitout-foreign-import.png");
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
