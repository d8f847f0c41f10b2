// Written instructions for knitting the chart flat by hand, from the bottom. Odd rows are
// right-side rows, worked across the chart from its right edge; even rows are wrong-side rows,
// worked from its left edge with knit and purl exchanged, since the back of a knit is a purl.

import { KNIT, stitchAt } from "./chart.js";

const colourName = (chart, course) => {
  const index = chart.colours[course];
  return `colour ${index + 1} (${chart.palette[index]})`;
};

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

/** The chart as a hand knitter's written instructions (text). */
export function writtenInstructions(chart) {
  const lines = [`Cast on ${chart.wales} ${chart.wales === 1 ? "stitch" : "stitches"} in ${colourName(chart, 0)}.`];
  for (let j = 0; j < chart.courses; ++j) {
    if (j > 0 && chart.colours[j] !== chart.colours[j - 1]) lines.push(`Change to ${colourName(chart, j)}.`);
    lines.push(`Row ${j + 1} (${j % 2 === 0 ? "RS" : "WS"}): ${rowText(rowStitches(chart, j))}`);
  }
  lines.push("Bind off all stitches.");
  return lines.join("\n") + "\n";
}
