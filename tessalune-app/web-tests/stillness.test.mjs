// The page's own stop test for a running simulation: the yarns count as still only after a run of
// quiet steps in a row.
import test from "node:test";
import assert from "node:assert/strict";

import { StillnessTest } from "../staged/tessalune/lib/stillness.js";

// The step (1-based) at which `moves` first count as still, or null.
function stillAt(moves, needed = 3, threshold = 1) {
  const still = new StillnessTest(threshold, needed);
  const at = moves.findIndex((m) => still.feed(m));
  return at < 0 ? null : at + 1;
}

test("stillness: the needed quiet steps in a row, each below the threshold", () => {
  const cases = [
    // [displacements, first still step]
    [[0.5, 0.5, 0.5], 3],
    [[0.5, 0.5], null],
    [[2, 0.5, 0.5, 0.5], 4],
    [[0.5, 0.5, 2, 0.5, 0.5], null], // a movement starts the count again
    [[0.5, 0.5, 2, 0.5, 0.5, 0.5], 6],
    [[1, 1, 1, 1], null], // at the threshold is still moving
    [[0.5, NaN, 0.5, 0.5], null], // a displacement that is no number is no quiet step
    [[0, 0, 0], 3],
  ];
  for (const [moves, at] of cases) assert.equal(stillAt(moves), at, JSON.stringify(moves));
});

test("stillness: once still it stays still while quiet, and the page's default needs ten steps", () => {
  const still = new StillnessTest(1e-6);
  const answers = Array.from({ length: 12 }, () => still.feed(0));
  assert.deepEqual(answers, [...Array(9).fill(false), true, true, true]);
  assert.equal(still.feed(1), false);
});

test("stillness: how near rest, from the first movement to the threshold, by the largest of the last steps", () => {
  // [displacements fed, near rest]: threshold 1, three quiet steps needed.
  const cases = [
    [[], 0],
    [[1000], 0],
    [[1000, 100, 100, 100], 33], // a third of the way down to the threshold, on a log scale
    [[1000, 10, 10, 10], 66],
    [[1000, 10, 10, 100], 33], // the largest of the last three counts
    [[1000, 10, 100, 10, 10, 10], 66],
    [[1000, 10, 10], 0], // the first movement is still among the last three
    [[1000, 2000, 2000, 2000], 0], // moving more than at first
    [[0.5, 0.5], 99], // below the threshold, not yet for long enough
    [[1000, 0.5, 0.5, 0.5], 100],
    [[1000, 10, 10, NaN], 0],
  ];
  for (const [moves, near] of cases) {
    const still = new StillnessTest(1, 3);
    for (const m of moves) still.feed(m);
    assert.equal(still.nearRest, near, JSON.stringify(moves));
  }
});
