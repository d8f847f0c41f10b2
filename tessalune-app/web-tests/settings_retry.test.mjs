// Failed settings writes: a failure is classified where the bridge call fails, and only one that
// no answer came through for is retried, one batch per pause.
import test from "node:test";
import assert from "node:assert/strict";

import { FAILURE, commandFailure } from "../staged/tessalune/lib/errors.js";
import { SETTINGS_RETRY_MS, SettingsWriter } from "../staged/tessalune/lib/settings.js";
import { writeSettings } from "../staged/tessalune/local_data.js";

const flush = () => new Promise((resolve) => setImmediate(resolve));

// A bridge whose calls fail with the values queued in `failures`, then succeed.
function fakeBridge(failures = []) {
  const calls = [];
  return {
    calls,
    invoke: async (key, args) => {
      calls.push({ key, args });
      if (failures.length > 0) throw failures.shift();
      return null;
    },
  };
}

function fakeTimers() {
  const pending = [];
  return {
    pending,
    set: (run, ms) => {
      pending.push({ run, ms });
      return pending.length;
    },
    clear: () => {},
  };
}

// What the page's bridge rejects with: the command's answer (a JSON value, a text for the
// shell's commands), or the Error thrown on the way when no answer came through.
const FAILURES = [
  ["the command's own refusal", "A setting key must not be empty.", FAILURE.REFUSED],
  [
    "a write the command could not do",
    "writing /home/a/settings.json failed: No space left on device",
    FAILURE.REFUSED,
  ],
  [
    "the bridge refusing the arguments",
    "invalid args `changes` for command `storage_settings_write`: invalid type: integer `3`, expected a string",
    FAILURE.REFUSED,
  ],
  [
    "the grants refusing the command",
    "Command storage_settings_write not allowed by ACL",
    FAILURE.REFUSED,
  ],
  ["a refusal that is no text", { code: 7 }, FAILURE.REFUSED],
  ["a network error", new TypeError("Load failed"), FAILURE.TRANSIENT],
  [
    "a server error that is no bridge answer",
    new SyntaxError('JSON Parse error: Unexpected identifier "Bad"'),
    FAILURE.TRANSIENT,
  ],
];

test("settings: a failed write is classified where the bridge call fails, its text kept", async () => {
  for (const [what, value, kind] of FAILURES) {
    const error = await writeSettings(fakeBridge([value]), [{ key: "theme", value: "light" }]).then(
      () => assert.fail(`${what}: the write succeeded`),
      (e) => e,
    );
    assert.equal(error.kind, kind, what);
    const text =
      typeof value === "string"
        ? value
        : value instanceof Error
          ? value.message
          : JSON.stringify(value);
    assert.equal(error.message, text, what);
  }
  assert.equal(commandFailure(commandFailure("x")).kind, FAILURE.REFUSED, "classified once");
});

test("settings: a refused write is dropped and reported, never retried; later changes still go", async () => {
  for (const [what, value] of FAILURES.filter(([, , kind]) => kind === FAILURE.REFUSED)) {
    const bridge = fakeBridge([value]);
    const timers = fakeTimers();
    const notes = [];
    const writer = new SettingsWriter(
      (changes) => writeSettings(bridge, changes),
      (n) => notes.push(n),
      timers,
    );
    writer.set("theme", "light");
    await flush();
    writer.set("zoom", "2");
    await flush();
    assert.equal(timers.pending.length, 0, `${what}: a retry was scheduled`);
    assert.deepEqual(
      bridge.calls.map((c) => c.args.changes),
      [[{ key: "theme", value: "light" }], [{ key: "zoom", value: "2" }]],
      what,
    );
    assert.deepEqual(
      notes.map((n) => [n.kind, n.keys]),
      [["dropped", ["theme"]]],
      what,
    );
    assert.equal(writer.busy, false, what);
  }
});

test("settings: a transient failure is retried once per pause until a write gets through", async () => {
  const bridge = fakeBridge([new TypeError("Load failed"), new TypeError("Load failed")]);
  const timers = fakeTimers();
  const notes = [];
  const writer = new SettingsWriter(
    (changes) => writeSettings(bridge, changes),
    (n) => notes.push(n.kind),
    timers,
  );
  writer.set("theme", "light");
  await flush();
  assert.equal(bridge.calls.length, 1);
  assert.deepEqual(
    timers.pending.map((t) => t.ms),
    [SETTINGS_RETRY_MS],
  );
  writer.set("zoom", "2"); // waits for the retry, not sent at once
  await flush();
  assert.equal(bridge.calls.length, 1);
  timers.pending.shift().run();
  await flush();
  assert.equal(bridge.calls.length, 2);
  assert.deepEqual(bridge.calls[1].args.changes, [
    { key: "theme", value: "light" },
    { key: "zoom", value: "2" },
  ]);
  assert.equal(timers.pending.length, 1, "the second failure waits its own pause");
  timers.pending.shift().run();
  await flush();
  assert.equal(bridge.calls.length, 3);
  assert.deepEqual(bridge.calls[2].args.changes, bridge.calls[1].args.changes);
  assert.equal(timers.pending.length, 0);
  assert.deepEqual(notes, ["failing", "failing", "saving"]);
  assert.equal(writer.busy, false);
});
