// The local-data queue: one storage command at a time, each after the one before has finished,
// and a refused command stops none of the later ones.
import test from "node:test";
import assert from "node:assert/strict";

import { FAILURE } from "../staged/tessalune/lib/errors.js";
import { LocalData } from "../staged/tessalune/local_data.js";

const flush = () => new Promise((resolve) => setImmediate(resolve));

// A bridge that holds every call until the test settles it.
function heldBridge() {
  const calls = [];
  return {
    calls,
    invoke: (key, args) =>
      new Promise((resolve, reject) => calls.push({ key, args, resolve, reject })),
  };
}

test("local data: commands go one at a time; a refusal is classified and the next still runs", async () => {
  const bridge = heldBridge();
  const data = new LocalData(bridge);
  const list = data.list("TEXTURES");
  const removed = data.delete("TEXTURES", "a");
  const found = data.get("SYSTEM", "k");
  await flush();
  assert.deepEqual(
    bridge.calls.map((c) => c.key),
    ["storage_list"],
  );
  bridge.calls[0].reject("the store is unreadable");
  await assert.rejects(
    list,
    (e) => e.kind === FAILURE.REFUSED && e.message === "the store is unreadable",
  );
  await flush();
  assert.deepEqual(
    bridge.calls.map((c) => c.key),
    ["storage_list", "storage_delete"],
  );
  bridge.calls[1].resolve(null);
  await removed;
  await flush();
  assert.deepEqual(bridge.calls[2].args, { store: "SYSTEM", key: "k" });
  bridge.calls[2].resolve(new Uint8Array([1, 66, 7]).buffer);
  assert.deepEqual([...(await found)], [66, 7]);
});
