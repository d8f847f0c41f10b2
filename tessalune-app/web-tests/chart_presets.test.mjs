// The Pattern box names the preset the chart is, or none: a chart is recognised by its stitches
// alone, whatever its colours, and one painted cell makes it a chart of its own.
import test from "node:test";
import assert from "node:assert/strict";

import {
  PRESETS,
  paintCell,
  presetChart,
  presetOf,
  setCourseColour,
  stitchAt,
  KNIT,
  PURL,
} from "../staged/tessalune/lib/chart.js";

test("chart presets: every preset's chart is recognised as that preset", () => {
  for (const [wales, courses] of [
    [4, 4],
    [7, 5],
    [24, 30],
  ])
    for (const name of Object.keys(PRESETS))
      assert.equal(
        presetOf(presetChart(name, wales, courses)),
        name,
        `${name} ${wales}×${courses}`,
      );
});

test("chart presets: colours play no part; one changed stitch makes a chart of its own", () => {
  const rib = presetChart("rib-2x2", 8, 6);
  assert.equal(presetOf(setCourseColour(rib, 2, 1)), "rib-2x2");
  for (const [wale, course] of [
    [0, 0],
    [7, 5],
    [3, 2],
  ]) {
    const other = stitchAt(rib, wale, course) === KNIT ? PURL : KNIT;
    assert.equal(presetOf(paintCell(rib, wale, course, other)), null, `${wale}, ${course}`);
  }
});

test("chart presets: a chart that several presets fill is named by the first", () => {
  // One stitch wide, garter and stockinette differ by row; a single knit fits most presets.
  assert.equal(presetOf(presetChart("garter", 1, 4)), "garter");
  assert.equal(presetOf(presetChart("stockinette", 1, 1)), "stockinette");
  assert.equal(presetOf(presetChart("reverse-stockinette", 1, 1)), "reverse-stockinette");
});
