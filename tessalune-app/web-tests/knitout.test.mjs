// Machine files and written instructions of a stitch chart: the knitout export passes the
// needle check, reads back to the same chart, and readable refusals; the written rows are what a
// knitter would write for the fabric.
import test from "node:test";
import assert from "node:assert/strict";

import {
  PRESETS,
  presetChart,
  paintCell,
  setCourseColour,
  KNIT,
  PURL,
  DEFAULT_PALETTE,
} from "../staged/tessalune/lib/chart.js";
import { knitoutText } from "../staged/tessalune/lib/knitout.js";
import { MAX_KNITOUT_LINES, readKnitout } from "../staged/tessalune/lib/knitout_read.js";
import { writtenInstructions } from "../staged/tessalune/lib/instructions.js";
import { SWATCH_DEFAULTS } from "../staged/tessalune/lib/swatch.js";
import { checkNeedles } from "./support/needle_check.mjs";

const PITCH = { needlePitch: 4.5 };
const SIZES = [
  [8, 6],
  [7, 5],
  [1, 3],
];

// Stripes in three carriers, one of them knitting a single course, and purls painted off-pattern.
function paintedChart() {
  let chart = {
    ...presetChart("rib-2x2", 6, 7),
    palette: ["#101010", "#202020", "#303030", "#404040", "#505050"],
  };
  [
    [0, 0, PURL],
    [5, 3, PURL],
    [2, 6, PURL],
    [1, 2, KNIT],
  ].forEach(([i, j, s]) => {
    chart = paintCell(chart, i, j, s);
  });
  [
    [2, 2],
    [3, 2],
    [4, 4],
    [6, 1],
  ].forEach(([j, colour]) => {
    chart = setCourseColour(chart, j, colour);
  });
  return chart;
}

const everyChart = () => [
  ...Object.keys(PRESETS).flatMap((name) =>
    SIZES.map(([w, c]) => [`${name} ${w}×${c}`, presetChart(name, w, c)]),
  ),
  ["painted stripes", paintedChart()],
];

const ops = (text) =>
  text
    .split("\n")
    .map((line) => line.replace(/;.*/, "").trim())
    .filter(Boolean);

test("knitout: header, gauge from the needle pitch", () => {
  const cases = [
    [4.5, 6],
    [2.54, 10],
    [25.4, 1],
    [40, 1],
    [0.5, 51],
  ];
  for (const [needlePitch, gauge] of cases) {
    const lines = knitoutText(presetChart("stockinette", 2, 2), { needlePitch }).split("\n");
    assert.equal(lines[0], ";!knitout-2");
    assert.match(
      lines.slice(1, 5).join("\n"),
      /^;;Machine: .+\n;;Gauge: (\d+)\n;;Carriers: 1 2 3 4 5 6 7 8 9 10\n;;Position: Center$/,
    );
    assert.equal(lines[2], `;;Gauge: ${gauge}`, `pitch ${needlePitch} mm`);
  }
  assert.throws(() => knitoutText(presetChart("stockinette", 2, 2), {}), /needle pitch/);
});

test("knitout: the needle check passes on the export of every preset and of a painted chart", () => {
  for (const [name, chart] of everyChart())
    assert.deepEqual(checkNeedles(knitoutText(chart, PITCH)), [], name);
});

test("knitout: a purl at the chart's left edge is knitted on back needle 1, the leftmost", () => {
  const chart = paintCell(presetChart("stockinette", 3, 2), 0, 1, PURL);
  const backKnits = ops(knitoutText(chart, PITCH)).filter((op) => /^knit . b/.test(op));
  assert.deepEqual(
    backKnits.map((op) => op.split(" ")[2]),
    ["b1"],
  );
});

test("knitout: each carrier comes in before it knits, alternates its passes and goes out", () => {
  const lines = ops(knitoutText(paintedChart(), PITCH));
  const beforeBindOff = lines.slice(0, lines.indexOf("rack 1"));
  const passes = []; // [direction, carrier] of each run of knits or tucks in one direction
  let previous = null;
  for (const op of beforeBindOff) {
    const m = /^(?:knit|tuck) ([+-]) \S+ (\d+)$/.exec(op);
    if (m && !(previous && previous[0] === m[1] && previous[1] === m[2])) passes.push(m.slice(1));
    previous = m ? m.slice(1) : null;
  }
  for (const carrier of ["1", "2", "3", "5"]) {
    const directions = passes.filter(([, c]) => c === carrier).map(([d]) => d);
    assert.ok(directions.length > 0, `carrier ${carrier} knits`);
    directions.forEach(
      (d, k) => k && assert.notEqual(d, directions[k - 1], `carrier ${carrier} pass ${k}`),
    );
    const first = lines.findIndex((op) => op.endsWith(` ${carrier}`));
    assert.equal(lines[first], `inhook ${carrier}`);
    assert.equal(lines.filter((op) => op === `outhook ${carrier}`).length, 1);
  }
  assert.ok(
    !lines.some((op) => / 4$/.test(op)),
    "palette entry 3 is never used, so carrier 4 never comes in",
  );
  assert.match(lines.slice(-2).join("\n"), /^outhook \d+\ndrop f\d+$/);
});

test("knitout: chart → knitout → chart keeps cells, colours and the palette", () => {
  for (const [name, chart] of everyChart()) {
    const { chart: back, warnings } = readKnitout(knitoutText(chart, PITCH));
    assert.deepEqual(back, chart, name);
    assert.deepEqual(warnings, [], name);
  }
});

test("knitout: each carrier's yarn colour is written and read back into the palette", () => {
  // Palette entries 1 and 5 only: carriers 2 and 6.
  const palette = ["#101010", "#d9775a", "#303030", "#404040", "#505050", "#5a7fa6"];
  let chart = { ...presetChart("seed", 4, 4), palette };
  [1, 1, 5, 1].forEach((colour, j) => {
    chart = setCourseColour(chart, j, colour);
  });
  const text = knitoutText(chart, PITCH);
  // Only the carriers the rows use are named as yarns; the palette's other colours ride along in
  // a comment, so that they come back.
  const yarns = text.split("\n").filter((line) => line.startsWith(";;Yarn-"));
  assert.deepEqual(yarns, [";;Yarn-2: terracotta #d9775a", ";;Yarn-6: denim #5a7fa6"]);
  const back = readKnitout(text).chart;
  assert.deepEqual([back.colours, back.palette], [[1, 1, 5, 1], palette]);
  // A file that names colours for some carriers only keeps the default for the others.
  const some = readKnitout(
    text.replace(/^;;Yarn-[1-5]:.*\n/gm, "").replace(/^; Tessalune palette:.*\n/m, ""),
  ).chart;
  assert.deepEqual(some.palette, [...DEFAULT_PALETTE, DEFAULT_PALETTE[0], "#5a7fa6"]);
});

test("knitout: palette entries of one colour are one yarn, in one carrier", () => {
  const cases = [
    // [palette, each row's palette entry, the carriers brought in, the yarn headers]
    [
      ["#ff0000", "#00ff00", "#ff0000"],
      [0, 1, 2, 2, 0],
      ["1", "2"],
      [";;Yarn-1: red #ff0000", ";;Yarn-2: lime #00ff00"],
    ],
    [
      ["#101010", "#202020", "#202020", "#101010"],
      [3, 2, 1, 0, 3],
      ["1", "2"],
      [";;Yarn-1: black #101010", ";;Yarn-2: black #202020"],
    ],
    [["#5a7fa6", "#5a7fa6"], [1, 1, 1], ["1"], [";;Yarn-1: denim #5a7fa6"]],
  ];
  for (const [palette, colours, carriers, yarns] of cases) {
    const chart = withRowColours(
      { ...presetChart("rib-1x1", 3, colours.length), palette },
      colours,
    );
    const text = knitoutText(chart, PITCH);
    const lines = text.split("\n");
    assert.deepEqual(checkNeedles(text), [], `${palette}`);
    assert.deepEqual(
      lines.filter((line) => line.startsWith("inhook ")).map((line) => line.split(" ")[1]),
      carriers,
      `${palette}`,
    );
    assert.deepEqual(
      lines.filter((line) => line.startsWith(";;Yarn-")),
      yarns,
      `${palette}`,
    );
    // Read back, each row has its colour and the palette all its entries.
    const { chart: back, warnings } = readKnitout(text);
    assert.deepEqual(back.palette, palette, `${palette}`);
    assert.deepEqual(
      back.colours.map((c) => back.palette[c]),
      colours.map((c) => palette[c]),
      `${palette}`,
    );
    assert.deepEqual([back.cells, warnings], [chart.cells, []], `${palette}`);
  }
});

const withRowColours = (chart, colours) =>
  colours.reduce((c, colour, j) => setCourseColour(c, j, colour), chart);

// A hand-written file: a two-needle cast-on, one course, a bind-off and its dropped last loop.
const SMALL = [
  ";!knitout-2",
  "inhook 1",
  "tuck - f1 1",
  "tuck + f2 1",
  "knit - f2 1",
  "knit - f1 1",
  "releasehook 1",
  "knit + f1 1",
  "xfer f1 b1",
  "rack 1",
  "xfer b1 f2",
  "rack 0",
  "knit + f2 1",
  "outhook 1",
  "drop f2",
];
const edited = (at, remove, ...insert) => {
  const lines = [...SMALL];
  lines.splice(at - 1, remove, ...insert);
  return lines.join("\n");
};

test("needle check: a hand-written usable file has no problems", () => {
  assert.deepEqual(checkNeedles(SMALL.join("\n")), []);
});

test("needle check: each fault is found and names its line and operation", () => {
  const cases = [
    ["knit on an empty needle", edited(3, 1), 5, "knit - f1 1", /f1, which holds no loop/],
    [
      "xfer from an empty needle",
      edited(7, 0, "xfer f3 b3"),
      7,
      "xfer f3 b3",
      /f3, which holds no loop/,
    ],
    [
      "loops left without the drop",
      edited(15, 1),
      13,
      "knit + f2 1",
      /f2 still holds 1 loop at the end/,
    ],
    [
      "carrier never brought in",
      edited(8, 1, "knit + f1 2"),
      8,
      "knit + f1 2",
      /carrier 2 .*not in/,
    ],
    ["carrier left in", edited(14, 1), 2, "inhook 1", /carrier 1 is never taken out/],
    [
      "transfer across at the wrong racking",
      edited(10, 1, "rack -1"),
      11,
      "xfer b1 f2",
      /don't face each other at rack -1/,
    ],
    ["unreadable line", edited(8, 1, "knit * f1 1"), 8, "knit * f1 1", /direction/],
    ["unknown operation", edited(7, 0, "bounce f1"), 7, "bounce f1", /not a knitout operation/],
    ["no version line", edited(1, 1), 1, "inhook 1", /starts with ;!knitout-2/],
    [
      "version before 2",
      edited(1, 1, ";!knitout-1"),
      1,
      ";!knitout-1",
      /starts with ;!knitout-2 or a later version/,
    ],
    [
      "live loop dropped mid-piece",
      edited(9, 0, "drop f2"),
      9,
      "drop f2",
      /live loop on f2 outside the bind-off/,
    ],
    [
      "pass beyond its carrier",
      edited(9, 0, "knit - f2 1"),
      9,
      "knit - f2 1",
      /beyond where carrier 1 stands \(it last passed f1 going \+\)/,
    ],
  ];
  for (const [name, text, line, operation, why] of cases) {
    const problems = checkNeedles(text);
    assert.deepEqual(
      problems.map((p) => [p.line, p.operation]),
      [[line, operation]],
      name,
    );
    assert.match(problems[0].message, why, name);
    assert.ok(problems[0].message.startsWith(`Line ${line}: `), name);
  }
});

test("needle check: a file without cast-on or bind-off is caught on every needle", () => {
  const text = [
    ";!knitout-2",
    "inhook 1",
    "knit + f1 1",
    "knit + f2 1",
    "releasehook 1",
    "outhook 1",
  ].join("\n");
  assert.deepEqual(
    checkNeedles(text).map((p) => [p.line, /holds no loop/.test(p.message) ? "empty" : "left"]),
    [
      [3, "empty"],
      [3, "left"],
      [4, "empty"],
      [4, "left"],
    ],
  );
});

// The export of a small rib, edited: lines are found by their operations, counted from 1.
function exportEdited(edit) {
  const lines = knitoutText(presetChart("rib-1x1", 4, 3), PITCH).split("\n");
  const course = (k) => lines.indexOf(`; course ${k}, carrier 1`) + 2; // the line of its first knit
  return edit(lines, course);
}
const insertAt = (lines, line, ...ops) => {
  lines.splice(line - 1, 0, ...ops);
  return lines.join("\n");
};

test("readKnitout: what a chart can't show is refused with the line and operation", () => {
  const cases = [
    [
      "split",
      (l, c) => [
        insertAt(l, c(2), "split + f1 b1 1"),
        c(2),
        "split + f1 b1 1",
        /split is not supported/,
      ],
    ],
    [
      "unknown",
      (l, c) => [insertAt(l, c(3), "bounce f1"), c(3), "bounce f1", /not a knitout operation/],
    ],
    [
      "tuck mid-piece",
      (l, c) => [insertAt(l, c(2), "tuck + f1 1"), c(2), "tuck + f1 1", /only read in a cast-on/],
    ],
    [
      "racking mid-piece",
      (l, c) => [insertAt(l, c(3), "rack 1"), c(3), "rack 1", /racking is only read in a bind-off/],
    ],
    [
      "plating",
      (l, c) => {
        const op = (l[c(2) - 1] += " 2");
        return [insertAt(l, c(2), "inhook 2"), c(2) + 1, op, /more than one carrier/];
      },
    ],
    [
      "narrower course",
      (l, c) => {
        l.splice(c(2) - 1, 1);
        return [
          l.join("\n"),
          c(2),
          l[c(2) - 1],
          /knits needles 2 to 4 where the first course knits 1 to 4/,
        ];
      },
    ],
    [
      "gap in a course",
      (l, c) => {
        l.splice(c(1), 1);
        return [l.join("\n"), c(1), l[c(1) - 1], /skips needles between 1 and 4/];
      },
    ],
    [
      "loop moved away",
      (l, c) => [insertAt(l, c(2), "xfer b2 f2"), c(2) + 2, "knit + b2 1", /b2 holds no loop$/],
    ],
    [
      "carrier past the palette",
      (l) => [insertAt(l, 8, "inhook 9"), 8, "inhook 9", /carrier 9 has no chart colour/],
    ],
    [
      "carrier not named",
      (l) => [
        insertAt(l, 8, "inhook Z"),
        8,
        "inhook Z",
        /Z is not one of the carriers ;;Carriers: names \(1 2 3 4 5 6 7 8 9 10\)/,
      ],
    ],
    [
      "carrier named twice",
      (l) => {
        l[3] = ";;Carriers: A B A";
        return [l.join("\n"), 4, l[3], /names a carrier twice/];
      },
    ],
    [
      "version before 2",
      (l) => {
        l[0] = ";!knitout-1";
        return [l.join("\n"), 1, l[0], /starts with ;!knitout-2 or a later version/];
      },
    ],
    // A live loop taken off before the last course is named at its drop, not as a bind-off fault.
    [
      "stray drop",
      (l, c) => [
        insertAt(l, c(2), "drop b2"),
        c(2),
        "drop b2",
        /drop takes the live loop off b2 before the piece is finished \(not in a bind-off\)/,
      ],
    ],
  ];
  for (const [name, make] of cases) {
    const [text, line, operation, why] = exportEdited(make);
    assert.throws(
      () => readKnitout(text),
      (error) => {
        assert.ok(
          error.message.startsWith(`Line ${line}: `) && error.message.endsWith(`: '${operation}'.`),
          `${name}: ${error.message}`,
        );
        assert.match(error.message.slice(0, -`: '${operation}'.`.length), why, name);
        return true;
      },
      name,
    );
  }
});

// The export as another program might write it: carriers named by letters, a later version,
// extensions' lines, carriage moves without stitches, and the loops dropped at the end instead
// of a bind-off.
function otherWriter(text) {
  const letter = (c) => "ABCDEFGHIJ"[Number(c) - 1];
  const lines = text.split("\n").map((line) =>
    line
      .replace(/^;!knitout-2$/, ";!knitout-3")
      .replace(/^;;Carriers: .*$/, ";;Carriers: A B C D E F G H I J")
      .replace(/^;;Yarn-(\d+):/, (_, c) => `;;Yarn-${letter(c)}:`)
      .replace(
        /^(\S+hook|knit|tuck|miss) (.* )?(\d+)$/,
        (_, op, middle, c) => `${op} ${middle ?? ""}${letter(c)}`,
      ),
  );
  const out = [];
  for (const line of lines.slice(0, lines.indexOf("; bind-off"))) {
    out.push(line);
    if (line.startsWith("; course ")) out.push("x-stitch-number 65", "amiss f1");
    if (/^knit - f1 /.test(line)) out.push(line.replace(/^knit - f1/, "miss - f0"));
  }
  const carrier = /^knit . \S+ (\S+)$/.exec(out.findLast((line) => line.startsWith("knit ")))[1];
  const needles = [
    ...new Set(out.filter((line) => line.startsWith("knit ")).map((line) => line.split(" ")[2])),
  ];
  return [
    ...out,
    "x-speed-number 300",
    `outhook ${carrier}`,
    ...needles.map((n) => `drop ${n}`),
  ].join("\n");
}

test("readKnitout: reads what another writer's file knits, ignoring extensions with a warning", () => {
  for (const [name, chart] of [
    ["painted stripes", paintedChart()],
    ["moss 7×5", presetChart("moss", 7, 5)],
  ]) {
    const text = otherWriter(knitoutText(chart, PITCH));
    assert.match(text, /^;!knitout-3\n/);
    assert.match(text, /\nknit - b\d+ [A-E]\n/);
    assert.match(text, /\nmiss - f0 [A-E]\n/);
    const { chart: back, warnings } = readKnitout(text);
    assert.deepEqual(back, chart, name);
    const first = text.split("\n").indexOf("x-stitch-number 65") + 1;
    assert.deepEqual(
      warnings,
      [
        `${chart.wales} lines from line ${text.split("\n").indexOf("drop f1") + 1}: drop takes live loops off the needles with no bind-off, from f1 on: their wales would unravel from the top.`,
        `${chart.courses} lines from line ${first}: x-stitch-number ignored (an extension the chart does not hold).`,
        `Line ${text.split("\n").indexOf("x-speed-number 300") + 1}: x-speed-number ignored (an extension the chart does not hold).`,
      ],
      name,
    );
  }
});

test("readKnitout: a file without a cast-on is refused at its first knit", () => {
  const noCastOn = [
    ";!knitout-2",
    ";;Carriers: 1",
    "inhook 1",
    "knit + f1 1",
    "knit + f2 1",
    "outhook 1",
  ].join("\n");
  assert.throws(
    () => readKnitout(noCastOn),
    /^Error: Line 4: f1 holds no loop \(the file has no cast-on\): 'knit \+ f1 1'\.$/,
  );
});

test("readKnitout: over-large input is refused before it is walked", () => {
  assert.throws(
    () => readKnitout(";!knitout-2\n" + "\n".repeat(MAX_KNITOUT_LINES)),
    /lines; at most/,
  );
  assert.throws(
    () => readKnitout(";!knitout-2\n; " + "x".repeat(9 * 1024 * 1024)),
    /characters; at most/,
  );
  const tall = knitoutText(presetChart("stockinette", 2, 201), PITCH);
  const line = tall.split("\n").indexOf("; course 201, carrier 1") + 2;
  assert.throws(
    () => readKnitout(tall),
    new RegExp(`^Error: Line ${line}: a chart holds at most 200 courses`),
  );
});

const swatchOf = (chart, more) => ({
  ...SWATCH_DEFAULTS,
  wales: chart.wales,
  courses: chart.courses,
  ...more,
});
const instructionText = (chart, more) => writtenInstructions(chart, swatchOf(chart, more));
// The instructions after the heading: the cast-on, the rows and the bind-off.
const instructionRows = (chart) => instructionText(chart).split("\n\n")[1].trim().split("\n");

test("written instructions: 2×2 rib and seed, as a knitter writes them", () => {
  assert.deepEqual(instructionRows(presetChart("rib-2x2", 10, 2)), [
    "Cast on 10 stitches.",
    "Row 1 (RS): *k2, p2; rep from * to last 2 sts, k2.",
    "Row 2 (WS): *p2, k2; rep from * to last 2 sts, p2.",
    "With RS facing, bind off in pattern.",
  ]);
  // Over 8 the right edge of the chart starts with its purl pair.
  assert.deepEqual(instructionRows(presetChart("rib-2x2", 8, 2)).slice(1, 3), [
    "Row 1 (RS): *p2, k2; rep from * to end.",
    "Row 2 (WS): *p2, k2; rep from * to end.",
  ]);
  // Too narrow for the repeat to be worked twice.
  assert.equal(instructionRows(presetChart("rib-2x2", 6, 1))[1], "Row 1 (RS): k2, p2, k2.");
  assert.deepEqual(instructionRows(presetChart("seed", 5, 3)).slice(1, 4), [
    "Row 1 (RS): *k1, p1; rep from * to last st, k1.",
    "Row 2 (WS): *k1, p1; rep from * to last st, k1.",
    "Row 3 (RS): *k1, p1; rep from * to last st, k1.",
  ]);
  assert.deepEqual(instructionRows(presetChart("seed", 6, 2)).slice(1, 3), [
    "Row 1 (RS): *p1, k1; rep from * to end.",
    "Row 2 (WS): *k1, p1; rep from * to end.",
  ]);
});

test("written instructions: plain rows, reading direction and colour changes", () => {
  assert.deepEqual(instructionRows(presetChart("stockinette", 4, 2)).slice(1, 3), [
    "Row 1 (RS): k to end.",
    "Row 2 (WS): p to end.",
  ]);
  assert.deepEqual(instructionRows(presetChart("garter", 4, 2)).slice(1, 3), [
    "Row 1 (RS): k to end.",
    "Row 2 (WS): k to end.",
  ]);
  // A purl at the chart's left edge is the last stitch of a right-side row, the first of a wrong-side row.
  const edge = paintCell(paintCell(presetChart("stockinette", 4, 2), 0, 0, PURL), 0, 1, PURL);
  assert.deepEqual(instructionRows(edge).slice(1, 3), [
    "Row 1 (RS): k3, p1.",
    "Row 2 (WS): k1, p3.",
  ]);
  const striped = setCourseColour(setCourseColour(presetChart("stockinette", 1, 3), 1, 2), 2, 2);
  assert.deepEqual(instructionRows(striped), [
    "Cast on 1 stitch with colour A (terracotta).",
    "Row 1 (RS): k to end.",
    "Join colour B (denim).",
    "Row 2 (WS): p to end.",
    "Row 3 (RS): k to end.",
    "With WS facing, bind off all stitches purlwise.",
  ]);
});

test("written instructions: a stripe starting on a wrong-side row cuts and rejoins the waiting yarn", () => {
  let chart = presetChart("rib-2x2", 10, 8);
  for (const j of [2, 3, 4]) chart = setCourseColour(chart, j, 2);
  assert.equal(
    instructionText(chart, { tex: 500 }),
    [
      "Swatch: 10 stitches and 8 rows, about 4.5 cm wide and 2.8 cm high on the needles.",
      "Gauge: 22 sts and 29 rows to 10 cm (4 in) in stockinette on the needles; settle the swatch for the gauge of its own pattern.",
      "Yarn: worsted weight, 500 tex (about 200 m per 100 g).",
      "Colours: A terracotta (#d9775a), B denim (#5a7fa6).",
      "Needles: 3.75–4.5 mm, or the size that gives the gauge.",
      "",
      "Cast on 10 stitches with colour A (terracotta).",
      "Row 1 (RS): *k2, p2; rep from * to last 2 sts, k2.",
      "Row 2 (WS): *p2, k2; rep from * to last 2 sts, p2.",
      "Join colour B (denim).",
      "Row 3 (RS): *k2, p2; rep from * to last 2 sts, k2.",
      "Row 4 (WS): *p2, k2; rep from * to last 2 sts, p2.",
      "Row 5 (RS): *k2, p2; rep from * to last 2 sts, k2.",
      "Change to colour A (terracotta): it was left at the other edge, so cut it and join it again at the start of this row.",
      "Row 6 (WS): *p2, k2; rep from * to last 2 sts, p2.",
      "Rep rows 1–2 once more (rows 7–8).",
      "With RS facing, bind off in pattern.",
      "",
    ].join("\n"),
  );
});

test("written instructions: colour changes, bind-off and heading in a knitter's words", () => {
  // [colour of each row, the line before each row that changes colour]
  const stripes = [
    [
      [0, 0, 1, 1, 0, 0],
      {
        3: "Join colour B (oatmeal).",
        5: "Change to colour A (terracotta), carrying it up the side.",
      },
    ],
    // One-row stripes: each yarn waits at the edge where the other starts.
    [
      [0, 1, 0, 1],
      {
        2: "Join colour B (oatmeal).",
        3: "Change to colour A (terracotta): it was left at the other edge, so cut it and join it again at the start of this row.",
        4: "Change to colour B (oatmeal): it was left at the other edge, so cut it and join it again at the start of this row.",
      },
    ],
    [
      [3, 3, 3, 0, 3],
      {
        4: "Join colour B (terracotta).",
        5: "Change to colour A (fern green): it was left at the other edge, so cut it and join it again at the start of this row.",
      },
    ],
    [[2, 1, 1, 0], { 2: "Join colour B (oatmeal).", 4: "Join colour C (terracotta)." }],
  ];
  for (const [colours, changes] of stripes) {
    const chart = colours.reduce(
      (c, colour, j) => setCourseColour(c, j, colour),
      presetChart("stockinette", 3, colours.length),
    );
    const rows = instructionRows(chart);
    const before = {};
    rows.forEach((line, k) => {
      const m = /^Row (\d+) /.exec(line);
      if (m && !rows[k - 1].startsWith("Row ") && k > 1) before[m[1]] = rows[k - 1];
    });
    assert.deepEqual(before, changes, `colours ${colours}`);
  }
  const bindOff = {
    stockinette: "all stitches knitwise",
    "reverse-stockinette": "all stitches purlwise",
    garter: "all stitches knitwise",
    "rib-1x1": "in pattern",
    "rib-2x2": "in pattern",
    seed: "working the stitches as the next row of the pattern: *p1, k1; rep from * to end",
    moss: "knitting the knit stitches and purling the purl stitches as they face you",
  };
  for (const [name, words] of Object.entries(bindOff))
    assert.equal(
      instructionRows(presetChart(name, 6, 4)).at(-1),
      `With RS facing, bind off${words.startsWith("in") || words.startsWith("all") ? " " : ", "}${words}.`,
      name,
    );
  // The yarn's weight from its grist, the needles from the gauge.
  const headings = [
    [
      { tex: 30, needlePitch: 2.5 },
      "Yarn: lace weight, 30 tex (about 3300 m per 100 g), in terracotta (#d9775a).",
      "Needles: 1.5–2.25 mm",
    ],
    [
      { tex: 250, needlePitch: 3.5 },
      "Yarn: fingering weight, 250 tex (about 400 m per 100 g), in terracotta (#d9775a).",
      "Needles: 2.25–3.25 mm",
    ],
    [
      { tex: 1000, needlePitch: 8 },
      "Yarn: bulky weight, 1000 tex (about 100 m per 100 g), in terracotta (#d9775a).",
      "Needles: 5.5–8 mm",
    ],
  ];
  for (const [swatch, yarn, needles] of headings) {
    const lines = instructionText(presetChart("stockinette", 4, 2), swatch).split("\n");
    assert.equal(lines[2], yarn);
    assert.ok(lines[3].startsWith(`${needles},`), lines[3]);
  }
});
