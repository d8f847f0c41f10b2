// Written instructions for knitting the chart flat by hand, from the bottom. Odd rows are
// right-side rows, worked across the chart from its right edge; even rows are wrong-side rows,
// worked from its left edge with knit and purl exchanged, since the back of a knit is a purl.
// A heading gives the swatch's size, gauge, yarn, colours and needles, as a pattern does; blocks
// of rows that come again are written once and repeated by their row numbers.

import { KNIT, sameChart, stitchAt } from "./chart.js";
import { colourName } from "./colour_names.js";
import { settledSize } from "./stitch_net.js";
import { designerTerms, settledTerms } from "./swatch.js";

// Yarn weights by grist: [most tex, the weight's name]. Knitters know yarns by weight and by
// metres per 100 g rather than by tex.
const YARN_WEIGHTS = Object.freeze([
  [200, "lace"],
  [290, "fingering"],
  [380, "sport"],
  [440, "DK"],
  [560, "worsted"],
  [700, "aran"],
  [1100, "bulky"],
  [Infinity, "super bulky"],
]);

// Needle sizes that usually give a gauge: [fewest stitches per 10 cm, needles].
const NEEDLES_FOR_GAUGE = Object.freeze([
  [33, "1.5–2.25 mm"],
  [27, "2.25–3.25 mm"],
  [23, "3.25–3.75 mm"],
  [21, "3.75–4.5 mm"],
  [16, "4.5–5.5 mm"],
  [12, "5.5–8 mm"],
  [7, "8–12.75 mm"],
  [0, "12.75 mm or larger"],
]);

// The edges as seen from the right side: a right-side row starts at the right edge.
const startEdge = (course) => (course % 2 === 0 ? "right" : "left");
const endEdge = (course) => (course % 2 === 0 ? "left" : "right");

/**
 * A row's stitches in working order, "k" or "p" as the knitter works them, from its front
 * stitches left to right.
 */
function workedStitches(front, rightSide) {
  const order = rightSide ? [...front].reverse() : front;
  return order.map((s) => ((s === KNIT) === rightSide ? "k" : "p"));
}

const rowStitches = (chart, course) =>
  workedStitches(
    Array.from({ length: chart.wales }, (_, i) => stitchAt(chart, i, course)),
    course % 2 === 0,
  );

/** "k2, p1, ..." for a run of stitches. */
function runsText(stitches) {
  const runs = [];
  for (const s of stitches) {
    if (runs.length && runs[runs.length - 1].s === s) ++runs[runs.length - 1].n;
    else runs.push({ s, n: 1 });
  }
  return runs.map(({ s, n }) => `${s}${n}`).join(", ");
}

// The shortest repeat that is worked at least twice over the row, or 0.
function shortestRepeat(stitches) {
  for (let p = 1; 2 * p <= stitches.length; ++p)
    if (stitches.every((s, i) => i < p || s === stitches[i - p])) return p;
  return 0;
}

function rowText(stitches) {
  if (stitches.every((s) => s === stitches[0])) return `${stitches[0]} to end.`;
  const p = shortestRepeat(stitches);
  if (!p) return `${runsText(stitches)}.`;
  const left = stitches.length % p;
  const unit = `*${runsText(stitches.slice(0, p))}; rep from *`;
  if (!left) return `${unit} to end.`;
  return `${unit} to last ${left === 1 ? "st" : `${left} sts`}, ${runsText(stitches.slice(-left))}.`;
}

const metresPer100g = (tex) => {
  const m = 100_000 / tex,
    step = m >= 1000 ? 100 : m >= 100 ? 10 : 1;
  return Math.round(m / step) * step;
};

/**
 * The colours in the order the rows first use them: palette index → { letter, name, hex, called }.
 * Palette entries of one colour are one yarn: they share a letter, and a row in either needs no
 * change. `called` is how the rows name the yarn: by its name, and its exact colour too where
 * another yarn has the same name.
 */
function colourKey(chart) {
  const byHex = new Map(),
    key = new Map();
  for (const index of chart.colours) {
    if (key.has(index)) continue;
    const hex = chart.palette[index].toLowerCase();
    if (!byHex.has(hex))
      byHex.set(hex, { letter: String.fromCharCode(65 + byHex.size), name: colourName(hex), hex });
    key.set(index, byHex.get(hex));
  }
  const yarns = [...byHex.values()];
  for (const yarn of yarns)
    yarn.called = yarns.some((other) => other !== yarn && other.name === yarn.name)
      ? `${yarn.name} ${yarn.hex}`
      : yarn.name;
  return key;
}

/** The yarns of a colour key, each once, in the order of their letters. */
const yarnsOf = (key) => [...new Set(key.values())];

/**
 * The settled size and gauge for the instructions' heading, from the page's settle result
 * (`{ nodes, swatch, chart, atRest }`), or null when there is none or it was of another design:
 * `{ widthCm, heightCm, stitchesPer10cm, rowsPer10cm, atRest }`.
 */
export function settledFigures(settled, chart, swatch) {
  if (!settled?.nodes || !sameChart(settled.chart, chart)) return null;
  const keys = new Set([...Object.keys(settled.swatch), ...Object.keys(swatch)]);
  if ([...keys].some((k) => settled.swatch[k] !== swatch[k])) return null;
  return { ...settledTerms(swatch, settledSize(chart, settled.nodes)), atRest: !!settled.atRest };
}

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// The swatch's size and gauge: settled off the needles where a settle of this design gave them,
// in the chart's own pattern; otherwise the needles' spacing, which is a stockinette gauge.
function sizeAndGauge(chart, swatch, settled) {
  const size = `${plural(chart.wales, "stitch", "stitches")} and ${plural(chart.courses, "row", "rows")}`;
  if (!settled) {
    const t = designerTerms(swatch);
    return [
      `Swatch: ${size}, about ${t.widthCm} cm wide and ${t.heightCm} cm high on the needles.`,
      `Gauge: ${Math.round(t.stitchesPer10cm)} sts and ${Math.round(t.rowsPer10cm)} rows to 10 cm (4 in) in stockinette on the needles; settle the swatch for the gauge of its own pattern.`,
    ];
  }
  const t = settled,
    gauge = `${Math.round(t.stitchesPer10cm)} sts and ${Math.round(t.rowsPer10cm)} rows to 10 cm (4 in) in pattern`;
  return settled.atRest
    ? [
        `Swatch: ${size}, about ${t.widthCm} cm wide and ${t.heightCm} cm high, settled off the needles.`,
        `Gauge: ${gauge}, settled off the needles.`,
      ]
    : [
        `Swatch: ${size}, about ${t.widthCm} cm wide and ${t.heightCm} cm high off the needles, before the fabric came to rest.`,
        `Gauge: about ${gauge}, off the needles before the fabric came to rest.`,
      ];
}

function heading(chart, swatch, key, settled) {
  // Needles follow the yarn's stockinette gauge on the needles, whatever the pattern.
  const needles = NEEDLES_FOR_GAUGE.find(
    ([fewest]) => designerTerms(swatch).stitchesPer10cm >= fewest,
  )[1];
  const weight = YARN_WEIGHTS.find(([most]) => swatch.tex <= most)[1];
  const colours = yarnsOf(key);
  const lines = [
    ...sizeAndGauge(chart, swatch, settled),
    `Yarn: ${weight} weight, ${swatch.tex} tex (about ${metresPer100g(swatch.tex)} m per 100 g)${colours.length === 1 ? `, in ${colours[0].name} (${colours[0].hex})` : ""}.`,
  ];
  if (colours.length > 1)
    lines.push(`Colours: ${colours.map((c) => `${c.letter} ${c.name} (${c.hex})`).join(", ")}.`);
  lines.push(`Needles: ${needles}, or the size that gives the gauge.`);
  return lines;
}

// A yarn waiting at the side for more rows than this is cut and joined again: carried further it
// pulls the edge in.
const CARRY_MOST_ROWS = 6;

const named = (colour) => `colour ${colour.letter} (${colour.called})`;

// What to do with the yarn that stops before row j, which waits at the edge where row j starts
// until it is next worked `gap` rows on (0: never): { text, cut }. A yarn next worked from the
// other edge is cut when it is taken up again.
function leaving(colour, gap) {
  if (gap % 2 || gap <= 2) return { text: "", cut: false };
  if (gap <= CARRY_MOST_ROWS)
    return {
      text: ` Carry ${named(colour)} up the side, twisting it with the working yarn at the start of every other row.`,
      cut: false,
    };
  return {
    text: ` Cut ${named(colour)}, leaving a tail: it is not worked for the next ${gap} rows, too many to carry up the side.`,
    cut: true,
  };
}

/**
 * The line before each row that changes colour, or null: the new yarn joined, or picked up where
 * it waits, and what becomes of the yarn that stops.
 */
function colourChanges(chart, key) {
  const colourOf = (j) => key.get(chart.colours[j]);
  const restsAt = new Map(); // colour letter → the edge its yarn waits at, or "cut"
  const changes = new Array(chart.courses).fill(null);
  for (let j = 0; j < chart.courses; ++j) {
    const colour = colourOf(j);
    if (j > 0 && colour !== colourOf(j - 1)) {
      const stops = colourOf(j - 1);
      let next = j + 1;
      while (next < chart.courses && colourOf(next) !== stops) ++next;
      const after = leaving(stops, next < chart.courses ? next - j : 0);
      changes[j] = `${joining(j, colour, restsAt)}${after.text}`;
      if (after.cut) restsAt.set(stops.letter, "cut");
    }
    restsAt.set(colour.letter, endEdge(j));
  }
  return changes;
}

// Taking up the yarn of row j: a new one, one cut earlier, one carried up the side, or one left
// at the other edge, which is cut and joined again.
function joining(j, colour, restsAt) {
  const edge = restsAt.get(colour.letter);
  if (edge === undefined) return `Join ${named(colour)}.`;
  if (edge === "cut") return `Join ${named(colour)} again.`;
  if (edge === startEdge(j)) return `Change to ${named(colour)}, carrying it up the side.`;
  return `Change to ${named(colour)}: it was left at the other edge, so cut it and join it again at the start of this row.`;
}

// ---- Repeats ---------------------------------------------------------------------------

// sameFor[first][later], for rows first < later: how many rows from `first` on are written as
// those from `later` on.
function matchLengths(keys) {
  const rowCount = keys.length;
  const sameFor = Array.from({ length: rowCount + 1 }, () => new Int32Array(rowCount + 1));
  for (let first = rowCount - 1; first >= 0; --first)
    for (let later = rowCount - 1; later > first; --later)
      sameFor[first][later] = keys[first] === keys[later] ? sameFor[first + 1][later + 1] + 1 : 0;
  return sameFor;
}

// Fewer lines first; then fewer repeats, which leaves more rows written out for later blocks.
const shorter = (plan, other) =>
  plan.lines < other.lines || (plan.lines === other.lines && plan.repeats < other.repeats);

// The rows a plan writes out in full, one bit per row.
const rowSet = (rowCount) => new Uint32Array(Math.ceil(rowCount / 32));
const holds = (set, row) => (set[row >>> 5] >>> (row & 31)) & 1;
const withRow = (set, row) => {
  const more = set.slice();
  more[row >>> 5] |= 1 << (row & 31);
  return more;
};
const covers = (set, other) => set.every((word, k) => (word & other[k]) >>> 0 === other[k]);

// For each of the rows below `rowCount` that `set` holds, the end of the run of held rows it
// stands in.
function writtenRunEnds(set, rowCount) {
  const runEnd = new Int32Array(rowCount);
  for (let row = rowCount - 1, end = rowCount; row >= 0; --row) {
    if (!holds(set, row)) end = row;
    runEnd[row] = end;
  }
  return runEnd;
}

// A plan that writes no more rows for no fewer lines is of no use: later blocks can only name rows
// it writes too.
const outdoes = (plan, other) =>
  plan.lines <= other.lines && plan.repeats <= other.repeats && covers(plan.written, other.written);

// For the rows ahead from `row`: the earliest start of a block of each length that reads as them
// (fromFor[length]), among blocks of written rows that start without a colour change before them;
// the latest start instead where `latest`. `runEnd[from]` is the end of the run of written rows
// that row `from` stands in, or `from` for a row only repeated. Every such block reads as the rows
// ahead, so one of each length will do.
function blockStarts(row, changes, sameFor, runEnd, latest = false) {
  const fromFor = [];
  for (let k = 0; k < row; ++k) {
    const from = latest ? row - 1 - k : k;
    if (changes[from] !== null) continue;
    const longest = Math.min(runEnd[from] - from, sameFor[from][row]);
    for (let length = longest; length >= 1 && fromFor[length] === undefined; --length)
      fromFor[length] = from;
  }
  return fromFor;
}

// The rows that repeats of those blocks reach from `row`, each by the longest block that does:
// end row → { row, from, length, count }.
function repeatEnds(row, fromFor, sameFor, rowCount) {
  const reach = new Map();
  for (let length = fromFor.length - 1; length >= 1; --length)
    for (let count = 1; row + count * length <= rowCount; ++count) {
      if (sameFor[fromFor[length]][row + (count - 1) * length] < length) break;
      const end = row + count * length;
      if (!reach.has(end)) reach.set(end, { row, from: fromFor[length], length, count });
    }
  return reach;
}

const rowLines = (changes, row) => (changes[row] ? 2 : 1);
const planLines = (steps, changes) =>
  steps.reduce((lines, step) => lines + (step.length ? 1 : rowLines(changes, step.row)), 0);

// Plans kept for each row: enough that a plan writing more rows early, for blocks to name later,
// survives beside one that saves lines at first.
const PLANS_PER_ROW = 8;

// Plans built from the first row up. Which rows a plan writes out decides which blocks later rows
// may repeat, so each row keeps up to PLANS_PER_ROW plans that none of the others outdoes (fewer
// or as many lines, and every row they write written too), the shortest first. From each, every
// block of its written rows that reads as the rows ahead is tried at every count. Cost: for n rows
// and P plans a row, each plan looks at its written rows once for the blocks, tries each block
// length at up to n / length counts (n · log n in all) and offers up to n rows a plan, each offer
// weighed against the P plans kept there: about n² · P² steps. The shortest plan kept for the rows
// below each row, { lines, steps }, row by row.
function planFromBelow(keys, changes, sameFor) {
  const rowCount = keys.length;
  // kept[row]: the plans for the rows below `row`, each as its last step and the plan before it:
  // { lines, repeats, written, step, before }.
  const kept = Array.from({ length: rowCount + 1 }, () => []);
  kept[0].push({ lines: 0, repeats: 0, written: rowSet(rowCount), step: null, before: null });
  const offer = (row, plan) => {
    const plans = kept[row];
    if (plans.length === PLANS_PER_ROW && !shorter(plan, plans.at(-1))) return;
    if (plans.some((other) => outdoes(other, plan))) return;
    const rest = plans.filter((other) => !outdoes(plan, other));
    rest.push(plan);
    rest.sort((one, other) => (shorter(one, other) ? -1 : shorter(other, one) ? 1 : 0));
    kept[row] = rest.slice(0, PLANS_PER_ROW);
  };
  for (let row = 0; row < rowCount; ++row)
    for (const here of kept[row]) {
      offer(row + 1, {
        lines: here.lines + rowLines(changes, row),
        repeats: here.repeats,
        written: withRow(here.written, row),
        step: { row },
        before: here,
      });
      // All repeats from here cost one line: the first way found to each row is as good as any.
      const fromFor = blockStarts(row, changes, sameFor, writtenRunEnds(here.written, row));
      for (const [end, step] of repeatEnds(row, fromFor, sameFor, rowCount))
        offer(end, {
          lines: here.lines + 1,
          repeats: here.repeats + 1,
          written: here.written,
          step,
          before: here,
        });
    }
  return kept.map(([plan]) => {
    const steps = [];
    for (let step = plan; step.step; step = step.before) steps.push(step.step);
    return { lines: plan.lines, steps: steps.reverse() };
  });
}

// The shortest plan that writes out the rows below the opening's end in full and after them
// repeats blocks of the opening or writes rows that nothing repeats: a pattern worked once, then
// repeated. Rows of the opening below the first that a repeat names need not be written out: the
// shortest plan found for them from below (`below[row]`) takes their place, so that a few plain
// rows before the pattern are repeated too. Repeats name the latest block that reads as the rows
// ahead, which leaves the most rows to that plan.
//
// Each end of the opening is tried, lowest first, until the best plan from below for the rows
// under it takes as many lines as the best plan found. Cost: for each opening, for each row after
// it, a look at the rows before for blocks and each block length at up to n / length counts: at
// most n² · (n + n · log n) steps for n rows, a few milliseconds as the openings stop early.
function planAfterOpening(keys, changes, sameFor, below) {
  const rowCount = keys.length;
  let best = null;
  // writtenLines[row]: the lines that the rows below `row` take written out.
  const writtenLines = new Int32Array(rowCount + 1);
  for (let row = 0; row < rowCount; ++row)
    writtenLines[row + 1] = writtenLines[row] + rowLines(changes, row);
  for (let opening = 0; opening <= rowCount; ++opening) {
    if (best && below[opening].lines + (opening < rowCount ? 1 : 0) >= best.lines) break;
    const runEnd = Int32Array.from({ length: rowCount }, (_, row) =>
      row < opening ? opening : row,
    );
    // linesFrom[row], stepAt[row]: the fewest lines for the rows from `row` on, and the first step.
    const linesFrom = new Int32Array(rowCount + 1),
      stepAt = [];
    for (let row = rowCount - 1; row >= opening; --row) {
      linesFrom[row] = rowLines(changes, row) + linesFrom[row + 1];
      stepAt[row] = { row };
      // Each block length from the longest, at each count: the first to reach a row takes it.
      const fromFor = blockStarts(row, changes, sameFor, runEnd, true);
      for (let length = fromFor.length - 1; length >= 1; --length)
        for (let count = 1; row + count * length <= rowCount; ++count) {
          if (sameFor[fromFor[length]][row + (count - 1) * length] < length) break;
          const end = row + count * length;
          if (1 + linesFrom[end] < linesFrom[row]) {
            linesFrom[row] = 1 + linesFrom[end];
            stepAt[row] = { row, from: fromFor[length], length, count };
          }
        }
    }
    const after = [];
    for (let row = opening; row < rowCount;) {
      const step = stepAt[row];
      after.push(step);
      row += step.length ? step.length * step.count : 1;
    }
    // The first row a repeat names: those below it may be laid out as they are best from below.
    const named = Math.min(
      opening,
      ...after.filter((step) => step.length).map((step) => step.from),
    );
    const head =
      below[named].lines < writtenLines[named]
        ? below[named]
        : {
            lines: writtenLines[named],
            steps: Array.from({ length: named }, (_, row) => ({ row })),
          };
    const lines = head.lines + writtenLines[opening] - writtenLines[named] + linesFrom[opening];
    if (!best || lines < best.lines) {
      const written = Array.from({ length: opening - named }, (_, k) => ({ row: named + k }));
      best = { lines, steps: [...head.steps, ...written, ...after] };
    }
  }
  return best.steps;
}

/**
 * How to write the rows in few lines: each row written out, or a run of rows that repeats
 * an earlier block `count` times in a row (`{ row, from, length, count }`, rows from 0). A block is
 * made of rows written out in full, never of rows that were themselves only repeated, and starts
 * on a row without a colour change before it, so that "rep rows a–b" leaves no doubt about which
 * instructions it takes in.
 *
 * The fewest lines under that rule would mean weighing every choice of rows to write out, too
 * many to try (blocks may not be built from repeats, so a shortest plan for the lower rows is not
 * part of a shortest plan for all). Two searches that each find most layouts a knitter would write
 * are run, and the shorter plan taken: plans from the first row up, which find blocks written in
 * several places, and plans that write an opening and then repeat it, which find long patterns
 * repeated whole, with the rows before the pattern (a few plain rows, a first stripe) laid out as
 * the first search lays them. Together some tens of milliseconds for a plain chart of the most
 * rows, where every block matches; far fewer where rows differ.
 */
function rowPlan(keys, changes) {
  const sameFor = matchLengths(keys);
  const below = planFromBelow(keys, changes, sameFor),
    fromBelow = below[keys.length].steps,
    afterOpening = planAfterOpening(keys, changes, sameFor, below);
  return planLines(afterOpening, changes) < planLines(fromBelow, changes)
    ? afterOpening
    : fromBelow;
}

// Counts as words, so that a count never stands next to a row number ("rows 1–2 four more times").
const ONES = Object.freeze(
  "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen".split(
    " ",
  ),
);
const TENS = Object.freeze("_ _ twenty thirty forty fifty sixty seventy eighty ninety".split(" "));

function countWords(n) {
  if (n < 20) return ONES[n];
  if (n < 100) return `${TENS[Math.floor(n / 10)]}${n % 10 ? `-${ONES[n % 10]}` : ""}`;
  const rest = n % 100;
  return `${ONES[Math.floor(n / 100)]} hundred${rest ? ` and ${countWords(rest)}` : ""}`;
}

const TIMES = ["once more", "twice more"];
const rowsNamed = (first, count) =>
  count === 1 ? `row ${first + 1}` : `rows ${first + 1}–${first + count}`;

function repeatLine({ row, from, length, count }) {
  const times = TIMES[count - 1] ?? `${countWords(count)} more times`;
  const block = rowsNamed(from, length);
  return `Rep ${block} ${times} (${rowsNamed(row, length * count)}).`;
}

// ---- The bind-off ------------------------------------------------------------------------

// The front stitches of the row the bind-off works, so that it continues the fabric, and whether
// that row goes on with a pattern: the pattern's next row where the rows truly repeat (the
// pattern's rows are worked at least twice), otherwise each stitch as the top row shows it. A
// motif whose first and last rows happen to match is no repeat.
function bindOffRow(chart) {
  const rowCount = chart.courses,
    row = (j) => chart.cells.slice(j * chart.wales, (j + 1) * chart.wales);
  const same = (j, k) => row(j).every((s, i) => s === row(k)[i]);
  for (let period = 1; 2 * period <= rowCount; ++period) {
    let repeats = true;
    for (let j = period; j < rowCount && repeats; ++j) repeats = same(j, j - period);
    if (repeats) return { front: row(rowCount - period), goesOn: true };
  }
  return { front: row(rowCount - 1), goesOn: false };
}

// "Bind off in pattern" is read two ways: each stitch as it faces the knitter, or the pattern
// kept going, which in seed is the opposite stitch. It is said only where both give the bind-off
// row; otherwise the line says how each stitch is worked, or writes the row out.
function bindOffLine(chart) {
  const { front, goesOn } = bindOffRow(chart),
    rightSide = chart.courses % 2 === 0;
  const worked = workedStitches(front, rightSide),
    facing = `With ${rightSide ? "RS" : "WS"} facing`;
  if (worked.every((s) => s === worked[0]))
    return `${facing}, bind off all stitches ${worked[0] === "k" ? "knitwise" : "purlwise"}.`;
  const top = chart.cells.slice(-chart.wales);
  if (!goesOn)
    return `${facing}, bind off, knitting the knit stitches and purling the purl stitches as they face you.`;
  if (front.every((s, i) => s === top[i])) return `${facing}, bind off in pattern.`;
  return `${facing}, bind off, working the stitches as the next row of the pattern: ${rowText(worked)}`;
}

/**
 * The chart as a hand knitter's written instructions (text): a heading from `swatch` (its yarn,
 * and its size and gauge: `settled`, as settledFigures gives them, or on the needles), then the
 * rows.
 */
export function writtenInstructions(chart, swatch, settled = null) {
  const key = colourKey(chart),
    many = yarnsOf(key).length > 1;
  const colourOf = (j) => key.get(chart.colours[j]);
  const stitches = chart.wales === 1 ? "1 stitch" : `${chart.wales} stitches`;
  const lines = [...heading(chart, swatch, key, settled), ""];
  lines.push(many ? `Cast on ${stitches} with ${named(colourOf(0))}.` : `Cast on ${stitches}.`);
  const changes = colourChanges(chart, key);
  const rows = Array.from(
    { length: chart.courses },
    (_, j) => `(${j % 2 === 0 ? "RS" : "WS"}): ${rowText(rowStitches(chart, j))}`,
  );
  const keys = rows.map((row, j) => `${changes[j]}\n${colourOf(j).letter}\n${row}`);
  for (const step of rowPlan(keys, changes)) {
    if (step.length) {
      lines.push(repeatLine(step));
      continue;
    }
    if (changes[step.row]) lines.push(changes[step.row]);
    lines.push(`Row ${step.row + 1} ${rows[step.row]}`);
  }
  lines.push(bindOffLine(chart));
  return lines.join("\n") + "\n";
}
