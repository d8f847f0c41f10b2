// Knitout of a stitch chart for a V-bed machine, and charts read back from knitout.
//
// Wale i of the chart is needle i + 1. The chart shows the right side as seen from the front; the
// front bed faces the knitter and its needles count up from the knitter's left, so a loop knitted
// on front needle i + 1 shows its V at wale i. A purl is the same loop knitted on the back bed,
// which turns its bump towards the knitter.
//
// Palette colour k knits with carrier k + 1. Each carrier alternates its pass direction and knits
// its last course leftward, so the last course's carrier waits at the left edge: the bind-off runs
// rightward from needle 1 and chains its tail on over TAIL empty needles past the right edge, which
// also marks the bind-off for the reader by racking even on a chart one wale wide.

import { DEFAULT_PALETTE, KNIT, MAX_PALETTE, PURL, checkedChart, stitchAt } from "./chart.js";
import { SWATCH_LIMITS } from "./swatch.js";
import { KnitoutLineError, NeedleBed, knitoutOps } from "./needle_check.js";

const TAIL = 3;
const MM_PER_INCH = 25.4;

const opposite = (direction) => (direction === "+" ? "-" : "+");
const needle = (wale) => wale + 1;

// Needles per inch for a needle pitch in millimetres.
const gaugeOf = (needlePitch) => Math.max(1, Math.round(MM_PER_INCH / needlePitch));

/** The wales in the order a pass meets them. */
const inPassOrder = (wales, direction) =>
  Array.from({ length: wales }, (_, k) => (direction === "+" ? k : wales - 1 - k));

/** Per course: its carrier, direction, and whether it is that carrier's first or last course. */
function coursePlan(chart) {
  const total = new Map(), seen = new Map();
  for (const colour of chart.colours) total.set(colour, (total.get(colour) ?? 0) + 1);
  return chart.colours.map((colour) => {
    const k = seen.get(colour) ?? 0, n = total.get(colour);
    seen.set(colour, k + 1);
    return { carrier: colour + 1, direction: (n - 1 - k) % 2 ? "+" : "-", first: k === 0, last: k === n - 1 };
  });
}

// Tucks on alternate needles one way, the others on the way back, then a plain pass, ending
// where the first course starts.
function castOn(lines, wales, { carrier, direction }) {
  const firstWay = inPassOrder(wales, opposite(direction)).filter((_, k) => k % 2 === 0);
  const back = inPassOrder(wales, direction).filter((wale) => !firstWay.includes(wale));
  lines.push("; cast-on");
  for (const wale of firstWay) lines.push(`tuck ${opposite(direction)} f${needle(wale)} ${carrier}`);
  for (const wale of back) lines.push(`tuck ${direction} f${needle(wale)} ${carrier}`);
  for (const wale of inPassOrder(wales, opposite(direction))) lines.push(`knit ${opposite(direction)} f${needle(wale)} ${carrier}`);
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
  transfers(lines, onBack, onBack.map(() => false));
  const end = needle(onBack.length - 1) + TAIL;
  for (let n = needle(0); n <= end; ++n) {
    lines.push(`knit + f${n} ${carrier}`);
    if (n < end) lines.push(`xfer f${n} b${n}`, "rack 1", `xfer b${n} f${n + 1}`, "rack 0");
  }
  lines.push(`outhook ${carrier}`, `drop f${end}`);
}

/** The chart as a knitout file for a V-bed machine (needlePitch in millimetres). */
export function knitoutText(chart, { needlePitch } = {}) {
  const c = checkedChart(chart, chart?.wales, chart?.courses);
  if (!Number.isFinite(needlePitch) || needlePitch <= 0) throw new Error(`The needle pitch ${needlePitch} is not a length in millimetres.`);
  const lines = [";!knitout-2", ";;Machine: generic V-bed", `;;Gauge: ${gaugeOf(needlePitch)}`,
    ";;Carriers: 1 2 3 4 5 6 7 8 9 10", ";;Position: Center"];
  lines.push(`; Tessalune chart, ${c.wales} wales by ${c.courses} courses: wale i on needle i+1, purls on the back bed`);
  const plan = coursePlan(c);
  const onBack = new Array(c.wales).fill(false);
  plan.forEach((p, j) => {
    if (p.first) lines.push(`inhook ${p.carrier}`);
    if (j === 0) castOn(lines, c.wales, p);
    transfers(lines, onBack, Array.from({ length: c.wales }, (_, wale) => stitchAt(c, wale, j) === PURL));
    course(lines, c, j, p);
    if (p.first) lines.push(`releasehook ${p.carrier}`);
    if (p.last && j < c.courses - 1) lines.push(`outhook ${p.carrier}`);
  });
  bindOff(lines, onBack, plan[plan.length - 1].carrier);
  return lines.join("\n") + "\n";
}

// ---- Reading -------------------------------------------------------------------------------

const limit = (key) => SWATCH_LIMITS.find(([name]) => name === key)[2];
const MAX_WALES = limit("wales");
const MAX_COURSES = limit("courses");

const refuse = (op, what) => { throw new KnitoutLineError(op, what); };

// Phases: "start" → "cast-on" (tucks, then one plain pass) → "courses" → "end" (the bind-off,
// from its first racking, or whatever follows the first drop).
class ChartReader {
  phase = "start";
  bed = new NeedleBed();
  carriersIn = new Set();
  tucked = new Set();
  tuckCarrier = null;
  passes = [];        // { op, carrier, direction, stitches: [{ index, bed }], castOn }
  chainNeedle = null;  // in the bind-off: the needle of the last knit when no transfer followed it

  ignore() {}

  split(op) {
    refuse(op, "split is not supported");
  }

  bringIn(op) {
    for (const c of op.carriers) {
      if (c > MAX_PALETTE) refuse(op, `carrier ${c} has no chart colour (carriers 1 to ${MAX_PALETTE} are read)`);
      this.carriersIn.add(c);
    }
  }

  takeOut(op) {
    for (const c of op.carriers) this.carriersIn.delete(c);
  }

  oneCarrier(op) {
    if (op.carriers.length !== 1)
      refuse(op, op.carriers.length ? `${op.name} with more than one carrier can't be read as one yarn colour` : `${op.name} without a carrier can't be read`);
    if (!this.carriersIn.has(op.carriers[0])) refuse(op, `carrier ${op.carriers[0]} is not in`);
    return op.carriers[0];
  }

  tuck(op) {
    if (this.phase !== "start" && this.phase !== "cast-on")
      refuse(op, "tuck is only read in a cast-on (tucks on empty front needles before the first knit)");
    const carrier = this.oneCarrier(op);
    if (op.needle.bed !== "f" || this.bed.count(op.needle) > 0) refuse(op, "a cast-on tucks once on each empty front needle");
    if (this.tuckCarrier !== null && carrier !== this.tuckCarrier) refuse(op, "a cast-on tucks with one carrier");
    this.tuckCarrier = carrier;
    this.tucked.add(op.needle.index);
    this.bed.set(op.needle, 1, op);
    this.phase = "cast-on";
  }

  miss(op) {
    if (this.phase !== "start" && this.phase !== "cast-on") refuse(op, "miss is only read in a cast-on");
  }

  knit(op) {
    const carrier = this.oneCarrier(op);
    if (this.phase === "end") return this.chainKnit(op);
    // Tucks start single loops on empty needles and transfers at rack 0 only swap beds, so each
    // wale's one loop is on exactly one bed here.
    if (this.bed.count(op.needle) === 0)
      refuse(op, `${op.needle.name} holds no loop${this.phase === "start" ? " (the file has no cast-on)" : ""}`);
    this.addStitch(op, carrier, { index: op.needle.index, bed: op.needle.bed });
  }

  addStitch(op, carrier, stitch) {
    const pass = this.passes[this.passes.length - 1];
    const onward = (a, b) => (op.direction === "+" ? b > a : b < a);
    if (pass && pass.carrier === carrier && pass.direction === op.direction && onward(pass.stitches.at(-1).index, stitch.index))
      return void pass.stitches.push(stitch);
    if (pass?.castOn) this.checkCastOn(pass);
    const castOn = this.phase === "cast-on";
    // One pass over the limit may still be the bind-off's first knit.
    if (!castOn && this.passes.length > MAX_COURSES + 1) tooManyCourses(this.passes.filter((p) => !p.castOn));
    this.passes.push({ op, carrier, direction: op.direction, stitches: [stitch], castOn });
    this.phase = "courses";
  }

  checkCastOn(pass) {
    const plain = pass.stitches.length === this.tucked.size && pass.stitches.every((s) => s.bed === "f" && this.tucked.has(s.index));
    if (!plain) refuse(pass.op, "the cast-on's tucks must be followed by one plain pass over the tucked needles");
  }

  // After the bind-off starts only a chain is read: each knit follows a transfer of its loop (or
  // knits the same needle again, for a tail knitted in place).
  chainKnit(op) {
    if (this.chainNeedle !== null && this.chainNeedle !== op.needle.name)
      refuse(op, "after the bind-off starts, each knit must follow a transfer of the chain's loop");
    this.chainNeedle = op.needle.name;
  }

  xfer(op) {
    if (this.phase === "end") return void (this.chainNeedle = null);
    if (op.needle.bed === op.needle2.bed || op.needle.index !== op.needle2.index)
      refuse(op, "outside a bind-off a transfer moves a loop to the needle facing it at rack 0");
    this.bed.move(op.needle, op.needle2, op);
  }

  // The first racking starts the bind-off, which began with one knit just before it.
  rack(op) {
    if (op.racking === 0 || this.phase === "end") return;
    const pass = this.passes[this.passes.length - 1];
    if (!pass || pass.castOn || pass.stitches.length !== 1)
      refuse(op, "racking is only read in a bind-off, which starts with one knit before its first racking");
    this.passes.pop();
    this.phase = "end";
  }

  drop(op) {
    if (this.phase === "start" || this.phase === "cast-on") refuse(op, "drop is only read after the courses");
    this.phase = "end";
  }

  chart() {
    const last = this.passes[this.passes.length - 1];
    if (last?.castOn) this.checkCastOn(last);
    const courses = this.passes.filter((p) => !p.castOn);
    if (courses.length === 0) throw new Error("The knitout file knits no courses.");
    tooManyCourses(courses);
    const span = courseSpan(courses[0]);
    for (const pass of courses) sameSpan(pass, span);
    return chartOf(courses, span);
  }
}

// The reader's method for each operation.
const READERS = Object.freeze({
  in: "bringIn", inhook: "bringIn", releasehook: "ignore", out: "takeOut", outhook: "takeOut", stitch: "ignore", pause: "ignore",
  knit: "knit", tuck: "tuck", miss: "miss", split: "split", xfer: "xfer", rack: "rack", drop: "drop",
});

function tooManyCourses(courses) {
  if (courses.length > MAX_COURSES) refuse(courses[MAX_COURSES].op, `a chart holds at most ${MAX_COURSES} courses`);
}

function courseSpan(pass) {
  const indices = pass.stitches.map((s) => s.index);
  const low = Math.min(...indices), high = Math.max(...indices);
  if (high - low + 1 !== indices.length) refuse(pass.op, `the course skips needles between ${low} and ${high}`);
  if (indices.length > MAX_WALES) refuse(pass.op, `a chart holds at most ${MAX_WALES} wales`);
  return { low, high };
}

function sameSpan(pass, { low, high }) {
  const span = courseSpan(pass);
  if (span.low !== low || span.high !== high)
    refuse(pass.op, `the course knits needles ${span.low} to ${span.high} where the first course knits ${low} to ${high}`);
}

function chartOf(courses, { low, high }) {
  const wales = high - low + 1;
  const cells = new Array(wales * courses.length);
  courses.forEach((pass, j) => {
    for (const s of pass.stitches) cells[j * wales + s.index - low] = s.bed === "b" ? PURL : KNIT;
  });
  const colours = courses.map((pass) => pass.carrier - 1);
  const used = Math.max(DEFAULT_PALETTE.length, ...colours.map((c) => c + 1));
  const palette = Array.from({ length: used }, (_, k) => DEFAULT_PALETTE[k % DEFAULT_PALETTE.length]);
  return { wales, courses: courses.length, cells, colours, palette };
}

/**
 * The chart a knitout file knits: each course one pass, front-bed knits as knit cells and back-bed
 * knits as purls, the carrier giving the colour. Throws an Error naming the line and operation for
 * anything a chart can't show.
 */
export function readKnitout(text) {
  const reader = new ChartReader();
  for (const op of knitoutOps(text)) {
    if (op instanceof KnitoutLineError) throw op;
    reader[READERS[op.name]](op);
  }
  return reader.chart();
}
