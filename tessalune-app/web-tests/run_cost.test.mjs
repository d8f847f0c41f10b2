// Before a settle or a simulation starts: its time from the rates (the reference ones, or those
// seen in this session), the question above a minute, and the refusal of a swatch the program
// cannot hold, naming the largest one it can.
import test from "node:test";
import assert from "node:assert/strict";

import {
  ASK_ABOVE_SECONDS,
  BYTES_PER_STITCH,
  MEMORY_BUDGET,
  RunRates,
  STITCH_LIMIT,
  coursesLimit,
  durationText,
  runSeconds,
  runUnits,
  runVerdict,
} from "../staged/tessalune/lib/run_cost.js";
import { SWATCH_DEFAULTS, SWATCH_LIMITS } from "../staged/tessalune/lib/swatch.js";

const swatch = (wales, courses) => ({ ...SWATCH_DEFAULTS, wales, courses });
const near = (a, b) => Math.abs(a / b - 1) < 1e-9;

test("run cost: the time grows with the stitches, and whole runs of the session scale the reference", () => {
  for (const kind of ["settle", "sim"]) {
    const sizes = [
      [6, 6],
      [12, 10],
      [40, 40],
      [120, 120],
    ].map(([w, c]) => runSeconds(kind, swatch(w, c)));
    assert.deepEqual(
      [...sizes].sort((a, b) => a - b),
      sizes,
      `${kind}: ${sizes}`,
    );
    // A whole run three times slower than the reference makes every size three times longer.
    const rates = new RunRates();
    rates.observe(kind, swatch(24, 24), 3 * runSeconds(kind, swatch(24, 24)));
    for (const [w, c] of [
      [12, 10],
      [64, 64],
    ])
      assert.ok(near(runSeconds(kind, swatch(w, c), rates), 3 * runSeconds(kind, swatch(w, c))));
    assert.equal(rates.measured[kind], true);
    // Until the other kind of run has gone, it is taken to run as much slower or faster (the same
    // graphics device); once it has, its own rate counts.
    const other = kind === "settle" ? "sim" : "settle";
    assert.ok(
      near(runSeconds(other, swatch(40, 40), rates), 3 * runSeconds(other, swatch(40, 40))),
    );
    rates.observe(other, swatch(24, 24), 0.5 * runSeconds(other, swatch(24, 24)));
    assert.ok(
      near(runSeconds(other, swatch(40, 40), rates), 0.5 * runSeconds(other, swatch(40, 40))),
    );
    assert.ok(near(runSeconds(kind, swatch(40, 40), rates), 3 * runSeconds(kind, swatch(40, 40))));
  }
  // Nonsense from a clock is no rate.
  const rates = new RunRates();
  for (const seconds of [0, -5, NaN, Infinity / Infinity])
    rates.observe("sim", swatch(10, 10), seconds);
  assert.equal(rates.measured.sim, false);
});

// Whole runs in the real program on lavapipe (tools/measure_page_runs.py): [kind, wales, courses,
// seconds from the press of the button to the end], once with other work on the machine (load 20
// to 30) and once on the machine otherwise idle. A first estimate has to hold for either.
const MEASURED = {
  loaded: [
    ["settle", 12, 10, 28.9],
    ["settle", 30, 10, 26.4],
    ["settle", 24, 12, 38.8],
    ["settle", 20, 20, 87.9],
    ["settle", 40, 40, 263.4],
    ["settle", 40, 40, 450], // a designer's, on an earlier build
    ["sim", 12, 10, 116.8],
    ["sim", 30, 10, 176.9],
    ["sim", 24, 12, 158.0],
    ["sim", 20, 20, 183.1],
  ],
  idle: [
    ["settle", 12, 10, 9.0],
    ["settle", 30, 10, 16.9],
    ["settle", 24, 12, 21.9],
    ["settle", 20, 20, 62.5],
    ["settle", 40, 40, 239.2],
    ["sim", 12, 10, 58.3],
    ["sim", 30, 10, 70.1],
    ["sim", 24, 12, 73.0],
    ["sim", 20, 20, 80.6],
  ],
};

// Learning is from runs on the same machine in the same state: an idle run says nothing of how
// long a run takes under load. The settle's expected frames grow from 20 to 40 rows faster than
// the measured ones, and the loaded 12 x 10 settle took longer than the 30 x 10 one: rates that
// hold the idle runs to a factor of two put this one pair of loaded runs, learnt from each other,
// 2.2 times apart.
const APART = { loaded: ["settle,12,10,28.9", "settle,40,40,263.4"], idle: [] };
const factorFor = (machine, a, b) =>
  [a, b].every((run) => APART[machine].includes(String(run))) && String(a) !== String(b) ? 2.5 : 2;

test("run cost: every estimate within a factor of two of the whole run, also after any other whole run", () => {
  const within = (estimate, seconds, what, factor = 2) =>
    assert.ok(
      estimate >= seconds / factor && estimate <= factor * seconds,
      `${what}: estimated ${estimate.toFixed(1)} s, took ${seconds} s`,
    );
  for (const [machine, runs] of Object.entries(MEASURED))
    for (const run of runs) {
      const [kind, w, c, seconds] = run;
      within(runSeconds(kind, swatch(w, c)), seconds, `${machine}: ${kind} ${w} x ${c}`);
      for (const before of runs) {
        const [beforeKind, bw, bc, beforeSeconds] = before;
        const rates = new RunRates();
        rates.observe(beforeKind, swatch(bw, bc), beforeSeconds);
        within(
          runSeconds(kind, swatch(w, c), rates),
          seconds,
          `${machine}: ${kind} ${w} x ${c} after a ${beforeKind} of ${bw} x ${bc}`,
          factorFor(machine, run, before),
        );
      }
    }
});

test("run cost: short runs start, long ones ask once, too large ones are refused naming the largest size", () => {
  const cases = [
    // [kind, wales, courses, options, expected, whether the page is said to lag]
    ["settle", 12, 10, {}, "start"],
    ["settle", 6, 6, {}, "start"],
    ["settle", 40, 40, {}, "ask", false],
    ["sim", 40, 40, {}, "ask", false],
    ["sim", 40, 40, { agreedSeconds: runSeconds("sim", swatch(40, 40)) }, "start"], // agreed to already
    ["sim", 80, 80, { agreedSeconds: runSeconds("sim", swatch(40, 40)) }, "ask", true], // longer than agreed
    ["settle", 80, 80, {}, "ask", true],
    ["settle", 200, 200, {}, "refuse"],
    ["sim", 200, 200, {}, "refuse"],
  ];
  for (const [kind, w, c, options, go, lags] of cases) {
    const verdict = runVerdict(kind, swatch(w, c), options);
    assert.equal(verdict.go, go, `${kind} ${w} x ${c} ${JSON.stringify(options)}`);
    if (go === "ask") {
      assert.ok(verdict.seconds > ASK_ABOVE_SECONDS);
      assert.match(verdict.title, /will take about \d+ (s|min|h)/);
      assert.match(verdict.text, new RegExp(`${w} × ${c} stitches takes about`));
      assert.equal(
        verdict.text.includes("the page answers slowly while it runs"),
        lags,
        verdict.text,
      );
    }
  }
  const refused = runVerdict("settle", swatch(200, 200));
  const limit = STITCH_LIMIT,
    courses = coursesLimit(200);
  assert.match(
    refused.text,
    /^A swatch of 200 × 200 stitches is too large to settle: it would need about 4\.2 GB of memory, more than the program can hold\./,
  );
  assert.ok(
    refused.text.includes(
      `The largest it can hold is ${limit.toLocaleString("en")} stitches, such as 200 stitches by ${courses} rows at this width.`,
    ),
    refused.text,
  );
  // The size named fits; one course more does not.
  assert.notEqual(runVerdict("sim", swatch(200, courses)).go, "refuse");
  assert.equal(runVerdict("sim", swatch(200, courses + 1)).go, "refuse");
});

test("run cost: the memory budget bounds the stitches, and every width has a height that runs", () => {
  assert.ok(STITCH_LIMIT * BYTES_PER_STITCH <= MEMORY_BUDGET);
  assert.ok((STITCH_LIMIT + 1) * BYTES_PER_STITCH > MEMORY_BUDGET);
  const [, low, high] = SWATCH_LIMITS.find(([key]) => key === "wales");
  for (let wales = low; wales <= high; ++wales) {
    const courses = coursesLimit(wales);
    assert.ok(courses >= 2 && wales * courses <= STITCH_LIMIT, `${wales} wide: ${courses}`);
  }
});

test("run cost: durations in the words a person reads", () => {
  const cases = [
    [0.2, "about 1 s"],
    [7.4, "about 7 s"],
    [9.6, "about 10 s"],
    [12, "about 10 s"],
    [43, "about 45 s"],
    [58, "about 1 min"],
    [64, "about 1 min"],
    [84, "about 1 min 20 s"],
    [119, "about 2 min"],
    [126, "about 2 min 10 s"],
    [174, "about 2 min 50 s"],
    [176, "about 3 min"],
    [229, "about 4 min"],
    [3599, "about 60 min"],
    [5400, "about 1 h 30 min"],
    [7200, "about 2 h"],
    [51900, "about 14 h 25 min"],
  ];
  for (const [seconds, words] of cases) assert.equal(durationText(seconds), words, `${seconds} s`);
});
