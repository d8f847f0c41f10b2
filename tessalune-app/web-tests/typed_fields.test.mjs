// Typed values and the actions that read them: what waits in the focused field is taken first;
// a refusal stops the action, also one that the press starting the action caused by leaving the
// field; a later press starts afresh. Whether a field holds typing decides whose undo applies.
import test from "node:test";
import assert from "node:assert/strict";

import { TypedFields } from "../staged/tessalune/lib/typed_fields.js";

// A field made known, holding `value` while the design holds `committed`; its take refuses
// with `refuses` (or takes the value), reporting as the page does. A refused field that is left
// shows `committed` again; one that keeps the focus (`focused`) keeps what was typed.
function knownField(fields, { value, committed, refuses = null, focused = false }) {
  const field = { value, taken: 0 };
  field.take = () => {
    ++field.taken;
    if (refuses === null) return;
    fields.refused(refuses);
    if (!focused) field.value = committed;
  };
  fields.field(field, { take: field.take, committed: () => committed });
  return field;
}

test("typed fields: what waits in the focused field is taken, and only its refusal stops", () => {
  const cases = [
    { name: "typing taken", value: "30", committed: "24", refuses: null, stops: null, taken: 1 },
    {
      name: "typing refused",
      value: "1",
      committed: "24",
      refuses: "Rows is 1.",
      stops: "Rows is 1.",
      taken: 1,
    },
    {
      name: "nothing typed",
      value: "24",
      committed: "24",
      refuses: "never",
      stops: null,
      taken: 0,
    },
  ];
  for (const { name, value, committed, refuses, stops, taken } of cases) {
    const fields = new TypedFields();
    const field = knownField(fields, { value, committed, refuses });
    fields.pressed();
    assert.equal(fields.take(field), stops, name);
    assert.equal(field.taken, taken, name);
  }
});

test("typed fields: a refusal the starting press caused stops its action, and no later one", () => {
  const fields = new TypedFields();
  const rows = knownField(fields, { value: "1", committed: "24", refuses: "Rows is 1." });
  const button = { value: "" };
  // The press on the button leaves the field: the field takes its typing, refuses it and shows
  // 24 again before the button's action asks.
  fields.pressed();
  rows.take();
  assert.equal(rows.value, "24");
  assert.equal(fields.take(button), "Rows is 1.");
  assert.equal(fields.take(button), "Rows is 1.", "asked twice in one press");
  // The next press goes ahead with the value in force.
  fields.pressed();
  assert.equal(fields.take(button), null);
  assert.equal(fields.take(rows), null);
  assert.equal(rows.taken, 1, "a field that shows the design's value was taken again");
});

test("typed fields: a refused value kept in its field stops every action until mended", () => {
  const fields = new TypedFields();
  const rows = knownField(fields, {
    value: "1",
    committed: "24",
    refuses: "Rows is 1.",
    focused: true,
  });
  for (let press = 0; press < 2; ++press) {
    fields.pressed();
    assert.equal(fields.take(rows), "Rows is 1.", `press ${press}`);
  }
  assert.equal(rows.taken, 2);
  rows.value = "24"; // mended to the value in force
  fields.pressed();
  assert.equal(fields.take(rows), null);
});

test("typed fields: typing not taken yet is the field's own to undo", () => {
  const fields = new TypedFields();
  const wales = knownField(fields, { value: "22", committed: "22" });
  assert.equal(fields.holdsTyping(wales), false, "a field showing the design's value");
  wales.value = "2";
  assert.equal(fields.holdsTyping(wales), true);
  // A field not made known (a name to keep the swatch under) against its text at the focus.
  const name = { value: "cuff" };
  assert.equal(fields.holdsTyping(name, "cuff"), false);
  assert.equal(fields.holdsTyping(name, ""), true);
  assert.equal(fields.holdsTyping(name, undefined), false, "never focused: nothing typed");
});
