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

/** The row's stitches in working order, "k" or "p" as the knitter works them. */
function rowStitches(chart, course) {
  const rightSide = course % 2 === 0;
  return Array.from({ length: chart.wales }, (_, k) => {
    const front = stitchAt(chart, rightSide ? chart.wales - 1 - k : k, course);
    return (front === KNIT) === rightSide ? "k" : "p";
  });
}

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

/** The colours in the order the rows first use them: { index, letter, name, hex }. */
function colourKey(chart) {
  const order = [...new Set(chart.colours)];
  return new Map(
    order.map((index, k) => {
      const hex = chart.palette[index];
      return [index, { letter: String.fromCharCode(65 + k), name: colourName(hex), hex }];
    }),
  );
}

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
  const colours = [...key.values()];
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

const named = (colour) => `colour ${colour.letter} (${colour.name})`;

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

// For each pair of rows a < b: how many rows from a on are written as those from b on.
function matchLengths(keys) {
  const n = keys.length;
  const L = Array.from({ length: n + 1 }, () => new Int32Array(n + 1));
  for (let a = n - 1; a >= 0; --a)
    for (let b = n - 1; b > a; --b) L[a][b] = keys[a] === keys[b] ? L[a + 1][b + 1] + 1 : 0;
  return L;
}

/**
 * How to write the rows in the fewest lines: each row written out, or a run of rows that repeats
 * an earlier block `count` times in a row (`{ row, from, length, count }`, rows from 0). A block
 * starts on a row without a colour change before it, so that "rep rows a–b" leaves no doubt about
 * which instructions it takes in.
 */
function rowPlan(keys, changes) {
  const n = keys.length,
    L = matchLengths(keys);
  const best = Array.from({ length: n + 1 }, () => ({ lines: 0, repeats: 0, step: null }));
  const better = (a, b) => a.lines < b.lines || (a.lines === b.lines && a.repeats < b.repeats);
  for (let j = n - 1; j >= 0; --j) {
    const after = best[j + 1];
    let choice = {
      lines: after.lines + (changes[j] ? 2 : 1),
      repeats: after.repeats,
      step: { row: j },
    };
    for (let a = 0; a < j; ++a) {
      if (changes[a] !== null) continue;
      const most = Math.min(j - a, L[a][j]);
      for (let length = most; length >= 1; --length)
        for (let count = 1; j + count * length <= n; ++count) {
          if (L[a][j + (count - 1) * length] < length) break;
          const rest = best[j + count * length];
          const candidate = {
            lines: rest.lines + 1,
            repeats: rest.repeats + 1,
            step: { row: j, from: a, length, count },
          };
          if (better(candidate, choice)) choice = candidate;
        }
    }
    best[j] = choice;
  }
  const plan = [];
  for (let j = 0; j < n;) {
    const { step } = best[j];
    plan.push(step);
    j += step.length ? step.length * step.count : 1;
  }
  return plan;
}

const TIMES = ["once more", "twice more"];
const rowsNamed = (first, count) =>
  count === 1 ? `row ${first + 1}` : `rows ${first + 1}–${first + count}`;

function repeatLine({ row, from, length, count }) {
  const times = TIMES[count - 1] ?? `${count} more times`;
  const block = rowsNamed(from, length);
  return `Rep ${block} ${times} (${rowsNamed(row, length * count)}).`;
}

// ---- The bind-off ------------------------------------------------------------------------

// The front stitches of the row the bind-off works, so that it continues the fabric: the
// pattern's next row where the rows repeat, otherwise each stitch as the top row shows it.
function bindOffRow(chart) {
  const n = chart.courses,
    row = (j) => chart.cells.slice(j * chart.wales, (j + 1) * chart.wales);
  const same = (a, b) => row(a).every((s, i) => s === row(b)[i]);
  for (let p = 1; p < n; ++p) {
    let repeats = true;
    for (let j = p; j < n && repeats; ++j) repeats = same(j, j - p);
    if (repeats) return row(n - p);
  }
  return row(n - 1);
}

function bindOffLine(chart) {
  const front = bindOffRow(chart),
    rightSide = chart.courses % 2 === 0;
  const worked = new Set(front.map((s) => ((s === KNIT) === rightSide ? "k" : "p")));
  if (worked.size > 1) return "Bind off in pattern.";
  return `Bind off all stitches ${worked.has("k") ? "knitwise" : "purlwise"}.`;
}

/**
 * The chart as a hand knitter's written instructions (text): a heading from `swatch` (its yarn,
 * and its size and gauge: `settled`, as settledFigures gives them, or on the needles), then the
 * rows.
 */
export function writtenInstructions(chart, swatch, settled = null) {
  const key = colourKey(chart),
    many = key.size > 1;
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
