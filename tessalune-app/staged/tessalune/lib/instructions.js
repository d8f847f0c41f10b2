// Written instructions for knitting the chart flat by hand, from the bottom. Odd rows are
// right-side rows, worked across the chart from its right edge; even rows are wrong-side rows,
// worked from its left edge with knit and purl exchanged, since the back of a knit is a purl.
// A heading gives the swatch's size, gauge, yarn, colours and needles, as a pattern does.

import { KNIT, stitchAt } from "./chart.js";
import { colourName } from "./colour_names.js";
import { designerTerms } from "./swatch.js";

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

function heading(chart, swatch, key) {
  const terms = designerTerms(swatch);
  const weight = YARN_WEIGHTS.find(([most]) => swatch.tex <= most)[1];
  const needles = NEEDLES_FOR_GAUGE.find(([fewest]) => terms.stitchesPer10cm >= fewest)[1];
  const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;
  const colours = [...key.values()];
  const lines = [
    `Swatch: ${plural(chart.wales, "stitch", "stitches")} and ${plural(chart.courses, "row", "rows")}, about ${terms.widthCm} cm wide and ${terms.heightCm} cm high.`,
    `Gauge: ${Math.round(terms.stitchesPer10cm)} sts and ${Math.round(terms.rowsPer10cm)} rows to 10 cm (4 in) in pattern.`,
    `Yarn: ${weight} weight, ${swatch.tex} tex (about ${metresPer100g(swatch.tex)} m per 100 g)${colours.length === 1 ? `, in ${colours[0].name} (${colours[0].hex})` : ""}.`,
  ];
  if (colours.length > 1)
    lines.push(`Colours: ${colours.map((c) => `${c.letter} ${c.name} (${c.hex})`).join(", ")}.`);
  lines.push(`Needles: ${needles}, or the size that gives the gauge.`);
  return lines;
}

// What the knitter does before row j when its colour differs from the row before: join a new
// yarn, pick up one carried up the side, or cut one left at the other edge and join it again.
function colourChange(j, colour, restsAt) {
  const edge = restsAt.get(colour.letter);
  if (edge === undefined) return `Join colour ${colour.letter} (${colour.name}).`;
  const named = `colour ${colour.letter} (${colour.name})`;
  if (edge === startEdge(j)) return `Change to ${named}, carrying it up the side.`;
  return `Change to ${named}: it was left at the other edge, so cut it and join it again at the start of this row.`;
}

/**
 * The chart as a hand knitter's written instructions (text): a heading from `swatch` (its gauge
 * and yarn), then the rows.
 */
export function writtenInstructions(chart, swatch) {
  const key = colourKey(chart),
    many = key.size > 1;
  const colourOf = (j) => key.get(chart.colours[j]);
  const stitches = chart.wales === 1 ? "1 stitch" : `${chart.wales} stitches`;
  const lines = [...heading(chart, swatch, key), ""];
  lines.push(
    many
      ? `Cast on ${stitches} with colour ${colourOf(0).letter} (${colourOf(0).name}).`
      : `Cast on ${stitches}.`,
  );
  const restsAt = new Map(); // colour letter → the edge its yarn waits at
  for (let j = 0; j < chart.courses; ++j) {
    const colour = colourOf(j);
    if (j > 0 && colour !== colourOf(j - 1)) lines.push(colourChange(j, colour, restsAt));
    lines.push(`Row ${j + 1} (${j % 2 === 0 ? "RS" : "WS"}): ${rowText(rowStitches(chart, j))}`);
    restsAt.set(colour.letter, endEdge(j));
  }
  const top = chart.cells.slice((chart.courses - 1) * chart.wales);
  lines.push(top.every((s) => s === top[0]) ? "Bind off all stitches." : "Bind off in pattern.");
  return lines.join("\n") + "\n";
}
