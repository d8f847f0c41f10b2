// What the page lets through to a run and what it tells about it.
import test from "node:test";
import assert from "node:assert/strict";

import {
  SIM_SETTINGS,
  MAX_TIMESTEP,
  settleProgress,
  firstNonFinite,
} from "../staged/tessalune/lib/run_rules.js";
import { RUN_STATE_TEXT, RunState, stateText } from "../staged/tessalune/lib/run_states.js";
import { checkedSwatch, designerTerms, SWATCH_DEFAULTS } from "../staged/tessalune/lib/swatch.js";

const check = (id, raw) => SIM_SETTINGS.find(([key]) => key === id)[3](raw);

test("simulation settings: only what a run can take is sent; refusals name the field", () => {
  const cases = [
    ["param-timestep", "0.0004", 0.0004],
    ["param-timestep", String(MAX_TIMESTEP), MAX_TIMESTEP],
    ["param-timestep", "-1", /Time step \(s\) must be a number above 0/],
    ["param-timestep", "0", /above 0/],
    ["param-timestep", "0.01", /at most 0.002/],
    ["param-timestep", "", /it is empty/],
    ["param-timestep", "abc", /it is abc/],
    ["param-iterations", "4", 4],
    ["param-iterations", "32", 32],
    ["param-iterations", "2.5", /Iterations per step must be a whole number from 1 to 32/],
    ["param-iterations", "0", /whole number/],
    ["param-iterations", "33", /whole number/],
    ["param-iterations", "", /empty/],
  ];
  for (const [id, raw, expected] of cases) {
    if (expected instanceof RegExp) assert.throws(() => check(id, raw), expected, `${id} ${raw}`);
    else assert.equal(check(id, raw), expected, `${id} ${raw}`);
  }
});

test("swatch: refusals name the field as the form labels it; designer terms", () => {
  assert.throws(
    () => checkedSwatch({ ...SWATCH_DEFAULTS, needlePitch: "" }),
    /^Error: Stitch width \(mm\) is empty/,
  );
  assert.throws(
    () => checkedSwatch({ ...SWATCH_DEFAULTS, wales: 2.5 }),
    /Stitches \(wales\) is 2.5; it must be a whole number/,
  );
  assert.deepEqual(
    designerTerms({
      ...SWATCH_DEFAULTS,
      wales: 20,
      courses: 30,
      needlePitch: 4.5,
      courseHeight: 3.5,
    }),
    { stitchesPer10cm: 22.2, rowsPer10cm: 28.6, widthCm: 9, heightCm: 10.5 },
  );
});

test("settle progress follows the movement toward rest, not the frame cap", () => {
  const tolerance = 1e-12;
  assert.equal(settleProgress(1e-6, 1e-6, tolerance), 0);
  assert.equal(settleProgress(1e-6, 1e-9, tolerance), 50); // half the orders of magnitude
  assert.equal(settleProgress(1e-6, 1e-12 * 1.0001, tolerance), 99, "not 100 before it is at rest");
  assert.equal(settleProgress(1e-6, 1e-13, tolerance), 100);
  assert.equal(
    settleProgress(1e-6, 1e-5, tolerance),
    0,
    "more movement than at first is no progress",
  );
});

test("plain state words and non-finite frames", () => {
  assert.equal(stateText("still"), "Finished: the yarns came to rest");
  assert.deepEqual(
    Object.keys(RUN_STATE_TEXT).sort(),
    Object.values(RunState).sort(),
    "every state has its words",
  );
  assert.throws(() => stateText("stoped"), /"stoped" is not a run state/);
  assert.throws(() => stateText("toString"), /is not a run state/);
  assert.ok(Object.isFrozen(RunState) && Object.isFrozen(RUN_STATE_TEXT));
  assert.equal(firstNonFinite(new Float32Array([0, 1, NaN, 2])), 2);
  assert.equal(firstNonFinite(new Float32Array([0, Infinity])), 1);
  assert.equal(firstNonFinite(new Float32Array([0, 1])), -1);
});
