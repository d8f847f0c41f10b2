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
