// A designer's first swatches in the real program: the default stockinette settled, its front and
// back kept as screenshots (page-test-output/knit-front.png, knit-back.png) for a reader to judge;
// and purls painted on the chart with the mouse, a course filled, the swatch settled and
// simulated, its front and back kept too (knit-painted-front.png, knit-painted-back.png).

#include <algorithm>
#include <memory>
#include <string>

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

// What a screenshot of the preview shows: the share of its pixels that show yarn, and within
// the middle of the fabric (the middle three fifths of the yarn's extent either way) the share
// where the backdrop shows through.
struct Shot {
  double yarn = 0;
  double open = 0;
};

// The preview as a PNG in the output folder, read against the same view drawn without its yarn.
Shot screenshot(PageProgram& program, const std::string& name) {
  const auto shot = program.eval(R"(
    const preview = window.__tessalunePage.runs.preview;
    const gl = preview.renderer.getContext();
    const read = () => {
      preview.render();
      const px = new Uint8Array(4 * gl.drawingBufferWidth * gl.drawingBufferHeight);
      gl.readPixels(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight, gl.RGBA, gl.UNSIGNED_BYTE, px);
      return px;
    };
    const yarns = [preview.loops, preview.yarns].filter((s) => s?.object.visible).map((s) => s.object);
    for (const o of yarns) o.visible = false;
    const backdrop = read();
    for (const o of yarns) o.visible = true;
    const px = read();
    const png = preview.renderer.domElement.toDataURL("image/png");
    const w = gl.drawingBufferWidth, h = gl.drawingBufferHeight;
    const isYarn = (i) => Math.abs(px[i] - backdrop[i]) + Math.abs(px[i + 1] - backdrop[i + 1]) + Math.abs(px[i + 2] - backdrop[i + 2]) > 24;
    let yarn = 0, x0 = w, x1 = -1, y0 = h, y1 = -1;
    for (let y = 0; y < h; ++y)
      for (let x = 0; x < w; ++x)
        if (isYarn(4 * (y * w + x))) {
          ++yarn;
          x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
        }
    let open = 0, middle = 0;
    for (let y = Math.round(y0 + 0.2 * (y1 - y0)); y <= y0 + 0.8 * (y1 - y0); ++y)
      for (let x = Math.round(x0 + 0.2 * (x1 - x0)); x <= x0 + 0.8 * (x1 - x0); ++x, ++middle)
        if (!isYarn(4 * (y * w + x))) ++open;
    return { yarn: yarn / (w * h), open: middle ? open / middle : 1, png };)");
  page_test::keep_data_url(shot["png"].get<std::string>(), name);
  return {shot["yarn"].get<double>(), shot["open"].get<double>()};
}

// The default stockinette, settled: the yarn drawn as thick as a knitter sees it closes the
// fabric, with next to nothing of the backdrop showing between the stitches.
TEST(PageKnitting, DefaultStockinetteSettledReadsAsClosedFabricFrontAndBack) {
  ProgramHome home;
  PageProgram program(home, "page-knitting-default");
  ASSERT_NO_FATAL_FAILURE(page_test::settle_swatch(program));
  for (const std::string side : {"front", "back"}) {
    program.eval(fmt::format("document.getElementById('view-{}').click()", side));
    const Shot shot = screenshot(program, fmt::format("knit-{}.png", side));
    EXPECT_GT(shot.yarn, 0.05) << side << ": the preview shows little yarn";
    EXPECT_LT(shot.open, 0.03) << side << ": the fabric is open";
    RecordProperty(side + "_open", std::to_string(shot.open));
  }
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
  EXPECT_GT(screenshot(program, "knit-painted-front.png").yarn, 0.05)
      << "the front shows little yarn";
  program.eval("document.getElementById('view-back').click()");
  EXPECT_GT(screenshot(program, "knit-painted-back.png").yarn, 0.05)
      << "the back shows little yarn";

  // An edit makes the old results wrong: the yarns leave the preview, Simulate waits for a settle.
  program.eval(drag_on_chart(0, 0, 0, 0));
  EXPECT_EQ(program.eval("return document.getElementById('simulate').disabled"), true);
  EXPECT_EQ(program.eval("return window.__tessalunePage.runs.preview.shows"), false);
  EXPECT_EQ(program.eval("return document.getElementById('sim-progress').textContent"), "");
}

}  // namespace
