// The swatch's yarn: its radius follows its weight unless the designer sets one, stored projects
// keep the radius they hold, and a yarn too thick for its stitch is warned of exactly where the
// loops built for it start to crowd into each other.
import test from "node:test";
import assert from "node:assert/strict";

import {
  checkedSwatch,
  radiusFromTex,
  settledTerms,
  SWATCH_DEFAULTS,
  swatchField,
  swatchWithField,
  yarnWarning,
} from "../staged/tessalune/lib/swatch.js";
import { projectText, readProject } from "../staged/tessalune/lib/files.js";
import { presetChart, PRESETS } from "../staged/tessalune/lib/chart.js";
import { flatMap } from "./support/flat_map.mjs";
import { chartYarns } from "../staged/tessalune/lib/yarns.js";
import { closestApproach } from "./support/knit_topology.mjs";

test("yarn radius from weight: a compact wool yarn, d ≈ 0.04 · √tex mm", () => {
  // [tex, radius mm]: lace, sport, worsted for 22 stitches per 10 cm, bulky.
  for (const [tex, radius] of [
    [30, 0.11],
    [200, 0.28],
    [500, 0.45],
    [1000, 0.63],
  ])
    assert.equal(radiusFromTex(tex), radius, `${tex} tex`);
  assert.deepEqual(
    [SWATCH_DEFAULTS.tex, SWATCH_DEFAULTS.yarnRadius, SWATCH_DEFAULTS.radiusSet],
    [500, 0.45, false],
  );
  assert.equal(yarnWarning(checkedSwatch(SWATCH_DEFAULTS)), "", "the default yarn fits its gauge");
});

test("yarn radius: follows the weight until set; an old project keeps the radius it holds", () => {
  const cases = [
    // [what the form or file holds, radius, set]
    [{ tex: 200, yarnRadius: "", radiusSet: true }, 0.28, false], // the field emptied
    [{ tex: 200, yarnRadius: 0.45, radiusSet: false }, 0.28, false], // a stale radius of a following yarn
    [{ tex: 200, yarnRadius: 0.6, radiusSet: true }, 0.6, true], // typed in
    [{ tex: 30, yarnRadius: 0.45, radiusSet: undefined }, 0.45, true], // a project from before
  ];
  for (const [fields, radius, set] of cases) {
    const swatch = checkedSwatch({ ...SWATCH_DEFAULTS, ...fields });
    assert.deepEqual([swatch.yarnRadius, swatch.radiusSet], [radius, set], JSON.stringify(fields));
  }
  assert.throws(
    () => checkedSwatch({ ...SWATCH_DEFAULTS, yarnRadius: 20, radiusSet: true }),
    /Yarn radius, compact \(mm\) is 20/,
  );
  const old = JSON.parse(
    projectText(
      { ...SWATCH_DEFAULTS, tex: 30, yarnRadius: 0.45, radiusSet: true },
      presetChart("seed", 12, 10),
    ),
  );
  delete old.swatch.radiusSet;
  const opened = readProject(JSON.stringify(old)).swatch;
  assert.deepEqual([opened.tex, opened.yarnRadius, opened.radiusSet], [30, 0.45, true]);
  assert.deepEqual(
    readProject(projectText(SWATCH_DEFAULTS, presetChart("seed", 12, 10))).swatch,
    checkedSwatch(SWATCH_DEFAULTS),
  );
  assert.deepEqual(swatchField(opened, "yarnRadius"), { value: "0.45", derived: false });
});

test("yarn radius field: shows the radius in use; a typed one is used everywhere, an emptied one follows again", () => {
  const start = checkedSwatch(SWATCH_DEFAULTS);
  assert.deepEqual(swatchField(start, "yarnRadius"), { value: "0.45", derived: true });
  // The weight changed: the radius in use changes, and the field with it.
  for (const [tex, shown] of [
    ["200", "0.28"],
    [" 1000 ", "0.63"],
  ]) {
    const heavier = swatchWithField(start, "tex", tex);
    assert.deepEqual(swatchField(heavier, "yarnRadius"), { value: shown, derived: true }, tex);
  }
  // Typed 1.2 (Enter): set and used by the files and the warning.
  const typed = swatchWithField(start, "yarnRadius", "1.2");
  assert.deepEqual([typed.yarnRadius, typed.radiusSet], [1.2, true]);
  assert.deepEqual(swatchField(typed, "yarnRadius"), { value: "1.2", derived: false });
  assert.equal(readProject(projectText(typed, presetChart("seed", 12, 10))).swatch.yarnRadius, 1.2);
  assert.match(
    yarnWarning(typed),
    /a yarn 2\.4 mm thick needs a stitch width of at least 10\.5 mm/,
  );
  // A set radius stays through a change of weight; emptied, it follows the weight again.
  assert.equal(swatchWithField(typed, "tex", "200").yarnRadius, 1.2);
  const emptied = swatchWithField(swatchWithField(typed, "tex", "200"), "yarnRadius", " ");
  assert.deepEqual([emptied.yarnRadius, emptied.radiusSet], [0.28, false]);
  // A typed value out of range is refused by the field's label, the swatch unchanged.
  assert.throws(
    () => swatchWithField(start, "yarnRadius", "12"),
    /^Error: Yarn radius, compact \(mm\) is 12;/,
  );
  assert.throws(() => swatchWithField(start, "wales", "30.5"), /Stitches \(wales\) is 30\.5/);
  assert.equal(swatchWithField(start, "wales", "30").wales, 30);
});

test("too-thick warning: in what to change, and none for a yarn that forms loops", () => {
  const warned = (fields) => yarnWarning(checkedSwatch({ ...SWATCH_DEFAULTS, ...fields }));
  const thick = warned({ needlePitch: 3, yarnRadius: 1, radiusSet: true });
  for (const part of [
    /too thick/,
    /2 mm thick/,
    /stitch width of at least 8\.7 mm/,
    /row height of at least 5\.9 mm/,
    /a radius of at most 0\.34 mm/,
  ])
    assert.match(thick, part);
  assert.match(
    warned({ courseHeight: 2.5 }),
    /row height of at least 2\.7 mm.*a yarn weight of at most \d+ tex/,
  );
  assert.doesNotMatch(warned({ courseHeight: 2.5 }), /stitch width/);
  for (const fields of [
    {},
    { tex: 30 },
    { needlePitch: 6, courseHeight: 4.5, yarnRadius: 0.6, radiusSet: true },
  ])
    assert.equal(warned(fields), "", JSON.stringify(fields));
});

// The loops the page builds for a flat swatch: the closest two pieces of yarn, in diameters.
function spacing(name, swatch) {
  const mm = 0.001,
    r = swatch.yarnRadius * mm;
  const y = chartYarns(
    presetChart(name, 8, 6),
    flatMap(swatch.needlePitch * mm, swatch.courseHeight * mm),
    {
      yarnRadius: r,
      pitch: swatch.needlePitch * mm,
      courseHeight: swatch.courseHeight * mm,
    },
  );
  return closestApproach(y.positions, y.curveLengths, { skipArc: 6 * r }).distance / (2 * r);
}

test("too-thick warning: given where the loops start to crowd, for every pattern", () => {
  // Gauges limited by the stitch width and by the row height. At the thickest yarn without a
  // warning the loops of every pattern keep a diameter apart; a tenth thicker, those of some
  // pattern run into each other.
  for (const [needlePitch, courseHeight] of [
    [4.5, 3.5],
    [4.5, 4.5],
    [6, 3],
  ]) {
    const thickest = (() => {
      let r = 0.05;
      while (!yarnWarning({ needlePitch, courseHeight, yarnRadius: r + 0.005, radiusSet: true }))
        r += 0.005;
      return r;
    })();
    const over = [];
    for (const name of Object.keys(PRESETS)) {
      const at = spacing(name, { needlePitch, courseHeight, yarnRadius: thickest });
      assert.ok(
        at >= 0.95,
        `${name} at ${needlePitch} x ${courseHeight} mm: yarn ${2 * thickest} mm thick comes ${at.toFixed(3)} diameters close`,
      );
      over.push(spacing(name, { needlePitch, courseHeight, yarnRadius: 1.1 * thickest }));
    }
    assert.ok(
      Math.min(...over) < 0.95,
      `${needlePitch} x ${courseHeight} mm: 10 % thicker every pattern still keeps ${Math.min(...over).toFixed(3)} apart`,
    );
  }
});

test("settled terms: size and relaxed gauge of the fabric as it lies", () => {
  const swatch = { ...SWATCH_DEFAULTS, wales: 20, courses: 30 };
  assert.deepEqual(settledTerms(swatch, { width: 0.072, height: 0.08 }), {
    stitchesPer10cm: 27.8,
    rowsPer10cm: 37.5,
    widthCm: 7.2,
    heightCm: 8,
  });
});
