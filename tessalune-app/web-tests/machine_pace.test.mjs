// The first estimate of a run from a short measurement of the machine as it is: the measurement
// itself (its slices, the head start it leaves out, the pauses it leaves the page) and how its
// figure sets the estimates until a whole run has been timed.
import test from "node:test";
import assert from "node:assert/strict";

import {
  IDLE_UNITS_PER_MS,
  PACE_SLICES,
  PACE_SLICE_MS,
  measurePace,
  slowdown,
  sortWork,
} from "../staged/tessalune/lib/machine_pace.js";
import { RunRates, runSeconds, runVerdict } from "../staged/tessalune/lib/run_cost.js";
import { SWATCH_DEFAULTS } from "../staged/tessalune/lib/swatch.js";

const swatch = (wales, courses) => ({ ...SWATCH_DEFAULTS, wales, courses });

// A machine on a fake clock: each unit of work costs `unitMs`, except in the first `headStartMs`
// after the measurement starts, when the waking program runs ahead of the busy ones at `fastMs`.
function fakeMachine({ unitMs, headStartMs = 0, fastMs = unitMs }) {
  let clock = 0,
    pauses = 0,
    longest = 0,
    sliceStart = 0;
  return {
    now: () => clock,
    work: () => {
      clock += clock < headStartMs ? fastMs : unitMs;
      longest = Math.max(longest, clock - sliceStart);
    },
    pause: async () => {
      ++pauses;
      clock += 3; // the page's own work in between, not counted
      sliceStart = clock;
    },
    get pauses() {
      return pauses;
    },
    get longest() {
      return longest;
    },
  };
}

test("machine pace: units per millisecond of the slices, the wake-up's head start left out, the page let in between", async () => {
  const cases = [
    // [what, machine, units per ms expected]
    ["idle", { unitMs: 0.1 }, 10],
    ["loaded 6 times", { unitMs: 0.6 }, 1 / 0.6],
    // Woken from waiting for the button, the page runs ahead for its first slice: not counted.
    [
      "loaded, with a head start",
      { unitMs: 0.6, headStartMs: PACE_SLICE_MS, fastMs: 0.1 },
      1 / 0.6,
    ],
  ];
  for (const [what, spec, expected] of cases) {
    const machine = fakeMachine(spec);
    const pace = await measurePace(machine);
    assert.ok(Math.abs(pace / expected - 1) < 0.1, `${what}: ${pace} units/ms`);
    assert.equal(machine.pauses, PACE_SLICES - 1, what);
    // The page is never held for longer than one slice and one unit.
    assert.ok(machine.longest <= PACE_SLICE_MS + spec.unitMs, `${what}: ${machine.longest} ms`);
  }
});

test("machine pace: the real work and clock give a figure; nonsense gives none", async () => {
  const work = sortWork();
  const pace = await measurePace({ work });
  assert.ok(pace > 0 && Number.isFinite(pace), String(pace));
  assert.equal(slowdown(IDLE_UNITS_PER_MS), 1);
  assert.equal(slowdown(IDLE_UNITS_PER_MS / 6), 6);
  for (const nonsense of [0, -1, NaN, Infinity]) assert.equal(slowdown(nonsense), null);
  const rates = new RunRates();
  rates.machine(slowdown(0));
  assert.equal(rates.slowdown, null);
  assert.equal(runSeconds("settle", swatch(12, 10), rates), runSeconds("settle", swatch(12, 10)));
});

// Whole runs in the real program (tools/measure_page_runs.py), each with the machine's pace the
// page measured just before it: [machine, units per ms, kind, wales, courses, seconds from the
// press of the button to the end]. Idle: at most one other job on the 8 cores; loaded: 40 busy
// programs beside it (load 41 to 46).
const MEASURED = [
  ["idle", 22.6, "settle", 12, 10, 8.0],
  ["idle", 14.7, "settle", 12, 10, 10.3],
  ["idle", 14.7, "sim", 12, 10, 75.0],
  ["loaded", 5.26, "settle", 12, 10, 47.6],
];

test("machine pace: the first estimate of a session holds within a factor of two of the whole run, idle and loaded", () => {
  for (const [machine, unitsPerMs, kind, w, c, seconds] of MEASURED) {
    const rates = new RunRates();
    const times = slowdown(unitsPerMs);
    rates.machine(times);
    const estimate = runSeconds(kind, swatch(w, c), rates);
    assert.ok(
      estimate >= seconds / 2 && estimate <= 2 * seconds,
      `${machine} (${times.toFixed(2)}x): ${kind} ${w} x ${c} estimated ${estimate.toFixed(1)} s, took ${seconds} s`,
    );
  }
});

test("machine pace: once a whole run has been timed, it sets the estimates, not the machine's pace", () => {
  const sw = swatch(20, 20);
  const rates = new RunRates();
  rates.machine(6);
  const loaded = runSeconds("settle", sw, rates);
  assert.ok(loaded > 3 * runSeconds("settle", sw), "a loaded machine is expected slower");
  assert.match(
    runVerdict("settle", swatch(40, 40), { rates }).text,
    /this computer works just now/,
  );
  rates.observe("settle", sw, loaded / 4); // the load went away
  assert.equal(runSeconds("settle", sw, rates), loaded / 4);
  rates.machine(12); // a later measurement, as no longer taken, would not count either
  assert.equal(runSeconds("settle", sw, rates), loaded / 4);
  assert.match(runVerdict("settle", swatch(40, 40), { rates }).text, /the runs so far/);
});
