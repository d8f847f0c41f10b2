// The chart and the stitch net built from it: presets, edits, stored charts, and the net's
// elements and loop sides by stitch kind.
import test from "node:test";
import assert from "node:assert/strict";

import {
  KNIT,
  PURL,
  PRESETS,
  presetChart,
  resizeChart,
  paintCell,
  fillCourse,
  fillWale,
  setCourseColour,
  checkedChart,
  stitchAt,
} from "../staged/tessalune/lib/chart.js";
import {
  stitchNet,
  ribWale,
  loopNode,
  baseNode,
  settledSize,
  settledMap,
} from "../staged/tessalune/lib/stitch_net.js";
import { edgeCurl } from "./support/edge_curl.mjs";
import { SWATCH_DEFAULTS } from "../staged/tessalune/lib/swatch.js";
import { readProject } from "../staged/tessalune/lib/files.js";

// Rows drawn as a knitter reads a chart: top row first, "." a purl, "-" a knit.
const rows = (chart) =>
  Array.from({ length: chart.courses }, (_, r) => {
    const j = chart.courses - 1 - r;
    return Array.from({ length: chart.wales }, (_, i) =>
      stitchAt(chart, i, j) === PURL ? "." : "-",
    ).join("");
  });

test("chart: presets as a knitter charts them", () => {
  const cases = {
    stockinette: ["----", "----", "----", "----"],
    "reverse-stockinette": ["....", "....", "....", "...."],
    garter: ["....", "----", "....", "----"],
    "rib-1x1": ["-.-.", "-.-.", "-.-.", "-.-."],
    "rib-2x2": ["--..", "--..", "--..", "--.."],
    seed: [".-.-", "-.-.", ".-.-", "-.-."],
    moss: [".-.-", ".-.-", "-.-.", "-.-."],
  };
  assert.deepEqual(Object.keys(cases).sort(), Object.keys(PRESETS).sort());
  for (const [name, expected] of Object.entries(cases))
    assert.deepEqual(rows(presetChart(name, 4, 4)), expected, name);
});

test("chart: painting, filling and resizing keep what they don't touch", () => {
  let chart = presetChart("stockinette", 4, 3);
  chart = paintCell(chart, 0, 0, PURL);
  chart = fillCourse(chart, 2, PURL);
  chart = fillWale(chart, 3, PURL);
  assert.deepEqual(rows(chart), ["....", "---.", ".--."]);
  chart = setCourseColour(chart, 1, 2);
  const bigger = resizeChart(chart, 5, 4);
  assert.deepEqual(rows(bigger), ["-----", "....-", "---.-", ".--.-"]);
  assert.deepEqual(bigger.colours, [0, 2, 0, 0]);
  assert.deepEqual(rows(resizeChart(bigger, 2, 2)), ["--", ".-"]);
  assert.deepEqual(
    rows(presetChart("stockinette", 2, 2)),
    ["--", "--"],
    "edits never change the chart they start from",
  );
});

test("chart: stored charts are checked; a project without one opens as stockinette", () => {
  const chart = presetChart("rib-2x2", 4, 3);
  assert.deepEqual(checkedChart(JSON.parse(JSON.stringify(chart)), 4, 3), chart);
  const bad = [
    [{ ...chart, wales: 5 }, /5 × 3 stitches where the swatch is 4 × 3/],
    [{ ...chart, cells: chart.cells.slice(1) }, /12 cells/],
    [{ ...chart, cells: chart.cells.map(() => 2) }, /12 cells/],
    [{ ...chart, palette: ["red"] }, /#rrggbb/],
    [{ ...chart, palette: [] }, /palette/],
    [{ ...chart, colours: [0, 0, 9] }, /one palette colour per course/],
    ["rib", /not an object/],
  ];
  for (const [input, message] of bad) assert.throws(() => checkedChart(input, 4, 3), message);
  const old = {
    format: "tessalune-swatch",
    version: 1,
    name: "",
    swatch: { ...SWATCH_DEFAULTS, wales: 3, courses: 2 },
  };
  assert.deepEqual(rows(readProject(JSON.stringify(old)).chart), ["---", "---"]);
});

const swatch = { ...SWATCH_DEFAULTS, wales: 6, courses: 4 };

test("net: element counts by kind follow the stitches", () => {
  // [pattern, base springs]: bases are joined between stitches of one kind and across rib's
  // folds away from the edge runs.
  const cases = [
    ["stockinette", 5 * 4 + 6 * 3],
    ["garter", 5 * 4], // no two courses alike
    ["rib-1x1", 3 * 4 + 6 * 3], // no two wales alike; 3 inner folds per course
    ["rib-2x2", 3 * 4 + 6 * 3], // 3 like pairs per course; both folds beside an edge run
    ["seed", 0],
  ];
  for (const [name, baseSprings] of cases) {
    const net = stitchNet(presetChart(name, 6, 4), swatch);
    const N = net.positions.length / 3,
      S = net.springs.length / 2,
      Q = net.quads.length / 4;
    const T = net.struts.length / 3,
      K = net.stacks.length / 5;
    assert.deepEqual(
      { N, S, Q, T, K },
      { N: 48, S: 5 * 4 + 6 * 3 + baseSprings, Q: 5 * 3, T: 4 * 4 + 6 * 2, K: 24 },
      name,
    );
    assert.equal(net.clothQuads, Q);
  }
});

test("net: rib wales are those of 1×1 and 2×2 rib, not of wider ribs or moss", () => {
  const every = (chart) =>
    Array.from({ length: chart.courses }, (_, j) =>
      Array.from({ length: chart.wales }, (_, i) => (ribWale(chart, i, j) ? "r" : "-")).join(""),
    );
  const threeByThree = [3, 4, 5].reduce(
    (chart, i) => fillWale(chart, i, PURL),
    presetChart("stockinette", 9, 5),
  );
  const cases = [
    [presetChart("rib-1x1", 6, 5), "rrrrrr"],
    [presetChart("rib-2x2", 7, 5), "rrrrrrr"],
    [threeByThree, "---------"],
    [presetChart("moss", 6, 5), "------"],
    [presetChart("seed", 6, 5), "------"],
    [presetChart("stockinette", 6, 5), "------"],
  ];
  for (const [chart, course] of cases)
    assert.deepEqual(every(chart), Array(chart.courses).fill(course), rows(chart)[0]);
});

test("net: rib's inner folds draw its knit wales together, the edge runs' folds are left free", () => {
  const chart = presetChart("rib-2x2", 12, 4),
    net = stitchNet(chart, swatch);
  const pitch = swatch.needlePitch * 0.001;
  const baseRest = (a, b) => {
    for (let k = 0; k < net.springs.length; k += 2)
      if (net.springs[k] === a && net.springs[k + 1] === b) return net.springRests[k / 2];
    return null;
  };
  const across = (i) => baseRest(baseNode(chart, i, 1), baseNode(chart, i + 1, 1));
  assert.equal(across(0), pitch, "a knit pair keeps its width");
  assert.equal(across(1), null, "the fold beside the edge run");
  for (const i of [3, 5, 7]) assert.ok(across(i) < 0.5 * pitch, `the inner fold after wale ${i}`);
  assert.equal(across(9), null, "the fold beside the other edge run");
});

test("net: courses that turn their loops to the other face from the courses beside them lie wider", () => {
  const pitch = swatch.needlePitch * 0.001;
  // Per course from the bottom: "w" where the bases across it are joined wider than the needles.
  const wider = (chart) => {
    const net = stitchNet(chart, swatch);
    return Array.from({ length: chart.courses }, (_, j) => {
      for (let k = 0; k < net.springs.length; k += 2)
        if (
          net.springs[k] === baseNode(chart, 0, j) &&
          net.springs[k + 1] === baseNode(chart, 1, j)
        )
          return net.springRests[k / 2] > pitch * 1.01 ? "w" : "-";
      return "-";
    }).join("");
  };
  const cases = [
    [presetChart("garter", 6, 5), "wwwww"],
    [presetChart("stockinette", 6, 5), "-----"],
    [fillCourse(presetChart("stockinette", 6, 5), 2, PURL), "--w--"],
    [fillCourse(presetChart("stockinette", 6, 5), 4, PURL), "----w"],
    [presetChart("seed", 6, 5), "-----"],
    [presetChart("moss", 6, 5), "-----"],
    [presetChart("rib-1x1", 6, 5), "-----"],
  ];
  for (const [chart, expected] of cases)
    assert.equal(wider(chart), expected, rows(chart).join("/"));
});

test("net: each loop stands on its own side; struts bend only where the kinds alternate", () => {
  for (const name of Object.keys(PRESETS)) {
    const chart = presetChart(name, 6, 4),
      net = stitchNet(chart, swatch);
    for (let k = 0; k < net.stacks.length / 5; ++k) {
      const [loop, base] = net.stacks.slice(5 * k, 5 * k + 2);
      const i = (loop - 24) % 6,
        j = Math.floor((loop - 24) / 6);
      assert.equal(loop, loopNode(chart, i, j));
      assert.equal(base, baseNode(chart, i, j));
      const kind = stitchAt(chart, i, j);
      assert.ok(
        kind === KNIT ? net.stackOffsets[k] > 0 : net.stackOffsets[k] < 0,
        `${name} stitch ${i},${j}`,
      );
      assert.ok(
        Math.sign(net.positions[3 * loop + 2]) === Math.sign(net.stackOffsets[k]),
        "loops start on their side",
      );
    }
    const plain = name.includes("stockinette");
    assert.equal(
      net.restBends.every((b) => b === 0),
      plain,
      name,
    );
  }
});

test("net: sizes and curl read off a settled net", () => {
  // A hand-made settled net of 3 x 3 stitches: flat middle, right edge turned back by 30 degrees.
  const chart = presetChart("stockinette", 3, 3),
    p = 0.004,
    c = 0.003;
  const nodes = new Float32Array(4 * 18);
  for (let j = 0; j < 3; ++j)
    for (let i = 0; i < 3; ++i) {
      const n = 4 * baseNode(chart, i, j);
      const back = i === 2 ? [p * Math.cos(Math.PI / 6), -p * Math.sin(Math.PI / 6)] : [p, 0];
      nodes.set([i === 2 ? p + back[0] : i * p, j * c, i === 2 ? back[1] : 0, 1], n);
    }
  const size = settledSize(chart, nodes);
  assert.ok(Math.abs(size.width - 3 * p) < 1e-6 && Math.abs(size.height - 3 * c) < 1e-6);
  assert.ok(size.spanWidth < size.width);
  const curl = edgeCurl(chart, nodes);
  assert.ok(
    Math.abs(curl.sides - 15) < 1e-3,
    `one side of two turned 30 degrees back: ${curl.sides}`,
  );
  assert.ok(Math.abs(curl.ends) < 1e-6);
  assert.deepEqual(
    settledMap(chart, nodes)(1, 1, 0).map((v) => Math.round(v * 1e6)),
    [4000, 3000, 0],
  );
});
