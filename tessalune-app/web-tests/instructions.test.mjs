// Written instructions as a hand knitter follows them: a knitter who reads only the text (the
// cast-on, each row, each "Rep rows", each join or change of colour) knits the chart back; and
// the heading's gauge, the bind-off and the advice on carried yarns are what knitters expect.
import test from "node:test";
import assert from "node:assert/strict";

import {
  PRESETS,
  KNIT,
  PURL,
  presetChart,
  paintCell,
  setCourseColour,
} from "../staged/tessalune/lib/chart.js";
import { settledFigures, writtenInstructions } from "../staged/tessalune/lib/instructions.js";
import { SWATCH_DEFAULTS } from "../staged/tessalune/lib/swatch.js";

const swatchOf = (chart) => ({ ...SWATCH_DEFAULTS, wales: chart.wales, courses: chart.courses });
const write = (chart, settled) => writtenInstructions(chart, swatchOf(chart), settled);
const body = (text) => text.split("\n\n")[1].trim().split("\n");

// ---- The knitter ---------------------------------------------------------------------------

// "k2, p1" → ["k", "k", "p"]
function stitchesOf(units) {
  return units.split(", ").flatMap((unit) => {
    const m = /^([kp])(\d+)$/.exec(unit);
    assert.ok(m, `a stitch group: ${unit}`);
    return new Array(Number(m[2])).fill(m[1]);
  });
}

// A row's stitches in working order, as a knitter expands its text over `wales` stitches.
function workRow(text, wales) {
  let m = /^([kp]) to end\.$/.exec(text);
  if (m) return new Array(wales).fill(m[1]);
  m = /^\*(.+); rep from \* to (end|last st|last (\d+) sts), (.+)\.$/.exec(text);
  const n = /^\*(.+); rep from \* to end\.$/.exec(text);
  if (m || n) {
    const unit = stitchesOf((m ?? n)[1]),
      tail = m ? stitchesOf(m[4]) : [];
    assert.equal(tail.length, m ? (m[3] ? Number(m[3]) : 1) : 0, text);
    assert.equal((wales - tail.length) % unit.length, 0, text);
    const row = [];
    while (row.length < wales - tail.length) row.push(...unit);
    return [...row, ...tail];
  }
  m = /^(.+)\.$/.exec(text);
  return stitchesOf(m[1]);
}

// The palette letters of the heading: { A: "#rrggbb", … }.
function lettersOf(heading) {
  const colours = /^Colours: (.+)\.$/m.exec(heading);
  if (!colours) return { A: /^Yarn: .*, in .+ \((#[0-9a-f]{6})\)\.$/m.exec(heading)[1] };
  return Object.fromEntries(
    colours[1].split(/, (?=[A-Z] )/).map((c) => {
      const m = /^([A-Z]) .+ \((#[0-9a-f]{6})\)$/.exec(c);
      assert.ok(m, c);
      return [m[1], m[2]];
    }),
  );
}

const TIMES = { "once more": 1, "twice more": 2 };
const timesOf = (words) => TIMES[words] ?? Number(/^(\d+) more times$/.exec(words)?.[1]);
const rangeOf = (text) => {
  const m = /^rows? (\d+)(?:–(\d+))?$/.exec(text);
  assert.ok(m, text);
  return [Number(m[1]), Number(m[2] ?? m[1])];
};

/** The chart a knitter knits from the instructions: front cells and each row's colour. */
function knitFrom(text) {
  const [heading, rest] = text.split("\n\n");
  const letters = lettersOf(heading);
  const lines = rest.trim().split("\n");
  const cast = /^Cast on (\d+) stitch(?:es)?(?: with colour ([A-Z]) \(.+\))?\.$/.exec(lines[0]);
  assert.ok(cast, lines[0]);
  const wales = Number(cast[1]);
  let colour = cast[2] ?? "A";
  const done = []; // per row: { change, side, worked }
  const cells = [],
    colours = [];
  let change = null;
  const knitRow = (row) => {
    const number = done.length + 1;
    assert.equal(row.side, number % 2 ? "RS" : "WS", `row ${number} is worked on its side`);
    if (row.change) colour = row.change;
    const rightSide = row.side === "RS";
    assert.equal(row.worked.length, wales, `row ${number} works every stitch`);
    const front = new Array(wales);
    row.worked.forEach((s, m) => {
      front[rightSide ? wales - 1 - m : m] = (s === "k") === rightSide ? KNIT : PURL;
    });
    cells.push(...front);
    colours.push(letters[colour]);
    done.push(row);
  };
  for (const line of lines.slice(1, -1)) {
    const row = /^Row (\d+) \((RS|WS)\): (.+)$/.exec(line);
    const rep = /^Rep (rows? [\d–]+) (.+) \((rows? [\d–]+)\)\.$/.exec(line);
    const joins = /^(?:Join|Change to) colour ([A-Z]) /.exec(line);
    if (joins) {
      assert.equal(change, null, `one change before a row: ${line}`);
      change = joins[1];
    } else if (row) {
      assert.equal(Number(row[1]), done.length + 1, line);
      knitRow({ change, side: row[2], worked: workRow(row[3], wales) });
      change = null;
    } else if (rep) {
      assert.equal(change, null, `a repeat takes its own colour changes: ${line}`);
      const [from, to] = rangeOf(rep[1]),
        times = timesOf(rep[2]),
        [first, last] = rangeOf(rep[3]);
      assert.ok(to <= done.length && times >= 1, line);
      assert.deepEqual([first, last], [done.length + 1, done.length + times * (to - from + 1)]);
      for (let t = 0; t < times; ++t)
        // A change of colour written before the block's first row is not the block's.
        for (let r = from; r <= to; ++r)
          knitRow({ ...done[r - 1], change: r === from ? null : done[r - 1].change });
    } else assert.fail(`a line the knitter can't follow: ${line}`);
  }
  assert.equal(change, null, "no change of colour after the last row");
  assert.match(lines.at(-1), /^Bind off (in pattern|all stitches (knitwise|purlwise))\.$/);
  return { wales, courses: done.length, cells, colours };
}

const knitted = (chart) => ({
  wales: chart.wales,
  courses: chart.courses,
  cells: chart.cells,
  colours: chart.colours.map((c) => chart.palette[c]),
});

// A small deterministic generator, so that the same charts come every run.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const withColours = (chart, colours) =>
  colours.reduce((c, colour, j) => setCourseColour(c, j, colour), chart);

// Basketweave: blocks of 4 knit and 4 purl that swap every 4 rows.
const basketweave = (wales, courses) => {
  let chart = presetChart("stockinette", wales, courses);
  for (let j = 0; j < courses; ++j)
    for (let i = 0; i < wales; ++i)
      if ((Math.floor(i / 4) + Math.floor(j / 4)) % 2) chart = paintCell(chart, i, j, PURL);
  return chart;
};

// Stripes of the given heights in turn, in palette colours 0, 1, 2, … cycling over `count`.
const stripes = (chart, heights, count) => {
  const colours = [];
  for (let k = 0; colours.length < chart.courses; ++k)
    colours.push(...new Array(heights[k % heights.length]).fill(k % count));
  return withColours(chart, colours.slice(0, chart.courses));
};

function everyChart() {
  const charts = [];
  for (const name of Object.keys(PRESETS))
    for (const [w, c] of [
      [24, 12],
      [7, 5],
      [2, 2],
      [10, 31],
    ])
      charts.push([`${name} ${w}×${c}`, presetChart(name, w, c)]);
  charts.push(["basketweave 16×16", basketweave(16, 16)]);
  charts.push(["basketweave 12×21", basketweave(12, 21)]);
  charts.push(["2-row stripes", stripes(presetChart("stockinette", 6, 24), [2], 2)]);
  charts.push([
    "3 colours, mixed heights",
    stripes(presetChart("rib-1x1", 9, 40), [2, 4, 1, 6, 14], 3),
  ]);
  charts.push(["one-row stripes in 4", stripes(presetChart("garter", 5, 13), [1], 4)]);
  charts.push(["long stripe in moss", stripes(presetChart("moss", 8, 30), [2, 14, 2], 2)]);
  const next = random(38);
  for (let k = 0; k < 40; ++k) {
    const wales = 2 + Math.floor(next() * 10),
      courses = 2 + Math.floor(next() * 30);
    let chart = presetChart(Object.keys(PRESETS)[k % 7], wales, courses);
    // A few painted cells and a few colour runs, so that repeats are broken and found.
    for (let n = Math.floor(next() * 4); n > 0; --n)
      chart = paintCell(
        chart,
        Math.floor(next() * wales),
        Math.floor(next() * courses),
        next() < 0.5 ? KNIT : PURL,
      );
    const colours = [];
    while (colours.length < courses)
      colours.push(...new Array(1 + Math.floor(next() * 6)).fill(Math.floor(next() * 3)));
    charts.push([`random ${k}`, withColours(chart, colours.slice(0, courses))]);
  }
  return charts;
}

test("written instructions: a knitter following them row by row knits the chart", () => {
  for (const [name, chart] of everyChart())
    assert.deepEqual(knitFrom(write(chart)), knitted(chart), name);
});

test("written instructions: blocks of rows that come again are written once", () => {
  assert.deepEqual(body(write(basketweave(16, 16))), [
    "Cast on 16 stitches.",
    "Row 1 (RS): *p4, k4; rep from * to end.",
    "Row 2 (WS): *p4, k4; rep from * to end.",
    "Rep rows 1–2 once more (rows 3–4).",
    "Row 5 (RS): *k4, p4; rep from * to end.",
    "Row 6 (WS): *k4, p4; rep from * to end.",
    "Rep rows 5–6 once more (rows 7–8).",
    "Rep rows 1–8 once more (rows 9–16).",
    "Bind off in pattern.",
  ]);
  // A part of the block at the top.
  assert.deepEqual(body(write(basketweave(8, 21))).slice(7, -1), [
    "Rep rows 1–8 once more (rows 9–16).",
    "Rep rows 1–5 once more (rows 17–21).",
  ]);
  const cases = [
    ["stockinette", 10, ["Rep rows 1–2 4 more times (rows 3–10)."]],
    ["garter", 12, ["Rep rows 1–2 5 more times (rows 3–12)."]],
    ["moss", 12, ["Rep rows 1–4 twice more (rows 5–12)."]],
    ["moss", 7, ["Rep rows 1–3 once more (rows 5–7)."]],
    ["rib-2x2", 2, []],
  ];
  for (const [name, courses, repeats] of cases) {
    const lines = body(write(presetChart(name, 6, courses)));
    assert.deepEqual(
      lines.filter((line) => line.startsWith("Rep ")),
      repeats,
      `${name} × ${courses}`,
    );
  }
});

test("written instructions: the bind-off works each stitch as the fabric goes on", () => {
  const cases = [
    // [preset, rows, bind-off]: plain fabrics as their top row shows from the side being worked
    ["stockinette", 4, "Bind off all stitches knitwise."],
    ["stockinette", 5, "Bind off all stitches purlwise."],
    ["reverse-stockinette", 4, "Bind off all stitches purlwise."],
    ["reverse-stockinette", 5, "Bind off all stitches knitwise."],
    ["garter", 4, "Bind off all stitches knitwise."],
    ["garter", 5, "Bind off all stitches knitwise."],
    ["rib-1x1", 5, "Bind off in pattern."],
    ["rib-2x2", 4, "Bind off in pattern."],
    ["seed", 6, "Bind off in pattern."],
    ["moss", 7, "Bind off in pattern."],
  ];
  for (const [name, courses, line] of cases)
    assert.equal(body(write(presetChart(name, 6, courses))).at(-1), line, `${name} × ${courses}`);
  // Stockinette with a purl ridge on its last row repeats nothing: each stitch is bound off as it
  // shows from the side being worked.
  let ridge = presetChart("stockinette", 4, 4);
  for (let i = 0; i < 4; ++i) ridge = paintCell(ridge, i, 3, PURL);
  assert.equal(body(write(ridge)).at(-1), "Bind off all stitches purlwise.");
});

test("written instructions: a yarn carried up the side is twisted, and cut when it waits long", () => {
  // [stripe heights in colours A and B by turns, the line before each row that changes colour]
  const cases = [
    [
      [2, 2, 2],
      {
        3: "Join colour B (oatmeal).",
        5: "Change to colour A (terracotta), carrying it up the side.",
      },
    ],
    [
      [2, 4, 2],
      {
        3: "Join colour B (oatmeal). Carry colour A (terracotta) up the side, twisting it with the working yarn at the start of every other row.",
        7: "Change to colour A (terracotta), carrying it up the side.",
      },
    ],
    [
      [2, 6, 2],
      {
        3: "Join colour B (oatmeal). Carry colour A (terracotta) up the side, twisting it with the working yarn at the start of every other row.",
        9: "Change to colour A (terracotta), carrying it up the side.",
      },
    ],
    [
      [2, 14, 2],
      {
        3: "Join colour B (oatmeal). Cut colour A (terracotta), leaving a tail: it is not worked for the next 14 rows, too many to carry up the side.",
        17: "Join colour A (terracotta) again.",
      },
    ],
    // A yarn that waits at the other edge is cut and joined there, however long it waited.
    [
      [2, 3, 2],
      {
        3: "Join colour B (oatmeal).",
        6: "Change to colour A (terracotta): it was left at the other edge, so cut it and join it again at the start of this row.",
      },
    ],
  ];
  for (const [heights, changes] of cases) {
    const courses = heights.reduce((a, b) => a + b);
    const chart = stripes(presetChart("stockinette", 3, courses), heights, 2);
    const lines = body(write(chart));
    const before = {};
    lines.forEach((line, k) => {
      const m = /^Row (\d+) /.exec(line);
      if (m && k > 1 && !/^(Row|Rep) /.test(lines[k - 1])) before[m[1]] = lines[k - 1];
    });
    assert.deepEqual(before, changes, `stripes ${heights}`);
  }
});

// Base nodes of a settled net laid flat: each stitch `across` × `up` times its size on the needles.
function flatNet(chart, swatch, across, up) {
  const nodes = new Float32Array(8 * chart.wales * chart.courses);
  for (let j = 0; j < chart.courses; ++j)
    for (let i = 0; i < chart.wales; ++i) {
      const n = 4 * (j * chart.wales + i);
      nodes[n] = i * swatch.needlePitch * 0.001 * across;
      nodes[n + 1] = j * swatch.courseHeight * 0.001 * up;
    }
  return nodes;
}

test("written instructions: the gauge is the settled one in pattern, or the needles' in stockinette", () => {
  const rib = presetChart("rib-1x1", 24, 12),
    swatch = swatchOf(rib);
  const heading = (settled) => write(rib, settled).split("\n").slice(0, 2);
  assert.deepEqual(heading(null), [
    "Swatch: 24 stitches and 12 rows, about 10.8 cm wide and 4.2 cm high on the needles.",
    "Gauge: 22 sts and 29 rows to 10 cm (4 in) in stockinette on the needles; settle the swatch for the gauge of its own pattern.",
  ]);
  const nodes = flatNet(rib, swatch, 0.65, 1.2);
  const settled = { nodes, swatch, chart: rib, atRest: true };
  assert.deepEqual(heading(settledFigures(settled, rib, swatch)), [
    "Swatch: 24 stitches and 12 rows, about 7 cm wide and 5 cm high, settled off the needles.",
    "Gauge: 34 sts and 24 rows to 10 cm (4 in) in pattern, settled off the needles.",
  ]);
  assert.deepEqual(heading(settledFigures({ ...settled, atRest: false }, rib, swatch)), [
    "Swatch: 24 stitches and 12 rows, about 7 cm wide and 5 cm high off the needles, before the fabric came to rest.",
    "Gauge: about 34 sts and 24 rows to 10 cm (4 in) in pattern, off the needles before the fabric came to rest.",
  ]);
  // A settle of another design, or of the same chart on other needles, gives no figures.
  const cases = [
    ["no settle", null, rib, swatch],
    ["another chart", settled, paintCell(rib, 0, 0, PURL), swatch],
    ["other needles", settled, rib, { ...swatch, needlePitch: 5 }],
    ["another yarn", settled, rib, { ...swatch, tex: 300 }],
  ];
  for (const [name, result, chart, sw] of cases)
    assert.equal(settledFigures(result, chart, sw), null, name);
  // The needles follow the yarn's stockinette gauge, not the rib's drawn-in one.
  assert.match(
    write(rib, settledFigures(settled, rib, swatch)),
    /\nNeedles: 3\.75–4\.5 mm, or the size that gives the gauge\.\n/,
  );
});
