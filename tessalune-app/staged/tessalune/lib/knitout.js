// Knitout of a stitch chart for a V-bed machine (knitout_read.js reads it back).
//
// Wale i of the chart is needle i + 1. The chart shows the right side as seen from the front; the
// front bed faces the knitter and its needles count up from the knitter's left, so a loop knitted
// on front needle i + 1 shows its V at wale i. A purl is the same loop knitted on the back bed,
// which turns its bump towards the knitter.
//
// Palette colour k knits with carrier k + 1, except that entries of one colour are one yarn, in the
// carrier of the first of them; only the carriers the rows use are named as yarns.
// Each carrier alternates its pass direction and knits its last course leftward, so the last
// course's carrier waits at the left edge: the bind-off runs rightward from needle 1 and chains its
// tail on over TAIL empty needles past the right edge, which also marks the bind-off for the reader
// by racking even on a chart one wale wide.

import { PURL, checkedChart, stitchAt } from "./chart.js";
import { colourName } from "./colour_names.js";
import { CAST_ON_HEADER, OWN_PALETTE_MARK } from "./knitout_read.js";

const TAIL = 3;
const MM_PER_INCH = 25.4;

const opposite = (direction) => (direction === "+" ? "-" : "+");
const needle = (wale) => wale + 1;

// Needles per inch for a needle pitch in millimetres.
const gaugeOf = (needlePitch) => Math.max(1, Math.round(MM_PER_INCH / needlePitch));

/** The wales in the order a pass meets them. */
const inPassOrder = (wales, direction) =>
  Array.from({ length: wales }, (_, k) => (direction === "+" ? k : wales - 1 - k));

/** The carrier of each palette entry: the first entry's of that colour, counted from 1. */
const carriersOf = (palette) =>
  palette.map((hex) => 1 + palette.findIndex((other) => other.toLowerCase() === hex.toLowerCase()));

/** Per course: its carrier, direction, and whether it is that carrier's first or last course. */
function coursePlan(chart) {
  const carrierOf = carriersOf(chart.palette);
  const carriers = chart.colours.map((colour) => carrierOf[colour]);
  const total = new Map(),
    seen = new Map();
  for (const carrier of carriers) total.set(carrier, (total.get(carrier) ?? 0) + 1);
  return carriers.map((carrier) => {
    const k = seen.get(carrier) ?? 0,
      n = total.get(carrier);
    seen.set(carrier, k + 1);
    return {
      carrier,
      direction: (n - 1 - k) % 2 ? "+" : "-",
      first: k === 0,
      last: k === n - 1,
    };
  });
}

// Tucks on alternate needles one way, the others on the way back, then a plain pass, ending
// where the first course starts. Each pass starts where its carrier stands: the first way tucks
// the needle it ends on, so the way back starts behind the carrier, and when the way back has no
// tuck at its end, it misses that needle so that the plain pass can start there.
function castOn(lines, wales, { carrier, direction }) {
  const away = opposite(direction),
    order = inPassOrder(wales, away);
  const firstWay = order.filter((_, k) => (wales - 1 - k) % 2 === 0);
  const back = inPassOrder(wales, direction).filter((wale) => !firstWay.includes(wale));
  lines.push("; cast-on");
  for (const wale of firstWay) lines.push(`tuck ${away} f${needle(wale)} ${carrier}`);
  for (const wale of back) lines.push(`tuck ${direction} f${needle(wale)} ${carrier}`);
  if (back.at(-1) !== order[0]) lines.push(`miss ${direction} f${needle(order[0])} ${carrier}`);
  for (const wale of order) lines.push(`knit ${away} f${needle(wale)} ${carrier}`);
}

// Moves each loop to the bed its next stitch is knitted on.
function transfers(lines, onBack, wantBack) {
  onBack.forEach((back, wale) => {
    if (back === wantBack[wale]) return;
    const n = needle(wale);
    lines.push(back ? `xfer b${n} f${n}` : `xfer f${n} b${n}`);
    onBack[wale] = wantBack[wale];
  });
}

function course(lines, chart, j, { carrier, direction }) {
  lines.push(`; course ${j + 1}, carrier ${carrier}`);
  for (const wale of inPassOrder(chart.wales, direction)) {
    const bed = stitchAt(chart, wale, j) === PURL ? "b" : "f";
    lines.push(`knit ${direction} ${bed}${needle(wale)} ${carrier}`);
  }
}

// Knit a loop, move it onto the next needle to the right, knit the two together, and so on; the
// chain runs on past the edge as the tail, and its last loop is dropped once the yarn is out.
function bindOff(lines, onBack, carrier) {
  lines.push("; bind-off");
  transfers(
    lines,
    onBack,
    onBack.map(() => false),
  );
  const end = needle(onBack.length - 1) + TAIL;
  for (let n = needle(0); n <= end; ++n) {
    lines.push(`knit + f${n} ${carrier}`);
    if (n < end) lines.push(`xfer f${n} b${n}`, "rack 1", `xfer b${n} f${n + 1}`, "rack 0");
  }
  lines.push(`outhook ${carrier}`, `drop f${end}`);
}

// The yarn in the carrier of each palette colour the rows use, named as a knitter would and with
// its exact colour; the whole palette follows in a comment, so that reading the file back keeps
// the colours no row uses without listing them as yarns.
function yarnHeaders({ palette, colours }) {
  const carriers = carriersOf(palette);
  const used = new Set(colours.map((colour) => carriers[colour]));
  return [
    ...palette.flatMap((hex, k) =>
      used.has(k + 1) ? [`;;Yarn-${k + 1}: ${colourName(hex)} ${hex}`] : [],
    ),
    `${OWN_PALETTE_MARK} ${palette.join(" ")}`,
  ];
}

/** The chart as a knitout file for a V-bed machine (needlePitch in millimetres). */
export function knitoutText(chart, { needlePitch } = {}) {
  const c = checkedChart(chart, chart?.wales, chart?.courses);
  if (!Number.isFinite(needlePitch) || needlePitch <= 0)
    throw new Error(`The needle pitch ${needlePitch} is not a length in millimetres.`);
  const lines = [
    ";!knitout-2",
    ";;Machine: generic V-bed",
    `;;Gauge: ${gaugeOf(needlePitch)}`,
    ";;Carriers: 1 2 3 4 5 6 7 8 9 10",
    ";;Position: Center",
    // The plain pass after the tucks is the cast-on's, so that the chart reads back row for row.
    `;;${CAST_ON_HEADER.key}: ${CAST_ON_HEADER.value}`,
    ...yarnHeaders(c),
  ];
  lines.push(
    `; Tessalune chart, ${c.wales} wales by ${c.courses} courses: wale i on needle i+1, purls on the back bed`,
  );
  const plan = coursePlan(c);
  const onBack = new Array(c.wales).fill(false);
  plan.forEach((p, j) => {
    if (p.first) lines.push(`inhook ${p.carrier}`);
    if (j === 0) castOn(lines, c.wales, p);
    transfers(
      lines,
      onBack,
      Array.from({ length: c.wales }, (_, wale) => stitchAt(c, wale, j) === PURL),
    );
    course(lines, c, j, p);
    if (p.first) lines.push(`releasehook ${p.carrier}`);
    if (p.last && j < c.courses - 1) lines.push(`outhook ${p.carrier}`);
  });
  bindOff(lines, onBack, plan[plan.length - 1].carrier);
  return lines.join("\n") + "\n";
}
