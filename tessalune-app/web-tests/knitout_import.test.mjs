// Knitout from other writers: what the cast-on's plain pass is, a bind-off that starts with a
// transfer, yarn colours given by name or in figures and yarn headers not read, refusals that
// name the line at fault and stay short whatever the line, and needles named in order.
import test from "node:test";
import assert from "node:assert/strict";

import {
  presetChart,
  setCourseColour,
  DEFAULT_PALETTE,
  KNIT,
  PURL,
  paintCell,
} from "../staged/tessalune/lib/chart.js";
import { knitoutText } from "../staged/tessalune/lib/knitout.js";
import { readKnitout } from "../staged/tessalune/lib/knitout_read.js";
import { colourFromWords } from "../staged/tessalune/lib/colour_names.js";
import { checkNeedles } from "./support/needle_check.mjs";

const PITCH = { needlePitch: 4.5 };

// Two needles tucked, then `rows` (front or back bed letters per pass: "ff" plain, "fb" a purl on
// needle 2), then a bind-off that knits its first loop before moving it.
function tuckedFile({ header = [], rows }) {
  const lines = [
    ";!knitout-2",
    ";;Carriers: 1 2",
    ...header,
    "inhook 1",
    "tuck - f1 1",
    "tuck + f2 1",
  ];
  let direction = "-";
  const beds = ["f", "f"];
  for (const row of rows) {
    for (const n of [0, 1])
      if (row[n] !== beds[n]) {
        lines.push(`xfer ${beds[n]}${n + 1} ${row[n]}${n + 1}`);
        beds[n] = row[n];
      }
    const order = direction === "+" ? [0, 1] : [1, 0];
    for (const n of order) lines.push(`knit ${direction} ${row[n]}${n + 1} 1`);
    direction = direction === "+" ? "-" : "+";
  }
  for (const n of [0, 1]) if (beds[n] === "b") lines.push(`xfer b${n + 1} f${n + 1}`);
  const end = direction === "+" ? [1, 2] : [2, 1];
  lines.push(
    `knit ${direction} f${end[0]} 1`,
    `xfer f${end[0]} b${end[0]}`,
    `rack ${end[0] === 1 ? 1 : -1}`,
    `xfer b${end[0]} f${end[1]}`,
    "rack 0",
    `knit ${direction} f${end[1]} 1`,
    "outhook 1",
    `drop f${end[1]}`,
  );
  return lines.join("\n");
}
const lineOf = (text, op, from = 0) => text.split("\n").indexOf(op, from) + 1;
const lastLineOf = (text, op) => text.split("\n").lastIndexOf(op) + 1;

test("readKnitout: the pass after the tucks is a chart row unless the file says it secures them", () => {
  const plain = ["ff", "ff", "ff", "ff", "ff", "ff"];
  const cases = [
    // [name, file, rows read, front stitches of row 1, warns about the plain pass]
    ["six plain passes", tuckedFile({ rows: plain }), 6, "KK", true],
    [
      "six plain passes, the first securing the tucks",
      tuckedFile({ header: [";;Cast-on: tucks, then one plain pass"], rows: plain }),
      5,
      "KK",
      false,
    ],
    ["a first row with a purl", tuckedFile({ rows: ["fb", "fb", "ff"] }), 3, "KP", false],
  ];
  for (const [name, text, rows, first, warns] of cases) {
    assert.deepEqual(checkNeedles(text), [], name);
    const { chart, warnings } = readKnitout(text);
    assert.equal(chart.courses, rows, name);
    assert.equal(
      chart.cells
        .slice(0, 2)
        .map((c) => (c === KNIT ? "K" : "P"))
        .join(""),
      first,
      name,
    );
    assert.deepEqual(
      warnings,
      warns
        ? [
            `Line ${lineOf(text, "knit - f2 1")}: the plain pass after the cast-on's tucks is read as row 1 of the chart, since it knits a row of stitches.`,
          ]
        : [],
      name,
    );
  }
  // A file that says its tucks are secured but knits a purl straight away is refused.
  const text = tuckedFile({
    header: [";;Cast-on: tucks, then one plain pass"],
    rows: ["fb", "ff"],
  });
  assert.throws(() => readKnitout(text), /followed by one plain pass over the tucked needles/);
});

test("readKnitout: this page's files from before the cast-on header still read back row for row", () => {
  const chart = setCourseColour(presetChart("moss", 5, 4), 3, 2);
  // An earlier export: no ;;Cast-on header, but the chart comment this page has always written.
  const earlier = knitoutText(chart, PITCH).replace(/^;;Cast-on:.*\n/m, "");
  assert.match(earlier, /^; Tessalune chart, 5 wales by 4 courses/m);
  const read = readKnitout(earlier);
  assert.deepEqual(read.chart.cells, chart.cells);
  assert.deepEqual(read.chart.colours, chart.colours);
  assert.deepEqual(read.warnings, []);

  // Without either mark the same file is another writer's: its plain pass is row 1, with a warning.
  const foreign = earlier.replace(/^; Tessalune chart.*\n/m, "");
  const { chart: back, warnings } = readKnitout(foreign);
  assert.equal(back.courses, 5);
  assert.deepEqual(back.cells.slice(0, 5), new Array(5).fill(KNIT));
  assert.deepEqual(back.cells.slice(5), chart.cells);
  assert.deepEqual(back.colours, [0, ...chart.colours]);
  assert.equal(warnings.length, 1);
  assert.match(warnings[0], /^Line \d+: the plain pass after the cast-on's tucks is read as row 1/);
});

// The export's bind-off without its first knit: the first loop goes straight onto its neighbour.
const transferFirst = (text) => {
  const lines = text.split("\n"),
    start = lines.indexOf("; bind-off");
  const knit = lines.findIndex((line, k) => k > start && line.startsWith("knit "));
  lines.splice(knit, 1);
  return lines.join("\n");
};

test("readKnitout: a bind-off that moves its first loop before knitting it is read", () => {
  for (const [name, chart] of [
    ["rib 6×3", presetChart("rib-1x1", 6, 3)],
    ["garter 4×4", presetChart("garter", 4, 4)],
    ["striped seed 5×5", setCourseColour(presetChart("seed", 5, 5), 4, 1)],
  ]) {
    const text = transferFirst(knitoutText(chart, PITCH));
    assert.deepEqual(checkNeedles(text), [], name);
    assert.deepEqual(readKnitout(text), { chart, warnings: [] }, name);
  }
  // A racking after a course is only a bind-off's when an edge loop has just moved.
  const lines = transferFirst(knitoutText(presetChart("rib-1x1", 6, 3), PITCH)).split("\n");
  const rack = lines.indexOf("rack 1");
  lines.splice(rack - 1, 1, "xfer f3 b3");
  assert.throws(
    () => readKnitout(lines.join("\n")),
    new RegExp(
      `^Error: Line ${rack + 1}: racking is only read in a bind-off, which starts with one knit or one transfer of an edge loop`,
    ),
  );
});

test("colourFromWords: a yarn's description names its colour by our names or CSS's", () => {
  const cases = [
    ["red", "#c2302f"],
    ["Red", "#c2302f"],
    ["worsted wool, light grey", "#c8c8c4"],
    ["dark blue merino", "#00008b"],
    ["DarkOliveGreen", "#556b2f"],
    ["sage green 4-ply", "#9db08a"],
    ["blue", "#0000ff"],
    ["rebecca purple", "#663399"],
    // The last colour of the last part: a yarn's name and fibre come before its shade.
    ["cotton, navy and white", "#f8f8f4"],
    ["Blue Faced Leicester, undyed cream", "#f2e9d0"],
    ["navy, 100% merino", "#243552"],
    ["merino 2/28", null],
    ["", null],
    ["reddish", null],
  ];
  for (const [text, hex] of cases) assert.equal(colourFromWords(text), hex, text);
});

test("readKnitout: yarn colours given by name, and a yarn that names none is said", () => {
  const chart = setCourseColour(setCourseColour(presetChart("stockinette", 3, 4), 2, 1), 3, 2);
  const text = knitoutText(chart, PITCH)
    .replace(/^; Tessalune palette:.*\n/m, "")
    .replace(/^;;Yarn-1: .*$/m, ";;Yarn-1: red")
    .replace(/^;;Yarn-2: .*$/m, ";;Yarn-2: Merino, shade 42")
    .replace(/^;;Yarn-3: .*$/m, ";;Yarn-3: cornflower blue");
  const { chart: back, warnings } = readKnitout(text);
  assert.deepEqual(back.palette, ["#c2302f", DEFAULT_PALETTE[1], "#6495ed"]);
  assert.deepEqual(warnings, [
    `Line ${lineOf(text, ";;Yarn-2: Merino, shade 42")}: ;;Yarn-2: names no colour the page knows (a colour name such as rust, or #rrggbb), so carrier 2 keeps its default colour.`,
  ]);
});

test("readKnitout: a refusal quotes a short piece of a long line", () => {
  const long = "x".repeat(100_000);
  const base = knitoutText(presetChart("stockinette", 3, 2), PITCH);
  const cases = [
    [
      "an unknown operation",
      base.replace("releasehook 1", `bounce${long}`),
      /is not a knitout operation/,
    ],
    [
      "too many fields",
      base.replace("releasehook 1", `stitch 5 5${" 5".repeat(50_000)}`),
      /more fields/,
    ],
    [
      "a carrier's long name",
      base.replace("releasehook 1", `releasehook ${long}`),
      /is not one of the carriers/,
    ],
    [
      "a long version line",
      base.replace(";!knitout-2", `;!knitout-2${long}`),
      /starts with ;!knitout-2/,
    ],
  ];
  for (const [name, text, why] of cases) {
    assert.throws(
      () => readKnitout(text),
      (error) => {
        assert.match(error.message, why, name);
        assert.ok(error.message.length < 300, `${name}: ${error.message.length} characters`);
        assert.match(error.message, /…'\.$/, name);
        return true;
      },
      name,
    );
  }
});

// Reads a piece whose yarn header is ";;Yarn-1: value", for each [value, colour read, [name,
// colour] the warning says it took, or null].
function readsYarnHeaders(cases) {
  for (const [value, hex, taken] of cases) {
    const header = `;;Yarn-1: ${value}`;
    const text = tuckedFile({ header: [header], rows: ["fb", "fb"] });
    const { chart, warnings } = readKnitout(text);
    assert.equal(chart.palette[0], hex, value);
    const says = taken
      ? `'${value}' is taken as ${taken[0]} (${taken[1]}), the last colour it names; ` +
        "change the palette colour if the yarn is another."
      : null;
    assert.deepEqual(
      warnings,
      says ? [`Line ${lineOf(text, header)}: ;;Yarn-1: ${says}`] : [],
      value,
    );
  }
}

test("readKnitout: a yarn header read as one of its colours says which it took", () => {
  const cases = [
    // [;;Yarn-1: value, colour read, [name, colour] the warning says it took, or null]
    ["Blue Faced Leicester, undyed cream", "#f2e9d0", ["cream", "#f2e9d0"]],
    ["Gold Label merino, navy", "#243552", ["navy", "#243552"]],
    ["worsted wool, light grey", "#c8c8c4", ["light grey", "#c8c8c4"]],
    ["red and white marl", "#f8f8f4", ["white", "#f8f8f4"]],
    ["navy", "#243552", null],
    ["Light Grey", "#c8c8c4", null],
    ["cornflower blue", "#6495ed", null],
    ["Gold Label merino, navy #101820", "#101820", null],
  ];
  readsYarnHeaders(cases);
});

// tuckedFile's piece up to its last course, then `ending` in place of its bind-off.
function endedWith(rows, ...ending) {
  const lines = tuckedFile({ rows }).split("\n");
  return [...lines.slice(0, lines.indexOf("outhook 1") - 6), ...ending].join("\n");
}

test("readKnitout: loops dropped or left live, and a transfer from an empty needle, are said", () => {
  const rows = ["fb", "fb", "ff"];
  const dropped = endedWith(rows, "outhook 1", "drop f1", "drop f2");
  const left = endedWith(rows, "outhook 1");
  const lines = tuckedFile({ rows }).split("\n");
  lines.splice(lineOf(lines.join("\n"), "xfer b2 f2"), 0, "xfer b1 f1");
  const emptyTransfer = lines.join("\n");
  const cases = [
    // [name, file, the operation the warning names, its first words, the rest]
    [
      "live loops dropped with no bind-off",
      dropped,
      "drop f1",
      "2 lines from line",
      "drop takes live loops off the needles with no bind-off, from f1 on: their wales would unravel from the top.",
    ],
    [
      "loops left on the needles",
      left,
      "knit - f1 1", // the last stitch knitted
      "Line",
      "the file ends with loops still on f1, f2, with no bind-off to take them off: the top would unravel.",
    ],
    [
      "a transfer from an empty needle",
      emptyTransfer,
      "xfer b1 f1",
      "Line",
      "xfer from b1, which holds no loop: nothing moves.",
    ],
  ];
  for (const [name, text, op, where, says] of cases) {
    // The needle-bed simulation finds the same fault on the same line.
    assert.ok(
      checkNeedles(text).some((p) => p.line === lastLineOf(text, op)),
      `${name}: ${JSON.stringify(checkNeedles(text))}`,
    );
    const { chart, warnings } = readKnitout(text);
    assert.equal(chart.courses, 3, name);
    assert.deepEqual(warnings, [`${where} ${lastLineOf(text, op)}: ${says}`], name);
  }
});

// The export's bind-off moved to the other bed first: at rack -1 each loop goes across to the
// back needle right of it, at rack 0 back onto the front needle it joins, which is then knitted.
function rackFirst(text, wales) {
  const lines = text.split("\n");
  const start = lines.indexOf("; bind-off");
  let chain = start + 1;
  while (lines[chain].startsWith("xfer ")) ++chain; // the loops come back to the front bed
  const carrier = lines[chain].split(" ").at(-1);
  const end = wales + 2;
  const ops = [];
  for (let n = 1; n < end; ++n)
    ops.push("rack -1", `xfer f${n} b${n + 1}`, "rack 0", `xfer b${n + 1} f${n + 1}`);
  for (let n = 1; n < end; ++n) ops.splice(5 * n - 1, 0, `knit + f${n + 1} ${carrier}`);
  return [...lines.slice(0, chain), ...ops, `outhook ${carrier}`, `drop f${end}`, ""].join("\n");
}

test("readKnitout: a bind-off that racks before its first transfer is read after any last row", () => {
  const cases = [
    // [name, chart]: after a plain last row the racking comes first of all; after a last row
    // with a purl at its edge the transfer of that purl back to the front bed comes first.
    ["stockinette 4×4", presetChart("stockinette", 4, 4)],
    ["rib 5×3", presetChart("rib-1x1", 5, 3)],
    ["edge purl on top", paintCell(presetChart("stockinette", 4, 4), 3, 3, PURL)],
  ];
  for (const [name, chart] of cases) {
    const text = rackFirst(knitoutText(chart, PITCH), chart.wales);
    assert.match(text, /\nrack -1\nxfer f1 b2\nrack 0\nxfer b2 f2\nknit \+ f2 \d+\n/, name);
    assert.deepEqual(checkNeedles(text), [], name);
    assert.deepEqual(readKnitout(text), { chart, warnings: [] }, name);
  }
  // After the racking, only an edge loop moved across at that racking starts the bind-off.
  const text = rackFirst(knitoutText(presetChart("stockinette", 4, 4), PITCH), 4);
  const cases2 = [
    ["an inner loop", "xfer f1 b2", "xfer f2 b3"],
    ["a loop not across at the racking", "xfer f1 b2", "xfer f1 b1"],
    ["a knit", "xfer f1 b2", "knit + f1 1"],
  ];
  for (const [name, from, to] of cases2) {
    const edited = text.replace(`\n${from}\n`, `\n${to}\n`);
    assert.throws(
      () => readKnitout(edited),
      new RegExp(
        `^Error: Line ${lineOf(edited, "rack -1")}: racking is only read in a bind-off, which starts with one knit or one transfer of an edge loop`,
      ),
      name,
    );
  }
});

test("readKnitout: a yarn header that is not read is said, with its line", () => {
  const exported = knitoutText(presetChart("stockinette", 3, 2), PITCH).replace(
    /^; Tessalune palette:.*\n/m,
    "",
  );
  const withHeaders = (text, ...headers) =>
    text.replace(/^(;;Yarn-1: .*)$/m, (line) => [line, ...headers].join("\n"));
  const cases = [
    // [name, file, the ignored header, what is said after "Line N: ", palette entry 0]
    [
      "a carrier the file never uses",
      withHeaders(exported, ";;Yarn-9: red"),
      ";;Yarn-9: red",
      ";;Yarn-9: carrier 9 knits nothing in this file, so its yarn is ignored.",
      "#d9775a",
    ],
    [
      "no such carrier",
      tuckedFile({ header: [";;Yarn-x: red"], rows: ["fb", "fb"] }),
      ";;Yarn-x: red",
      ";;Yarn-x: x is not one of the carriers ;;Carriers: names (1 2), so the header is ignored.",
      DEFAULT_PALETTE[0],
    ],
    [
      "no carrier",
      tuckedFile({ header: [";;Yarn: red"], rows: ["fb", "fb"] }),
      ";;Yarn: red",
      ";;Yarn: names no carrier (a yarn's header is ;;Yarn-C: with C its carrier), so it is ignored.",
      DEFAULT_PALETTE[0],
    ],
    [
      "a carrier's number written otherwise",
      withHeaders(exported.replace(/^;;Carriers:.*\n/m, ""), ";;Yarn-01: red"),
      ";;Yarn-01: red",
      ";;Yarn-01: 01 is not a carrier (1 to 99), so the header is ignored.",
      "#d9775a",
    ],
    [
      "a carrier's yarn given twice: the first is read",
      withHeaders(exported, ";;Yarn-1: navy"),
      ";;Yarn-1: navy",
      `;;Yarn-1: carrier 1's yarn is given on line ${lineOf(exported, ";;Yarn-1: terracotta #d9775a")} already, so this header is ignored.`,
      "#d9775a",
    ],
  ];
  for (const [name, text, header, says, first] of cases) {
    const { chart, warnings } = readKnitout(text);
    assert.deepEqual(warnings, [`Line ${lineOf(text, header)}: ${says}`], name);
    assert.equal(chart.palette[0], first, name);
    assert.ok(chart.palette.length <= DEFAULT_PALETTE.length, `${name}: ${chart.palette}`);
  }
});

test("readKnitout: a yarn header naming two colours takes the last, in figures or in words", () => {
  const cases = [
    // [;;Yarn-1: value, colour read, [name, colour] the warning says it took, or null]
    ["#ff0000 or #0000ff", "#0000ff", ["blue", "#0000ff"]],
    ["red or blue", "#0000ff", ["blue", "#0000ff"]],
    ["red #ff0000, blue #0000ff", "#0000ff", ["blue", "#0000ff"]],
    // Figures are the exact colour: a name beside them is that colour's.
    ["royal blue #ff00ff", "#ff00ff", null],
    ["blue #ff0000", "#ff0000", null],
  ];
  readsYarnHeaders(cases);
});

test("readKnitout: a racking or a transfer to another wale in the body is refused at its own line", () => {
  const lines = knitoutText(presetChart("stockinette", 4, 4), PITCH).split("\n");
  const course3 = lines.indexOf("; course 3, carrier 1") + 1;
  const cases = [
    // [name, lines put before course 3, the line refused (from the first put), why]
    [
      "racked, then across",
      ["rack 1", "xfer f4 b3", "rack 0", "xfer b3 f3"],
      1,
      "a transfer to another wale",
    ],
    [
      "across, then racked",
      ["xfer f4 b4", "rack 1", "xfer b4 f5", "rack 0"],
      2,
      "a transfer to another wale",
    ],
    [
      "across at rack -1",
      ["xfer f1 b1", "rack -1", "xfer b1 f2", "rack 0"],
      2,
      "a transfer to another wale",
    ],
    ["racked with no move", ["xfer f4 b4", "rack 1", "rack 0", "xfer b4 f4"], 1, "racking"],
  ];
  for (const [name, ops, at, what] of cases) {
    const edited = [...lines];
    edited.splice(course3, 0, ...ops);
    const text = edited.join("\n");
    // The course's first knit may be a chain's; its second is not.
    const knit = edited.findIndex(
      (line, k) => k > course3 + ops.length && line.startsWith("knit "),
    );
    assert.throws(
      () => readKnitout(text),
      (error) => {
        assert.equal(
          error.message,
          `Line ${course3 + 1 + at}: ${what} is only read in a bind-off, but line ${knit + 1} knits a course after it ('${edited[knit]}'): '${ops[at]}'.`,
          name,
        );
        return true;
      },
      name,
    );
  }
});

test("readKnitout: needles a warning names are in order along the beds", () => {
  const cases = [
    // [chart, the needles the warning names]
    [presetChart("rib-2x2", 8, 3), "f1, f2, f5, f6 and 4 more"],
    [presetChart("rib-2x2", 4, 3), "f1, f2, b3, b4"],
    [paintCell(presetChart("stockinette", 12, 2), 0, 1, PURL), "f2, f3, f4, f5 and 8 more"],
  ];
  for (const [chart, needles] of cases) {
    const lines = knitoutText(chart, PITCH).split("\n");
    const text = [...lines.slice(0, lines.indexOf("; bind-off")), "outhook 1"].join("\n");
    const { warnings } = readKnitout(text);
    assert.equal(warnings.length, 1);
    assert.match(warnings[0], new RegExp(`loops still on ${needles}, with no bind-off`), needles);
  }
});
