// The results kept by the design's shape: a design in other colours finds its result, one that
// differs in a stitch or a swatch field does not, and only the last few designs are kept.
import test from "node:test";
import assert from "node:assert/strict";

import {
  KEPT_SHAPES,
  KeptResults,
  sameShape,
  shapeKey,
} from "../staged/tessalune/lib/kept_results.js";
import {
  paintCell,
  presetChart,
  resizeChart,
  setCourseColour,
  setPaletteColour,
} from "../staged/tessalune/lib/chart.js";
import { SWATCH_DEFAULTS, swatchWithField } from "../staged/tessalune/lib/swatch.js";

const swatch = { ...SWATCH_DEFAULTS, wales: 4, courses: 3 };
const chart = presetChart("rib-1x1", 4, 3);

test("kept results: the shape is the swatch and the stitches, never the colours", () => {
  const cases = [
    // [what changed, the design after the change, same shape]
    ["a course's colour", { swatch, chart: setCourseColour(chart, 1, 2) }, true],
    ["a palette colour", { swatch, chart: setPaletteColour(chart, 0, "#102030") }, true],
    [
      "a copy of the swatch, its fields in another order",
      { swatch: { ...SWATCH_DEFAULTS, ...swatch, courses: 3, wales: 4 }, chart },
      true,
    ],
    ["one stitch", { swatch, chart: paintCell(chart, 0, 0, 1) }, false],
    [
      "the stitches moved between rows of another width",
      { swatch: { ...swatch, wales: 3, courses: 4 }, chart: { ...chart, wales: 3, courses: 4 } },
      false,
    ],
    ["the width", { swatch: { ...swatch, wales: 5 }, chart: resizeChart(chart, 5, 3) }, false],
    ["the yarn weight", { swatch: swatchWithField(swatch, "tex", "300"), chart }, false],
    ["the row height", { swatch: swatchWithField(swatch, "courseHeight", "4"), chart }, false],
    ["the fullness", { swatch: swatchWithField(swatch, "fullness", "1.5"), chart }, false],
  ];
  for (const [what, design, same] of cases) {
    assert.equal(sameShape({ swatch, chart }, design), same, what);
    assert.equal(shapeKey(swatch, chart) === shapeKey(design.swatch, design.chart), same, what);
  }
});

test("kept results: found by shape, replaced by a later result of that shape, the oldest used goes past the bound", () => {
  const kept = new KeptResults();
  const designs = Array.from({ length: KEPT_SHAPES + 2 }, (_, k) =>
    paintCell(chart, k % 4, Math.floor(k / 4), 1 - chart.cells[k]),
  );
  designs.forEach((design, k) => kept.put(swatch, design, { run: k }));
  assert.equal(kept.size, KEPT_SHAPES);
  assert.equal(kept.get(swatch, designs[0]), null, "the first put went");
  assert.equal(kept.get(swatch, designs[1]), null);
  assert.deepEqual(kept.get(swatch, setCourseColour(designs[2], 0, 1)), { run: 2 });
  // Found last, the third is now the newest: the next put takes the fourth's place.
  kept.put(swatch, chart, { run: "plain" });
  assert.equal(kept.get(swatch, designs[3]), null);
  assert.deepEqual(kept.get(swatch, designs[2]), { run: 2 });
  kept.put(swatch, designs[2], { run: "again" });
  assert.deepEqual(kept.get(swatch, designs[2]), { run: "again" });
  assert.equal(kept.size, KEPT_SHAPES);
  // A bound of one keeps only the last.
  const one = new KeptResults(1);
  one.put(swatch, designs[0], 0);
  one.put(swatch, designs[1], 1);
  assert.deepEqual(
    [one.size, one.get(swatch, designs[0]), one.get(swatch, designs[1])],
    [1, null, 1],
  );
});
