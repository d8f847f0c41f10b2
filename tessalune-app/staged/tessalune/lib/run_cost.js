// What a settle or a simulation of a swatch will cost before it starts: its time, from the rates
// measured on a reference machine or, once runs have gone in this session, from the rates seen
// here; and whether the program can hold it at all. Pure: the page asks, shows and refuses.

import { SIM_DEFAULTS } from "./init.js";
import { SETTLE } from "./stitch_net.js";

// What whole runs took, from the press of the button to the run's end, as the page ran them in
// the real program on lavapipe: a start (the run's creation; none is seen apart from the frames)
// and milliseconds per settle frame or simulation step, a fixed part and a part per stitch.
// Measured (tools/measure_page_runs.py) for stockinette, on the machine otherwise idle and with
// other work on it (load 20 to 30): settles of 12 x 10 in 9 and 29 s (190 frames), 30 x 10 in 17
// and 26 s (265), 24 x 12 in 22 and 39 s (441), 20 x 20 in 63 and 88 s (1,000), 40 x 40 in 239
// and 263 s (1,420); simulations to rest of 12 x 10 in 58 and 117 s (1,638 steps), 30 x 10 in 70
// and 177 s (1,750), 24 x 12 in 73 and 158 s (1,730), 20 x 20 in 81 and 183 s (1,730). The rates
// lie between the two, so that the first estimate of a session is within a factor of two of
// either, and so are the idle runs after learning from any other idle run. (The expected frames
// grow from 20 to 40 rows faster than the measured ones: a loaded 12 x 10 settle and a loaded
// 40 x 40 one, learnt from each other, are 2.2 times apart.) A settle batch of these sizes is
// mostly one frame: its round trip takes longer than the 50 ms a batch aims at. Larger swatches,
// timed by the frame under load: settle 356 to 696 ms a frame at 64 x 64, 804 at 96 x 96;
// simulation 576 to 946 ms a step at 64 x 64, 966 at 96 x 96.
export const REFERENCE_RATES = Object.freeze({
  settle: { startMs: 0, fixedMs: 48, perStitchMs: 0.1 },
  sim: { startMs: 0, fixedMs: 38, perStitchMs: 0.1 },
});

// A first estimate from the machine's pace (machine_pace.js): how much faster than the reference
// rates whole runs went on the reference machine at rest (those rates lie between runs at rest and
// runs with other work on it), and how steeply they slow with its slowdown. The pace is one
// thread's; the graphics device's work is spread over every core, and so shares each of them with
// the busy programs: at 40 of them on 8 cores the pace was 3 times slower, a 12 x 10 settle 4.6
// times (10.3 s at rest, 47.6 s loaded).
const AT_REST = Object.freeze({ settle: 0.53, sim: 0.7 });
const SLOWDOWN_POWER = 1.5;

// How many frames a settle and how many steps a simulation take to come to rest. A settle's
// frames grow with its rows a little faster than in proportion, whatever its width (the fabric
// shortens along its wales): stockinette, the slowest preset to settle, took 190 to 265 frames at
// 10 rows, 441 at 12, 1,000 at 20, 825 to 1,090 at 30 and 1,420 at 40 (web-tests/gpu/
// measure_run_cost.mjs), up to the net's frame limit. The yarns came to rest (the page's
// stillness test) after 1,638 to 1,750 steps at the sizes above.
const settleFrames = (courses) => 16 * courses ** 1.25;
const SIM_STEPS_TO_REST = 1700;

// Above this many seconds the page asks before it starts a run.
export const ASK_ABOVE_SECONDS = 60;
// Frames or steps longer than this many milliseconds keep the page from answering promptly.
const SLUGGISH_MS = 500;

// What one stitch holds while it is settled or simulated, in bytes, over all the program's
// processes: the plug-in's buffers (16 KB a stitch through the command path) and the page's loops,
// yarn tubes and their copies; simulating took 500 MB more than the program at rest for 64 x 64
// stitches and 900 MB for 96 x 96. A run is kept within MEMORY_BUDGET, so that it leaves room on
// a computer of 8 GB beside the system and the designer's other programs. This bound is the only
// one the page needs: the plug-in's own limit on a simulation's yarn segments (2^19 - 1 at its
// smaller memory tier, 12 segments a stitch) lies at more than twice as many stitches.
export const BYTES_PER_STITCH = 110 * 1024;
export const MEMORY_BUDGET = 2 * 1024 ** 3;

const stitchesOf = (swatch) => swatch.wales * swatch.courses;

/** The largest number of stitches the program can hold. */
export const STITCH_LIMIT = Math.floor(MEMORY_BUDGET / BYTES_PER_STITCH);

/** The most courses a swatch `wales` stitches wide may have. */
export function coursesLimit(wales) {
  return Math.floor(STITCH_LIMIT / wales);
}

/**
 * What runs cost in this session: the latest whole run of each kind (one that went to its own
 * end: a settle at rest or at its frame limit, a simulation come to rest or at its last step),
 * the seconds it took set against the reference's for its size. Later estimates scale the
 * reference by that factor, so that they follow this machine and its load. A run cut short
 * (accepted early, stopped, failed, dropped) is not counted: its first frames, which carry the
 * start and the smallest batches, would stand for the whole.
 */
export class RunRates {
  #factor = { settle: null, sim: null };
  #slowdown = null; // how many times slower than the reference machine at rest this one works now

  /**
   * This machine works `times` times slower than the reference one at rest (machine_pace.js):
   * until a whole run has gone, estimates follow that.
   */
  machine(times) {
    if (times > 0 && Number.isFinite(times)) this.#slowdown = times;
  }

  /** The latest measure of the machine's pace given (machine), or null. */
  get slowdown() {
    return this.#slowdown;
  }

  /** A whole run of `kind` on `swatch` took `seconds` from its start to its end. */
  observe(kind, swatch, seconds) {
    const reference = referenceSeconds(kind, swatch);
    if (!(seconds > 0) || !(reference > 0)) return;
    this.#factor[kind] = seconds / reference;
  }

  /**
   * How much slower (above 1) or faster than the reference runs of `kind` go here. Until a run
   * of that kind has gone, the other kind's factor stands in: both run on the same graphics
   * device, and a simulation always follows a settle, so its first estimate already follows this
   * machine.
   */
  factor(kind) {
    const other = kind === "settle" ? "sim" : "settle";
    // A machine measured faster than the reference at rest is taken to run as that one: on a quiet
    // machine one thread's pace swings with what else runs, the runs' time hardly.
    const machine =
      this.#slowdown === null ? 1 : AT_REST[kind] * Math.max(1, this.#slowdown) ** SLOWDOWN_POWER;
    return this.#factor[kind] ?? this.#factor[other] ?? machine;
  }

  /** Milliseconds per frame or step of a run of `kind` on `stitches` stitches. */
  msPer(kind, stitches) {
    return referenceMs(kind, stitches) * this.factor(kind);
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

/** Frames a settle, or steps a simulation, of `swatch` is expected to take to come to rest. */
export function runUnits(kind, swatch) {
  return kind === "settle"
    ? Math.min(SETTLE.maxFrames, Math.ceil(settleFrames(swatch.courses)))
    : Math.min(SIM_DEFAULTS.totalSteps, SIM_STEPS_TO_REST);
}

function referenceSeconds(kind, swatch) {
  const units = runUnits(kind, swatch);
  return (REFERENCE_RATES[kind].startMs + units * referenceMs(kind, stitchesOf(swatch))) / 1000;
}

/** Seconds a settle or simulation of `swatch` is expected to take, at `rates`. */
export function runSeconds(kind, swatch, rates = new RunRates()) {
  return referenceSeconds(kind, swatch) * rates.factor(kind);
}

/**
 * A length of time as people say it: "about 7 s" and "about 45 s" (to 5 s), "about 1 min 20 s"
 * (to 10 s) up to three minutes, "about 12 min", "about 2 h 10 min"; never "2 min 0 s".
 */
export function durationText(seconds) {
  if (seconds < 9.5) return `about ${Math.max(1, Math.round(seconds))} s`;
  if (seconds < 57.5) return `about ${5 * Math.round(seconds / 5)} s`;
  if (seconds < 175) {
    const tens = Math.round(seconds / 10),
      minutes = Math.floor(tens / 6);
    return `about ${minutes} min${tens % 6 ? ` ${10 * (tens % 6)} s` : ""}`;
  }
  const minutes = Math.round(seconds / 60);
  if (minutes < 90) return `about ${minutes} min`;
  const hours = Math.floor(minutes / 60),
    rest = minutes % 60;
  return `about ${hours} h${rest ? ` ${rest} min` : ""}`;
}

const RUN_WORDS = { settle: ["settle", "Settling"], sim: ["simulate", "Simulating"] };

/**
 * What to do before a run of `kind` on `swatch`: `{ go: "refuse", text }`
 * when the program cannot hold it, `{ go: "ask", title, text, seconds }` when it takes longer
 * than the page starts without asking (or than the longest run agreed to, `agreedSeconds`),
 * else `{ go: "start", seconds }`.
 */
export function runVerdict(kind, swatch, { rates = new RunRates(), agreedSeconds = 0 } = {}) {
  const [verb, doing] = RUN_WORDS[kind];
  const stitches = stitchesOf(swatch),
    limit = STITCH_LIMIT,
    courses = coursesLimit(swatch.wales);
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
  const seconds = runSeconds(kind, swatch, rates);
  if (seconds <= Math.max(ASK_ABOVE_SECONDS, agreedSeconds)) return { go: "start", seconds };
  const measured =
    rates.measured.settle || rates.measured.sim
      ? "at the speed of the runs so far"
      : rates.slowdown !== null
        ? "at the speed this computer works just now"
        : "on a computer like this one";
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
