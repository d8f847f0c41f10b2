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

// Counts in a "Rep" line are words: "once more", "twice more", "four more times",
// "twenty-three more times".
const NUMBER_WORDS = Object.fromEntries([
  ..."one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen"
    .split(" ")
    .map((word, k) => [word, k + 1]),
  ..."twenty thirty forty fifty sixty seventy eighty ninety"
    .split(" ")
    .map((word, k) => [word, 20 + 10 * k]),
]);
function numberOf(words) {
  let total = 0;
  for (const word of words.split(/[ -]/).filter((w) => w !== "and")) {
    if (word === "hundred") total *= 100;
    else {
      assert.ok(NUMBER_WORDS[word], `a count in words: ${words}`);
      total += NUMBER_WORDS[word];
    }
  }
  return total;
}
const TIMES = { "once more": 1, "twice more": 2 };
function timesOf(words) {
  if (TIMES[words]) return TIMES[words];
  const m = /^([a-z -]+) more times$/.exec(words);
  assert.ok(m, `a count in words, never in figures next to a row number: ${words}`);
  return numberOf(m[1]);
}
const rangeOf = (text) => {
  const m = /^rows? (\d+)(?:–(\d+))?$/.exec(text);
  assert.ok(m, text);
  return [Number(m[1]), Number(m[2] ?? m[1])];
};

/**
 * What a knitter knits from the instructions: `knitted`, the front cells and each row's colour, and
 * `rows`, each row as worked: { change, changeLine, side, worked, colour, written } (`written`:
 * whether the row was written out or only repeated).
 */
function followInstructions(text) {
  const [heading, rest] = text.split("\n\n");
  const letters = lettersOf(heading);
  const lines = rest.trim().split("\n");
  const cast = /^Cast on (\d+) stitch(?:es)?(?: with colour ([A-Z]) \(.+\))?\.$/.exec(lines[0]);
  assert.ok(cast, lines[0]);
  const wales = Number(cast[1]);
  let colour = cast[2] ?? "A";
  const done = []; // per row: { change, side, worked, written }
  const cells = [],
    colours = [];
  let change = null,
    changeLine = null;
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
    done.push({ ...row, colour });
  };
  for (const line of lines.slice(1, -1)) {
    const row = /^Row (\d+) \((RS|WS)\): (.+)$/.exec(line);
    const rep = /^Rep (rows? [\d–]+) (.+) \((rows? [\d–]+)\)\.$/.exec(line);
    const joins = /^(?:Join|Change to) colour ([A-Z]) /.exec(line);
    if (joins) {
      assert.equal(change, null, `one change before a row: ${line}`);
      change = joins[1];
      changeLine = line;
    } else if (row) {
      assert.equal(Number(row[1]), done.length + 1, line);
      knitRow({ change, changeLine, side: row[2], worked: workRow(row[3], wales), written: true });
      change = changeLine = null;
    } else if (rep) {
      assert.equal(change, null, `a repeat takes its own colour changes: ${line}`);
      const [from, to] = rangeOf(rep[1]),
        times = timesOf(rep[2]),
        [first, last] = rangeOf(rep[3]);
      assert.ok(to <= done.length && times >= 1, line);
      assert.deepEqual([first, last], [done.length + 1, done.length + times * (to - from + 1)]);
      for (let r = from; r <= to; ++r)
        assert.ok(done[r - 1].written, `${line} names row ${r}, which was only repeated`);
      for (let t = 0; t < times; ++t)
        // A change of colour written before the block's first row is not the block's.
        for (let r = from; r <= to; ++r)
          knitRow({
            ...done[r - 1],
            change: r === from ? null : done[r - 1].change,
            changeLine: r === from ? null : done[r - 1].changeLine,
            written: false,
          });
    } else assert.fail(`a line the knitter can't follow: ${line}`);
  }
  assert.equal(change, null, "no change of colour after the last row");
  return {
    knitted: { wales, courses: done.length, cells, colours },
    rows: done,
    bindOff: bindOffOf(lines.at(-1), done.length, cells.slice(-wales)),
  };
}

// The front stitches the knitter binds off from the bind-off line, worked on the side that the
// next row would be; for "in pattern", as the stitches face the knitter.
function bindOffOf(line, rowsDone, top) {
  const m =
    /^With (RS|WS) facing, bind off(?: (in pattern|all stitches knitwise|all stitches purlwise)|, (knitting the knit stitches and purling the purl stitches as they face you)|, working the stitches as the next row of the pattern: (.+))\.$/.exec(
      line,
    );
  assert.ok(m, `a bind-off: ${line}`);
  const rightSide = m[1] === "RS";
  assert.equal(rightSide, rowsDone % 2 === 0, line);
  const front = (worked) => {
    const stitches = worked.map((s) => ((s === "k") === rightSide ? KNIT : PURL));
    return rightSide ? stitches.reverse() : stitches;
  };
  if (m[2]?.startsWith("all stitches"))
    return front(new Array(top.length).fill(m[2].endsWith("knitwise") ? "k" : "p"));
  if (m[4]) return front(workRow(`${m[4]}.`, top.length));
  return top;
}

// The front stitches a bind-off row needs to go on with the fabric: the next row of the shortest
// block of rows that repeats at least twice up to the top, otherwise the top row as it shows.
function fabricGoesOn(chart) {
  const row = (j) => chart.cells.slice(j * chart.wales, (j + 1) * chart.wales);
  for (let period = 1; 2 * period <= chart.courses; ++period) {
    const rows = Array.from({ length: chart.courses }, (_, j) => row(j).join());
    if (rows.every((r, j) => j < period || r === rows[j - period]))
      return row(chart.courses - period);
  }
  return row(chart.courses - 1);
}

const knitFrom = (text) => followInstructions(text).knitted;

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

test("written instructions: a knitter following them row by row knits the chart and binds it off", () => {
  for (const [name, chart] of everyChart()) {
    const { knitted: back, bindOff } = followInstructions(write(chart));
    assert.deepEqual(back, knitted(chart), name);
    assert.deepEqual(bindOff, fabricGoesOn(chart), name);
  }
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
    // Rows 3–4 and 7–8 were only repeated: a block names rows written out.
    "Rep rows 1–2 twice more (rows 9–12).",
    "Rep rows 5–6 twice more (rows 13–16).",
    // The next row starts a block like rows 1–4.
    "With RS facing, bind off, working the stitches as the next row of the pattern: *p4, k4; rep from * to end.",
  ]);
  // A part of the block at the top.
  assert.deepEqual(body(write(basketweave(8, 21))).slice(9, -1), [
    "Rep rows 1–8 once more (rows 9–16).",
    "Rep rows 1–5 once more (rows 17–21).",
  ]);
  const cases = [
    ["stockinette", 10, ["Rep rows 1–2 four more times (rows 3–10)."]],
    ["garter", 12, ["Rep rows 1–2 five more times (rows 3–12)."]],
    ["stockinette", 200, ["Rep rows 1–2 ninety-nine more times (rows 3–200)."]],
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

// Stripe and rib charts as designers make them: a stitch pattern with stripes of one to six rows
// in two or three colours, from a few rows to the chart's most.
function stripeCharts(count, seed, mostRows) {
  const next = random(seed),
    patterns = ["stockinette", "garter", "rib-1x1", "rib-2x2", "seed", "moss"];
  return Array.from({ length: count }, (_, k) => {
    const wales = 2 + Math.floor(next() * 12),
      courses = 2 + Math.floor(next() * (mostRows - 1)),
      heights = Array.from(
        { length: 1 + Math.floor(next() * 3) },
        () => 1 + Math.floor(next() * 6),
      ),
      colours = 2 + Math.floor(next() * 2),
      pattern = patterns[k % patterns.length];
    return [
      `${pattern} ${wales}×${courses}, stripes ${heights} in ${colours}`,
      stripes(presetChart(pattern, wales, courses), heights, colours),
    ];
  });
}

// The fewest lines of any layout of these rows that repeats only rows written out in full, by
// trying every one. `rows` as followInstructions gives them. What a layout may still repeat
// depends only on what its runs of written rows read as, and only on the parts of them that read
// as some of the rows ahead: runs are kept as those parts, so that layouts that differ only in
// rows nothing ahead can repeat are tried once. The run that the last row written ends is kept
// whole, as the rows written next make it longer. A run or part is [first row, end row).
function fewestLines(rows) {
  const ids = new Map();
  const keys = rows.map((r) => {
    const key = `${r.changeLine}|${r.colour}|${r.side}|${r.worked.join("")}`;
    if (!ids.has(key)) ids.set(key, ids.size);
    return ids.get(key);
  });
  const n = keys.length;
  // same[a][b]: how many rows from row a on read as those from row b on.
  const same = Array.from({ length: n + 1 }, () => new Int32Array(n + 1));
  for (let a = n - 1; a >= 0; --a)
    for (let b = n - 1; b >= 0; --b) same[a][b] = keys[a] === keys[b] ? same[a + 1][b + 1] + 1 : 0;
  const text = ([first, end]) => keys.slice(first, end).join();
  const inside = ([first, end], [otherFirst, otherEnd]) => {
    for (let at = otherFirst; at + end - first <= otherEnd; ++at)
      if (same[at][first] >= end - first) return true;
    return false;
  };
  // The runs as the parts of them that read as rows from `row` on, each part once.
  const usable = (runs, row) => {
    const parts = [];
    for (const [first, end] of runs)
      for (let at = first; at < end; ++at) {
        let longest = 0;
        for (let ahead = row; ahead < n; ++ahead)
          longest = Math.max(longest, Math.min(same[at][ahead], end - at));
        if (longest) parts.push([at, at + longest]);
      }
    const distinct = [...new Map(parts.map((part) => [text(part), part])).values()];
    return distinct
      .filter(
        (part) =>
          !distinct.some((other) => other[1] - other[0] > part[1] - part[0] && inside(part, other)),
      )
      .sort((one, other) => (text(one) < text(other) ? -1 : 1));
  };
  const memo = new Map();
  const fewest = (row, runs, openFrom) => {
    if (row === n) return 0;
    const id = `${row}/${runs.map(text).join("/")}/${text([openFrom, row])}`;
    if (memo.has(id)) return memo.get(id);
    let lines = (rows[row].changeLine ? 2 : 1) + fewest(row + 1, runs, openFrom);
    const all = [...runs, [openFrom, row]];
    // A block starts on a row without a change of colour before it.
    const longest = [];
    for (const [first, end] of all)
      for (let at = first; at < end; ++at)
        if (!rows[at].changeLine) longest.push(Math.min(same[at][row], end - at));
    for (let length = Math.max(0, ...longest); length >= 1; --length)
      for (let count = 1; row + count * length <= n; ++count) {
        if (same[row][row + (count - 1) * length] < length) break;
        const next = row + count * length;
        lines = Math.min(lines, 1 + fewest(next, usable(all, next), next));
      }
    memo.set(id, lines);
    return lines;
  };
  return fewest(0, [], 0);
}

test("written instructions: a repeat names only rows written out, in as few lines as any such layout of a short chart or of stripes after plain rows", () => {
  for (const [name, chart] of stripeCharts(300, 43, 200)) {
    const { knitted: back, rows } = followInstructions(write(chart));
    assert.deepEqual(back, knitted(chart), name);
    if (rows.length <= 12) {
      const lines = body(write(chart)).length - 2; // without the cast-on and the bind-off
      assert.equal(lines, fewestLines(rows), name);
    }
  }
  for (const [name, chart] of stripeCharts(200, 7, 12)) {
    const { rows } = followInstructions(write(chart));
    assert.equal(body(write(chart)).length - 2, fewestLines(rows), name);
  }
  // Stripes after a few rows of the first colour, of the length where the first rows written out
  // in full, or each stripe written out again, take more lines than a repeat of them.
  const cases = [
    // [pattern, wales, stripes (colour, rows) in turn, lines in the layout found, its repeats]
    [
      "stockinette",
      1,
      [
        [0, 4],
        ...new Array(3)
          .fill([
            [1, 5],
            [0, 5],
          ])
          .flat(),
        [1, 1],
      ],
      18,
      ["Rep rows 1–2 once more (rows 3–4).", "Rep rows 6–15 twice more (rows 16–35)."],
    ],
    [
      "garter",
      3,
      [
        [0, 9],
        ...new Array(3)
          .fill([
            [1, 5],
            [0, 5],
          ])
          .flat(),
      ],
      20,
      [
        "Rep rows 2–3 three more times (rows 4–9).",
        "Rep rows 11–20 once more (rows 21–30).",
        "Rep rows 11–19 once more (rows 31–39).",
      ],
    ],
  ];
  for (const [pattern, wales, heights, fewestFound, repeats] of cases) {
    const colours = heights.flatMap(([colour, courses]) => new Array(courses).fill(colour));
    const chart = withColours(presetChart(pattern, wales, colours.length), colours);
    const { knitted: back, rows } = followInstructions(write(chart));
    assert.deepEqual(back, knitted(chart), pattern);
    assert.equal(body(write(chart)).length - 2, fewestFound, pattern);
    assert.equal(fewestLines(rows), fewestFound, pattern);
    assert.deepEqual(
      body(write(chart)).filter((line) => line.startsWith("Rep ")),
      repeats,
      pattern,
    );
  }
  // Three-row stripes: the colour changes come in a six-row block from row 7 on, and the block
  // named is one written out.
  const threeRow = (courses) => stripes(presetChart("stockinette", 6, courses), [3], 2);
  assert.deepEqual(
    body(write(threeRow(24))).filter((line) => line.startsWith("Rep ")),
    ["Rep rows 5–10 twice more (rows 11–22).", "Rep rows 5–6 once more (rows 23–24)."],
  );
  // Six-row stripes over 189 rows: a twelve-row pattern from row 13 on. Writing rows 1–24 out
  // (with their three colour changes) and repeating rows 13–24 whole, then the last rows, takes
  // 27 + 1 + 3 lines; the layout found is no longer.
  const sixRow = stripes(presetChart("stockinette", 6, 189), [6], 2);
  assert.ok(body(write(sixRow)).length - 2 <= 31, write(sixRow));
  assert.deepEqual(followInstructions(write(sixRow)).knitted, knitted(sixRow));
  assert.deepEqual(
    body(write(threeRow(200))).filter((line) => line.startsWith("Rep ")),
    [
      "Rep rows 5–10 thirty-one more times (rows 11–196).",
      "Rep rows 5–8 once more (rows 197–200).",
    ],
  );
});

test("written instructions: palette entries of one colour are one yarn, yarns of one name are told apart", () => {
  let chart = { ...presetChart("stockinette", 4, 6), palette: ["#c2302f", "#e8d9b5", "#c2302f"] };
  chart = withColours(chart, [0, 0, 1, 1, 2, 2]);
  const text = write(chart);
  assert.match(text, /^Colours: A red \(#c2302f\), B oatmeal \(#e8d9b5\)\.$/m);
  assert.deepEqual(body(text).slice(3, 6), [
    "Join colour B (oatmeal).",
    "Row 3 (RS): k to end.",
    "Row 4 (WS): p to end.",
  ]);
  assert.equal(body(text)[6], "Change to colour A (red), carrying it up the side.");
  // Entries 0 and 2 alike and nothing else: one yarn, no change at all.
  const one = withColours(
    { ...chart, palette: ["#c2302f", "#e8d9b5", "#C2302F"] },
    [0, 0, 2, 2, 0, 0],
  );
  assert.match(write(one), /^Yarn: .*, in red \(#c2302f\)\.$/m);
  assert.ok(!/Join|Change/.test(write(one)));
  assert.deepEqual(knitFrom(write(chart)), knitted(chart));
  // Two reds of different shades are two yarns, named apart where the rows name them.
  const shades = withColours(
    { ...chart, palette: ["#c2302f", "#e8d9b5", "#c4322d"] },
    [0, 0, 2, 2, 0, 0],
  );
  const text2 = write(shades);
  assert.match(text2, /^Colours: A red \(#c2302f\), B red \(#c4322d\)\.$/m);
  assert.deepEqual(
    body(text2).filter((line) => /^(Join|Change)/.test(line)),
    ["Join colour B (red #c4322d).", "Change to colour A (red #c2302f), carrying it up the side."],
  );
  assert.deepEqual(knitFrom(text2), knitted(shades));
});

// A chart from its rows' front stitches, bottom row first ("KKP": knit, knit, purl from the left).
const chartOfRows = (rows) =>
  rows.reduce(
    (chart, row, j) =>
      [...row].reduce((c, s, i) => paintCell(c, i, j, s === "P" ? PURL : KNIT), chart),
    presetChart("stockinette", rows[0].length, rows.length),
  );

test("written instructions: the bind-off works each stitch as the fabric goes on", () => {
  const plain = (name, courses) => [`${name} × ${courses}`, presetChart(name, 6, courses)];
  const cases = [
    // [chart, its last row and the bind-off]. Plain fabrics as their top row shows from the side
    // being worked.
    [plain("stockinette", 4), "With RS facing, bind off all stitches knitwise."],
    [plain("stockinette", 5), "With WS facing, bind off all stitches purlwise."],
    [plain("reverse-stockinette", 4), "With RS facing, bind off all stitches purlwise."],
    [plain("reverse-stockinette", 5), "With WS facing, bind off all stitches knitwise."],
    // Patterns whose rows repeat at least twice go on with their next row.
    [plain("garter", 4), "With RS facing, bind off all stitches knitwise."],
    [plain("garter", 5), "With WS facing, bind off all stitches knitwise."],
    // "In pattern" where the pattern's next row is worked as the stitches face the knitter.
    [plain("rib-1x1", 5), "With WS facing, bind off in pattern."],
    [plain("rib-2x2", 4), "With RS facing, bind off in pattern."],
    // Seed's next row is each stitch opposite to how it faces: written out.
    [
      plain("seed", 6),
      "With RS facing, bind off, working the stitches as the next row of the pattern: *p1, k1; rep from * to end.",
    ],
    [
      ["seed 5 × 6", presetChart("seed", 5, 6)],
      "Rep rows 1–2 twice more (rows 3–6).",
      "With RS facing, bind off, working the stitches as the next row of the pattern: *k1, p1; rep from * to last st, k1.",
    ],
    [
      plain("moss", 8),
      "With RS facing, bind off, working the stitches as the next row of the pattern: *p1, k1; rep from * to end.",
    ],
    // Rows that don't repeat: each stitch as it faces the knitter, said outright, where a knitter
    // who has worked rows that all read alike would otherwise go on with them.
    [
      ["seed 5 × 3", presetChart("seed", 5, 3)],
      "Row 3 (RS): *k1, p1; rep from * to last st, k1.",
      "With WS facing, bind off, knitting the knit stitches and purling the purl stitches as they face you.",
    ],
    [
      plain("moss", 7),
      "With WS facing, bind off, knitting the knit stitches and purling the purl stitches as they face you.",
    ],
    // First and last rows alike make no repeat: the stitches of the top row face as they show.
    [
      ["K, P, P, K", chartOfRows(["KK", "PP", "PP", "KK"])],
      "Row 4 (WS): p to end.",
      "With RS facing, bind off all stitches knitwise.",
    ],
    [
      ["K, P, K", chartOfRows(["KKK", "PPP", "KKK"])],
      "Row 3 (RS): k to end.",
      "With WS facing, bind off all stitches purlwise.",
    ],
    [
      ["K, K, P, K, K", chartOfRows(["KKK", "KKK", "PPP", "KKK", "KKK"])],
      "Row 5 (RS): k to end.",
      "With WS facing, bind off all stitches purlwise.",
    ],
    // Stockinette with a purl ridge on its last row repeats nothing.
    [
      ["stockinette, ridge on top", chartOfRows(["KKKK", "KKKK", "KKKK", "PPPP"])],
      "With RS facing, bind off all stitches purlwise.",
    ],
    // A ridge every third row, worked more than twice: the bind-off is the next ridge, purled
    // from the RS, though the top row is plain.
    [
      [
        "ridge every third row",
        chartOfRows(["KKK", "KKK", "PPP", "KKK", "KKK", "PPP", "KKK", "KKK"]),
      ],
      "With RS facing, bind off all stitches purlwise.",
    ],
  ];
  for (const [[name, chart], ...ending] of cases)
    assert.deepEqual(body(write(chart)).slice(-ending.length), ending, name);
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
