// The time left of a run under way, replayed from recorded runs (run_traces/: the page's kept by
// the runs' GUI test as page-test-output/runs-*-trace.json, the command path's recorded with
// gpu/record_run_trace.mjs): when each answer came, set against when the run really ended.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

import { RunRates, durationText, runSeconds, runUnits } from "../staged/tessalune/lib/run_cost.js";
import {
  ALMOST_DONE_SECONDS,
  ALMOST_DONE_SHARE,
  ALMOST_DONE_TEXT,
  TimeLeft,
} from "../staged/tessalune/lib/time_left.js";
import { SWATCH_DEFAULTS } from "../staged/tessalune/lib/swatch.js";
import { SETTLE } from "../staged/tessalune/lib/stitch_net.js";

const swatch = (wales, courses) => ({ ...SWATCH_DEFAULTS, wales, courses });

// A recorded run as its answers: { at: milliseconds from its start, done: units, and a settle's
// movement and tolerance }.
function answersOf(trace) {
  const { tolerance } = trace;
  if (trace.kind === "settle")
    return trace.answers.map(([at, done, movement]) => ({ at, done, movement, tolerance }));
  let at = 0;
  return trace.steps.map((ms, i) => ({ at: (at += ms), done: i + 1 }));
}

// What the line said at each answer of `trace`, with the seconds the run really had left then,
// for a page whose rates are `rates`.
function replay(trace, rates = new RunRates()) {
  const { kind, wales, courses } = trace;
  const total = kind === "settle" ? SETTLE.maxFrames : trace.total;
  const answers = answersOf(trace);
  const end = answers.at(-1).at;
  const timeLeft = new TimeLeft(kind, swatch(wales, courses), rates, 0);
  return answers.map((answer) => ({
    at: answer.at,
    text: timeLeft.answer({ ...answer, total, nearRest: 50 }),
    left: (end - answer.at) / 1000,
    share: answer.at / end,
  }));
}

// The seconds of "about 1 min 20 s left"; null for a line that tells no time.
function shownSeconds(text) {
  const m = /^about (?:(\d+) h ?)?(?:(\d+) min ?)?(?:(\d+) s)? left$/.exec(text);
  if (!m) return null;
  return 3600 * Number(m[1] ?? 0) + 60 * Number(m[2] ?? 0) + Number(m[3] ?? 0);
}

const trace = (name) =>
  JSON.parse(readFileSync(new URL(`run_traces/${name}.json`, import.meta.url), "utf8"));

// The recorded runs, and the factor within which the line holds past their first tenth: the
// page's own in the real program, and the command path's (the plug-in without the page) for a
// settle of more rows. A trace's "what" says how the machine stood; `slowedAt`, when it slowed
// (milliseconds in).
const TRACES = [
  ["settle_12x10_page_idle", 2],
  ["settle_12x10_page_loaded", 2],
  ["settle_12x10_page_busy", 2],
  ["sim_12x10_page_idle", 2],
  ["sim_12x10_page_loaded", 2],
  ["sim_12x10_page_busy", 2],
  ["sim_12x10_page_slows", 2],
  // A settle of 20 rows comes to rest ever more slowly in its last third: its frames left, told
  // from its latest rate, fall short by up to 1.8 times, which shows once a slow machine makes
  // that third long (the line up to 3.4 times short there).
  ["settle_20x20_idle", 2],
  ["settle_20x20_slows", 3.5],
];

// Within `factor` of the seconds left, or as near as "almost done" would be: a few seconds off
// at the very end is no error a person would see.
const within = (shown, left, factor) =>
  (shown <= factor * left && shown >= left / factor) ||
  Math.abs(shown - left) <= ALMOST_DONE_SECONDS;

// Once the machine has slowed, the line follows within the pace's window: 15 s, or a quarter of
// the run so far. (Before, the time the run really had left held a slowing no line could know.)
const settled = (run, at) =>
  run.slowedAt === undefined || at - run.slowedAt > Math.max(15000, at / 4);

test("time left: past the first tenth of a run, within a factor of two of the time it really had left", () => {
  for (const [name, factor] of TRACES) {
    const run = trace(name);
    for (const { at, text, left, share } of replay(run)) {
      if (share < 0.1 || !settled(run, at)) continue;
      const where = `${name} at ${(at / 1000).toFixed(1)} s: "${text}" with ${left.toFixed(1)} s left`;
      // "Almost done" holds for the last twentieth of a run, or its last seconds.
      const end = answersOf(run).at(-1).at / 1000;
      if (text === ALMOST_DONE_TEXT)
        assert.ok(left <= factor * Math.max(ALMOST_DONE_SECONDS, ALMOST_DONE_SHARE * end), where);
      else if (shownSeconds(text) !== null)
        assert.ok(within(shownSeconds(text), left, factor), where);
    }
  }
});

test("time left: on a machine under steady load it counts down, and does not climb from noise", () => {
  for (const [name] of TRACES) {
    const run = trace(name);
    if (run.slowedAt !== undefined) continue;
    const answers = replay(run);
    // The first window of its pace (15 s) corrects the estimate it started from: no noise.
    const from = answers[0].at + 15000;
    let before = null;
    const climbs = [];
    for (const { at, text, share } of answers) {
      const shown = shownSeconds(text);
      if (share >= 0.1 && at >= from && shown !== null && before !== null && shown > before)
        climbs.push(`${(at / 1000).toFixed(1)} s: ${text}`);
      if (shown !== null) before = shown;
    }
    assert.ok(climbs.length <= 1, `${name}: ${climbs.join(", ")}`);
  }
});

test("time left: before the run shows its pace it is the estimate asked about; past the units expected, how near rest", () => {
  const rates = new RunRates();
  const sw = swatch(24, 12),
    total = 5000;
  const asked = runSeconds("sim", sw, rates);
  const steps = runUnits("sim", sw);
  const timeLeft = new TimeLeft("sim", sw, rates, 0);
  assert.equal(timeLeft.answer({ at: 0, done: 0, total }), `${durationText(asked)} left`);
  // At the estimate's own pace it counts down with the clock.
  const pace = (1000 * asked) / steps;
  for (const share of [0.25, 0.5, 0.8])
    assert.equal(
      timeLeft.answer({ at: share * steps * pace, done: share * steps, total }),
      `${durationText((1 - share) * asked)} left`,
    );
  assert.equal(
    timeLeft.answer({ at: (steps - 10) * pace, done: steps - 10, total }),
    ALMOST_DONE_TEXT,
  );
  const past = { at: (steps + 200) * pace, done: steps + 200, total };
  assert.equal(timeLeft.answer({ ...past, nearRest: 80 }), "the yarns 80% of the way to rest");
  assert.equal(timeLeft.answer(past), "");
  assert.equal(timeLeft.answer({ at: total * pace, done: total, total }), "");
});
