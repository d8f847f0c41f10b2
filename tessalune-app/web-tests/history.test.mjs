// The page's undo history: how far back it reaches, a stroke as one edit, and what a new edit
// does to the steps that were undone.
import test from "node:test";
import assert from "node:assert/strict";

import { History } from "../staged/tessalune/lib/history.js";

// Every state undo reaches from the present, nearest first.
const undoAll = (h) => {
  const out = [];
  for (let s = h.undo(); s !== null; s = h.undo()) out.push(s);
  return out;
};

test("history: undo and redo walk the edits both ways, and stop at the ends", () => {
  const h = new History("a");
  assert.equal(h.canUndo, false);
  h.record("b");
  h.record("c");
  assert.deepEqual([h.undo(), h.undo(), h.undo()], ["b", "a", null]);
  assert.equal(h.present, "a");
  assert.deepEqual([h.redo(), h.redo(), h.redo()], ["b", "c", null]);
  assert.equal(h.present, "c");
});

test("history: the oldest steps go beyond the limit; the newest are kept", () => {
  const cases = [
    // [limit, edits after the first state, what undo reaches]
    [3, 5, [4, 3, 2]],
    [3, 3, [2, 1, 0]],
    [3, 2, [1, 0]],
    [1, 4, [3]],
  ];
  for (const [limit, edits, reached] of cases) {
    const h = new History(0, limit);
    for (let i = 1; i <= edits; ++i) h.record(i);
    assert.deepEqual(undoAll(h), reached, `limit ${limit}, ${edits} edits`);
    // Redo still reaches every step back to the latest.
    let last = h.present;
    while (h.canRedo) last = h.redo();
    assert.equal(last, edits);
  }
  assert.equal(new History("x").limit, 200, "the page's own limit");
});

test("history: a stroke's later cells merge into one edit; a merge with nothing before records", () => {
  const h = new History("blank");
  h.record("one cell", { merge: true }); // a stroke's first cell, with no edit before it
  assert.deepEqual([h.undo(), h.canUndo], ["blank", false]);
  h.redo();
  h.record("stroke 1");
  h.record("stroke 2", { merge: true });
  h.record("stroke 3", { merge: true });
  assert.equal(h.present, "stroke 3");
  assert.deepEqual(undoAll(h), ["one cell", "blank"]);
});

test("history: a new edit after undo drops the steps undone, merged or not", () => {
  for (const merge of [false, true]) {
    const h = new History("a");
    h.record("b");
    h.record("c");
    h.undo();
    h.record("d", { merge });
    assert.equal(h.canRedo, false, `merge ${merge}`);
    assert.equal(h.redo(), null);
    assert.equal(h.present, "d");
  }
});

test("history: a design opened afresh has nothing to undo or redo", () => {
  const h = new History("a");
  h.record("b");
  h.undo();
  h.reset("opened");
  assert.deepEqual([h.canUndo, h.canRedo, h.present], [false, false, "opened"]);
});
