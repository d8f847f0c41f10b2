// What a settle or a simulation of a swatch will cost before it starts: its time, from the rates
// measured on a reference machine or, once runs have gone in this session, from the rates seen
// here; and whether the program can hold it at all. Pure: the page asks, shows and refuses.

import { POINTS_PER_LOOP } from "./yarns.js";
import { SIM_DEFAULTS } from "./init.js";
import { SETTLE } from "./stitch_net.js";

// Milliseconds per settle frame and per simulation step as the page ran them in the real program
// on lavapipe (8 cores shared with other work), a fixed part and a part per stitch. Measured
// there (tools/measure_page_runs.py): settle 78 to 169 ms a frame at 24 x 24, 356 to 696 at 64 x 64, 804 at 96 x 96;
// simulation 107 to 158 ms a step at 24 x 24, 576 to 946 at 64 x 64, 966 at 96 x 96; a designer
// saw 40 x 40 settle in 115 s and 200 x 200 take about 10 s a step. A settle frame costs the page
// more than the relaxation alone through the command path (web-tests/gpu/measure_run_cost.mjs:
// 33 ms at 24 x 24, 195 at 64 x 64): the page reads back and draws every batch.
export const REFERENCE_RATES = Object.freeze({
  settle: { fixedMs: 40, perStitchMs: 0.1 },
  sim: { fixedMs: 30, perStitchMs: 0.2 },
});

// How many frames a settle and how many steps a simulation take to come to rest: the slowest
// preset to settle, stockinette, takes about 1.6 frames a stitch at 12 x 10 and 2.5 at 20 x 20
// (tools/settle_figures.mjs), up to the net's frame limit; the yarns came to rest (the page's
// stillness test) after 1,620 steps at 12 x 10 and 1,793 at 24 x 24.
const SETTLE_FRAMES_PER_STITCH = 2.5;
const SIM_STEPS_TO_REST = 1800;

// Above this many seconds the page asks before it starts a run.
export const ASK_ABOVE_SECONDS = 60;
// Frames or steps longer than this many milliseconds keep the page from answering promptly.
const SLUGGISH_MS = 500;

// What one stitch holds while it is settled or simulated, in bytes, over all the program's
// processes: the plug-in's buffers (16 KB a stitch through the command path) and the page's loops,
// yarn tubes and their copies; simulating took 500 MB more than the program at rest for 64 x 64
// stitches and 900 MB for 96 x 96. A run is kept within MEMORY_BUDGET, so that it leaves room on
// a computer of 8 GB beside the system and the designer's other programs.
export const BYTES_PER_STITCH = 110 * 1024;
export const MEMORY_BUDGET = 2 * 1024 ** 3;

// The most yarn segments a simulation may have at each memory tier of the plug-in.
export const SEGMENT_LIMIT = Object.freeze({ default: 524287, mid: 1048575 });

const stitchesOf = (swatch) => swatch.wales * swatch.courses;
const segmentLimit = (tier) => SEGMENT_LIMIT[tier] ?? SEGMENT_LIMIT.default;

/** The largest number of stitches the program can hold at memory tier `tier`. */
export function stitchLimit(tier) {
  const byMemory = Math.floor(MEMORY_BUDGET / BYTES_PER_STITCH);
  const bySegments = Math.floor(segmentLimit(tier) / POINTS_PER_LOOP);
  return Math.min(byMemory, bySegments);
}

/** The most courses a swatch `wales` stitches wide may have at memory tier `tier`. */
export function coursesLimit(wales, tier) {
  // Each course is one yarn through POINTS_PER_LOOP points per stitch.
  const segmentsPerCourse = wales * POINTS_PER_LOOP - 1;
  return Math.min(
    Math.floor(stitchLimit(tier) / wales),
    Math.floor(segmentLimit(tier) / segmentsPerCourse),
  );
}

/**
 * The rates of this session: the latest run's milliseconds per frame or step, seen while it ran,
 * set against what the reference rates give for its size. Later estimates scale the reference by
 * that factor, so that they follow this machine and its load.
 */
export class RunRates {
  #factor = { settle: null, sim: null };

  /** A run of `kind` on `stitches` stitches has taken `ms` per frame (settle) or step (sim) so far. */
  observe(kind, stitches, ms) {
    if (!(ms > 0) || !(stitches > 0)) return;
    this.#factor[kind] = ms / referenceMs(kind, stitches);
  }

  /**
   * Milliseconds per frame or step of a run of `kind` on `stitches` stitches. Until a run of that
   * kind has gone, the other kind's factor stands in: both run on the same graphics device, and a
   * simulation always follows a settle, so its first estimate already follows this machine.
   */
  msPer(kind, stitches) {
    const other = kind === "settle" ? "sim" : "settle";
    return referenceMs(kind, stitches) * (this.#factor[kind] ?? this.#factor[other] ?? 1);
  }

  /** Which kinds of run have been timed in this session. */
  get measured() {
    return { settle: this.#factor.settle !== null, sim: this.#factor.sim !== null };
  }
}

function referenceMs(kind, stitches) {
  const { fixedMs, perStitchMs } = REFERENCE_RATES[kind];
  return fixedMs + perStitchMs * stitches;
}

/** Seconds a settle or simulation of `swatch` is expected to take, at `rates`. */
export function runSeconds(
  kind,
  swatch,
  rates = new RunRates(),
  { maxFrames = SETTLE.maxFrames } = {},
) {
  const stitches = stitchesOf(swatch);
  const units =
    kind === "settle"
      ? Math.min(maxFrames, SETTLE_FRAMES_PER_STITCH * stitches)
      : Math.min(SIM_DEFAULTS.totalSteps, SIM_STEPS_TO_REST);
  return (units * rates.msPer(kind, stitches)) / 1000;
}

/** "about 40 s", "about 3 min", "about 2 h 10 min". */
export function durationText(seconds) {
  if (seconds < 30) return `about ${Math.max(1, Math.round(seconds))} s`;
  if (seconds < 100) return `about ${Math.round(seconds / 10) * 10} s`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 90) return `about ${minutes} min`;
  const hours = Math.floor(minutes / 60),
    rest = minutes % 60;
  return `about ${hours} h${rest ? ` ${rest} min` : ""}`;
}

const RUN_WORDS = { settle: ["settle", "Settling"], sim: ["simulate", "Simulating"] };

/**
 * What to do before a run of `kind` on `swatch` at memory tier `tier`: `{ go: "refuse", text }`
 * when the program cannot hold it, `{ go: "ask", title, text, seconds }` when it takes longer
 * than the page starts without asking (or than the longest run agreed to, `agreedSeconds`),
 * else `{ go: "start", seconds }`.
 */
export function runVerdict(
  kind,
  swatch,
  { tier = "default", rates = new RunRates(), maxFrames, agreedSeconds = 0 } = {},
) {
  const [verb, doing] = RUN_WORDS[kind];
  const stitches = stitchesOf(swatch),
    limit = stitchLimit(tier),
    courses = coursesLimit(swatch.wales, tier);
  if (swatch.courses > courses)
    return {
      go: "refuse",
      text:
        `A swatch of ${swatch.wales} × ${swatch.courses} stitches is too large to ${verb}: ` +
        `it would need about ${gigabytes(stitches * BYTES_PER_STITCH)} of memory, more than the program can hold. ` +
        `The largest it can hold is ${limit.toLocaleString("en")} stitches` +
        (courses >= 2
          ? `, such as ${swatch.wales} stitches by ${courses} rows at this width.`
          : "."),
    };
  const seconds = runSeconds(kind, swatch, rates, { maxFrames });
  if (seconds <= Math.max(ASK_ABOVE_SECONDS, agreedSeconds)) return { go: "start", seconds };
  const timed = rates.measured.settle || rates.measured.sim;
  const measured = timed ? "at the speed of the runs so far" : "on a computer like this one";
  // The page answers between two frames or steps: long ones make it slow to answer.
  const sluggish =
    rates.msPer(kind, stitches) > SLUGGISH_MS ? ", and the page answers slowly while it runs" : "";
  const early =
    kind === "settle"
      ? "You can accept the settle before it ends."
      : "You can stop the simulation at any time.";
  return {
    go: "ask",
    seconds,
    title: `${doing} will take ${durationText(seconds)}`,
    text: `${doing} ${swatch.wales} × ${swatch.courses} stitches takes ${durationText(seconds)} ${measured}${sluggish}. ${early} Start it?`,
  };
}

function gigabytes(bytes) {
  return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
}
