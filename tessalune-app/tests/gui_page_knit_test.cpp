// A designer's first swatch in the real program: purls painted on the chart with the mouse, a
// course filled, the swatch settled and simulated, and the preview's front and back kept as
// screenshots (page-test-output/knit-front.png, knit-back.png) for a reader to judge.

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/page_program.hpp"

namespace {

using page_test::PageProgram;
using page_test::ProgramHome;

// Presses the mouse on chart cell (wale, course), drags to (wale2, course2), releases.
std::string drag_on_chart(int wale, int course, int wale2, int course2) {
  return fmt::format(R"(
    const view = window.__tessalunePage.editor.chartView, canvas = document.getElementById("chart");
    const box = canvas.getBoundingClientRect(), chart = view.chart;
    const at = (i, j) => ({{ clientX: box.left + view.left + (i + 0.5) * view.cell,
                             clientY: box.top + (chart.courses - 1 - j + 0.5) * view.cell, bubbles: true, pointerId: 1, button: 0 }});
    canvas.dispatchEvent(new PointerEvent("pointerdown", at({}, {})));
    canvas.dispatchEvent(new PointerEvent("pointermove", at({}, {})));
    canvas.dispatchEvent(new PointerEvent("pointerup", at({}, {})));)",
                     wale, course, wale2, course2, wale2, course2);
}

// The preview as a PNG in the output folder, and the share of its pixels that show yarn.
double screenshot(PageProgram& program, const std::string& name) {
  const auto shot = program.eval(R"(
    const preview = window.__tessalunePage.runs.preview;
    preview.render();
    const gl = preview.renderer.getContext();
    const w = gl.drawingBufferWidth, h = gl.drawingBufferHeight;
    const px = new Uint8Array(4 * w * h);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
    const bg = [px[0], px[1], px[2]];
    let yarn = 0;
    for (let i = 0; i < px.length; i += 4)
      if (Math.abs(px[i] - bg[0]) + Math.abs(px[i + 1] - bg[1]) + Math.abs(px[i + 2] - bg[2]) > 60) ++yarn;
    return { share: yarn / (w * h), png: preview.renderer.domElement.toDataURL("image/png") };)");
  page_test::keep_data_url(shot["png"].get<std::string>(), name);
  return shot["share"].get<double>();
}

TEST(PageKnitting, PaintedPurlsSettleSimulateAndShowFrontAndBack) {
  ProgramHome home;
  PageProgram program(home, "page-knitting");
  page_test::set_swatch_size(program, 12, 10);
  // Purl is the stitch a new page paints with; a block of purls, then course 8 filled from its
  // number.
  program.eval(drag_on_chart(4, 3, 7, 3));
  program.eval(drag_on_chart(4, 4, 7, 4));
  program.eval(R"(
    const view = window.__tessalunePage.editor.chartView, canvas = document.getElementById("chart");
    const box = canvas.getBoundingClientRect(), chart = view.chart;
    const y = box.top + (chart.courses - 1 - 7 + 0.5) * view.cell;
    const x = box.left + view.left + chart.wales * view.cell + 6;  // row 8's number, at the right
    for (const type of ["pointerdown", "pointerup"])
      canvas.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, bubbles: true, pointerId: 1, button: 0 }));)");
  const auto purls = program.eval(R"(
    const c = window.__tessalunePage.editor.chart;
    return c.cells.flatMap((s, k) => (s === 1 ? [[k % c.wales, Math.floor(k / c.wales)]] : []));)");
  nlohmann::json expected = nlohmann::json::array();
  for (int i = 4; i <= 7; ++i) expected.push_back({i, 3});
  for (int i = 4; i <= 7; ++i) expected.push_back({i, 4});
  for (int i = 0; i < 12; ++i) expected.push_back({i, 7});
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    return a[1] < b[1] || (a[1] == b[1] && a[0] < b[0]);
  });
  EXPECT_EQ(purls, expected);

  // Ctrl+Z takes back the filled row (one edit), Ctrl+Shift+Z brings it again; a drag is one edit.
  const std::string count_purls =
      "return window.__tessalunePage.editor.chart.cells.filter((s) => s === 1).length";
  const auto key = [&](bool shift) {
    program.eval(fmt::format(R"(document.body.dispatchEvent(new KeyboardEvent("keydown",
      {{ key: "{}", ctrlKey: true, shiftKey: {}, bubbles: true, cancelable: true }}));)",
                             shift ? "Z" : "z", shift));
  };
  key(false);
  EXPECT_EQ(program.eval(count_purls), 8);
  key(false);
  EXPECT_EQ(program.eval(count_purls), 4) << "the second drag was not one edit";
  key(true);
  key(true);
  EXPECT_EQ(program.eval(count_purls), 20);
  EXPECT_EQ(program.eval("return document.getElementById('redo').disabled"), true);

  ASSERT_NO_FATAL_FAILURE(page_test::settle_swatch(program));
  page_test::start_run(program, "simulate");
  program.wait_until(
      "const sim = window.__tessalunePage.runs.sim; return document.body.dataset.sim === 'failed' "
      "|| "
      "(sim?.steps ?? 0) >= 120");
  ASSERT_NE(program.eval("return document.body.dataset.sim"), "failed")
      << program.eval("return document.getElementById('sim-status').textContent");
  program.eval("window.__tessalunePage.runs.stopSimulation()");

  program.eval("document.getElementById('view-front').click()");
  // (The edit that drops these results comes after the screenshots.)
  EXPECT_GT(screenshot(program, "knit-front.png"), 0.05) << "the front shows little yarn";
  program.eval("document.getElementById('view-back').click()");
  EXPECT_GT(screenshot(program, "knit-back.png"), 0.05) << "the back shows little yarn";

  // An edit makes the old results wrong: the yarns leave the preview, Simulate waits for a settle.
  program.eval(drag_on_chart(0, 0, 0, 0));
  EXPECT_EQ(program.eval("return document.getElementById('simulate').disabled"), true);
  EXPECT_EQ(program.eval("return window.__tessalunePage.runs.preview.shows"), false);
  EXPECT_EQ(program.eval("return document.getElementById('sim-progress').textContent"), "");
}

}  // namespace
