// Before a settle or a simulation starts: its time from the rates (the reference ones, or those
// seen in this session), the question above a minute, and the refusal of a swatch the program
// cannot hold, naming the largest one it can.
import test from "node:test";
import assert from "node:assert/strict";

import {
  ASK_ABOVE_SECONDS,
  BYTES_PER_STITCH,
  MEMORY_BUDGET,
  REFERENCE_RATES,
  RunRates,
  SEGMENT_LIMIT,
  coursesLimit,
  durationText,
  runSeconds,
  runVerdict,
  stitchLimit,
} from "../staged/tessalune/lib/run_cost.js";
import { SWATCH_DEFAULTS, SWATCH_LIMITS } from "../staged/tessalune/lib/swatch.js";
import { POINTS_PER_LOOP } from "../staged/tessalune/lib/yarns.js";

const swatch = (wales, courses) => ({ ...SWATCH_DEFAULTS, wales, courses });

test("run cost: the time grows with the stitches, and the rates seen in the session replace the reference", () => {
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
    // A session three times slower than the reference at 24 x 24 makes every size three times longer.
    const rates = new RunRates();
    const { fixedMs, perStitchMs } = REFERENCE_RATES[kind];
    rates.observe(kind, 576, 3 * (fixedMs + perStitchMs * 576));
    for (const [w, c] of [
      [12, 10],
      [64, 64],
    ])
      assert.ok(
        Math.abs(runSeconds(kind, swatch(w, c), rates) / runSeconds(kind, swatch(w, c)) - 3) < 1e-9,
      );
    assert.equal(rates.measured[kind], true);
    // Until the other kind of run has gone, it is taken to run as much slower or faster (the same
    // graphics device); once it has, its own rate counts.
    const other = kind === "settle" ? "sim" : "settle";
    assert.ok(
      Math.abs(runSeconds(other, swatch(40, 40), rates) / runSeconds(other, swatch(40, 40)) - 3) <
        1e-9,
    );
    rates.observe(
      other,
      576,
      0.5 * (REFERENCE_RATES[other].fixedMs + REFERENCE_RATES[other].perStitchMs * 576),
    );
    assert.ok(
      Math.abs(runSeconds(other, swatch(40, 40), rates) / runSeconds(other, swatch(40, 40)) - 0.5) <
        1e-9,
    );
    assert.ok(
      Math.abs(runSeconds(kind, swatch(40, 40), rates) / runSeconds(kind, swatch(40, 40)) - 3) <
        1e-9,
    );
  }
  // Nonsense from a meter is no rate.
  const rates = new RunRates();
  for (const ms of [0, -5, NaN, Infinity / Infinity]) rates.observe("sim", 100, ms);
  assert.equal(rates.measured.sim, false);
});

test("run cost: the figures measured here — 40 x 40 settled in minutes, 200 x 200 stepped in seconds", () => {
  // 40 x 40 took 115 s to settle in the program when the settle stopped at 600 frames (it runs
  // to 2,500 now); 200 x 200 took about 10 s a simulation step.
  const settle40 = runSeconds("settle", swatch(40, 40));
  assert.ok(settle40 > 60 && settle40 < 600, `${settle40} s`);
  const stepMs = REFERENCE_RATES.sim.fixedMs + REFERENCE_RATES.sim.perStitchMs * 40000;
  assert.ok(stepMs > 5000 && stepMs < 15000, `${stepMs} ms`);
});

test("run cost: short runs start, long ones ask once, too large ones are refused naming the largest size", () => {
  const cases = [
    // [kind, wales, courses, options, expected, whether the page is said to lag]
    ["settle", 12, 10, {}, "start"],
    ["settle", 6, 6, {}, "start"],
    ["settle", 40, 40, {}, "ask", false],
    ["sim", 40, 40, {}, "ask", false],
    ["sim", 40, 40, { agreedSeconds: runSeconds("sim", swatch(40, 40)) }, "start"], // agreed to already
    ["sim", 60, 60, { agreedSeconds: runSeconds("sim", swatch(40, 40)) }, "ask", true], // longer than agreed
    ["settle", 80, 80, {}, "ask", true],
    ["settle", 200, 200, {}, "refuse"],
    ["sim", 200, 200, {}, "refuse"],
    ["settle", 200, 200, { tier: "mid" }, "refuse"],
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
  const limit = stitchLimit("default"),
    courses = coursesLimit(200, "default");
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

test("run cost: the bound is the tighter of the memory budget and the plug-in's segments at the tier", () => {
  for (const tier of ["default", "mid"]) {
    const limit = stitchLimit(tier);
    assert.ok(limit * BYTES_PER_STITCH <= MEMORY_BUDGET);
    assert.ok(limit * POINTS_PER_LOOP <= SEGMENT_LIMIT[tier]);
    assert.ok(
      (limit + 1) * BYTES_PER_STITCH > MEMORY_BUDGET ||
        (limit + 1) * POINTS_PER_LOOP > SEGMENT_LIMIT[tier],
    );
  }
  // Every width the editor takes has a height that can be run, and none above the bound.
  const [, low, high] = SWATCH_LIMITS.find(([key]) => key === "wales");
  for (let wales = low; wales <= high; ++wales) {
    const courses = coursesLimit(wales, "default");
    assert.ok(
      courses >= 2 && wales * courses <= stitchLimit("default"),
      `${wales} wide: ${courses}`,
    );
  }
});

test("run cost: durations in the words a person reads", () => {
  const cases = [
    [0.2, "about 1 s"],
    [12, "about 12 s"],
    [61, "about 60 s"],
    [84, "about 80 s"],
    [100, "about 2 min"],
    [3599, "about 60 min"],
    [5400, "about 1 h 30 min"],
    [7200, "about 2 h"],
    [51900, "about 14 h 25 min"],
  ];
  for (const [seconds, words] of cases) assert.equal(durationText(seconds), words, `${seconds} s`);
});
