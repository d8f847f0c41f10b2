// The page's pure modules: byte writers and readers, chains, op batching, settings coalescing,
// stored-value tags and the init builder's effective values.
import test from "node:test";
import assert from "node:assert/strict";

import { relaxNetByteLength, writeRelaxNet } from "../staged/tessalune/lib/net.js";
import { SWATCH_DEFAULTS, checkedSwatch } from "../staged/tessalune/lib/swatch.js";
import { stitchNet } from "../staged/tessalune/lib/stitch_net.js";
import { presetChart } from "../staged/tessalune/lib/chart.js";
import { readStepFrame, readRelaxResult, nextRelaxFrames } from "../staged/tessalune/lib/frames.js";
import { Chain, OpQueue } from "../staged/tessalune/lib/chain.js";
import { SettingsWriter } from "../staged/tessalune/lib/settings.js";
import {
  encodeJson,
  encodeBinary,
  decodeJson,
  decodeBinary,
  readGetAnswer,
  readSettingsAnswer,
  readListAnswer,
} from "../staged/tessalune/lib/stored.js";
import {
  typedArrayJson,
  buildInit,
  initialOps,
  collisionRadiusScale,
  parallelTransportNormals,
} from "../staged/tessalune/lib/init.js";
import { commandFailure, pluginError, shownError } from "../staged/tessalune/lib/errors.js";
import { bytesToBase64 } from "../staged/tessalune/lib/base64.js";
import { generatedName, projectText, readProject } from "../staged/tessalune/lib/files.js";

const flush = () => new Promise((resolve) => setImmediate(resolve));

test("net: length formula and header bytes", () => {
  const sw = { ...SWATCH_DEFAULTS, wales: 3, courses: 2 };
  const net = stitchNet(presetChart("stockinette", 3, 2), sw);
  const bytes = writeRelaxNet(net);
  // Loops and bases joined alike in plain knitting: 2 springs per course, 3 between the courses.
  const counts = { N: 12, S: 2 * (4 + 3), Q: 2, T: 2 + 0, K: 6 };
  assert.equal(bytes.length, relaxNetByteLength(counts));
  assert.equal(relaxNetByteLength({ N: 1, S: 0, Q: 0, T: 0, K: 0 }), 129);
  assert.equal(
    relaxNetByteLength({ N: 2, S: 1, Q: 1, T: 1, K: 1 }),
    109 + 4 * (10 + 3 + 6 + 5 + 6),
  );
  assert.equal(new TextDecoder().decode(bytes.subarray(0, 5)), "TQNET");
  const view = new DataView(bytes.buffer);
  const words = [1, counts.N, counts.S, counts.Q, counts.T, counts.K, counts.S, 0, counts.Q];
  words.forEach((w, i) => assert.equal(view.getUint32(5 + 4 * i, true), w, `header word ${i}`));
  assert.equal(view.getFloat32(41, true), net.constants.k_stretch);
  assert.equal(view.getUint32(101, true), net.sweeps);
  assert.equal(view.getUint32(105, true), net.maxFrames);
  assert.equal(view.getFloat32(109 + 4, true), Math.fround(net.positions[1])); // node 0 y, unaligned
});

test("net: arrays that disagree with their counts are refused", () => {
  const net = stitchNet(presetChart("garter", 2, 2), { ...SWATCH_DEFAULTS, wales: 2, courses: 2 });
  net.springRests.pop();
  assert.throws(() => writeRelaxNet(net), /springRests holds/);
});

function frame(kind, nVerts, nSegs, floats) {
  const buffer = new ArrayBuffer(80 + 4 * floats);
  const view = new DataView(buffer);
  [7, 3, 5000, nVerts, nSegs, 1, 0, 0, kind].forEach((w, i) => view.setUint32(4 * i, w, true));
  view.setFloat64(40, NaN, true);
  view.setFloat64(48, 0.25, true);
  return buffer;
}

test("frames: kinds 1 and 6 decode; short, unknown and mismatched frames are refused", () => {
  const render = readStepFrame(frame(1, 2, 1, 20));
  assert.equal(render.renderData.length, 20);
  assert.equal(render.seq, 7);
  assert.equal(render.converged, true);
  assert.equal(render.maxDisplacement, 0.25);
  const raw = readStepFrame(frame(6, 4, 3, 24));
  assert.equal(raw.positions.length, 12);
  assert.equal(raw.orientations.length, 12);
  const cases = [
    [new ArrayBuffer(79), "The simulation's result is 79 bytes, shorter than its header."],
    [frame(2, 1, 0, 3), "The simulation's result has contents of an unknown kind (2)."],
    [frame(1, 2, 1, 19), "The simulation's result is 156 bytes, and its header describes 160."],
    [frame(6, 4, 3, 25), "The simulation's result is 180 bytes, and its header describes 176."],
  ];
  for (const [bytes, message] of cases) assert.throws(() => readStepFrame(bytes), { message });
});

test("frames: relax result of 20 bytes only; batch sizing", () => {
  const buffer = new ArrayBuffer(20);
  new DataView(buffer).setUint32(0, 40, true);
  new DataView(buffer).setUint32(4, 2, true);
  assert.deepEqual(
    { ...readRelaxResult(buffer), displacement: 0 },
    { frames: 40, done: true, converged: false, displacement: 0, mostContacts: 0 },
  );
  assert.throws(() => readRelaxResult(new ArrayBuffer(24)), {
    message: "A batch of relax frames returned 24 bytes; it should be 20.",
  });
  assert.equal(nextRelaxFrames(100, 1), 1);
  assert.equal(nextRelaxFrames(20, 4), 10); // 5 ms a frame
  assert.equal(nextRelaxFrames(0.1, 1), 64);
  assert.equal(nextRelaxFrames(0, 0), 64);
});

test("chain: calls wait for the one before; the first refusal sticks; final is still sent", async () => {
  const sent = [];
  const chain = new Chain();
  let release;
  const first = chain.call(() => {
    sent.push("create");
    return new Promise((r) => {
      release = r;
    });
  });
  const apply = chain.call(() => {
    sent.push("apply");
    return Promise.reject("refused");
  });
  const step = chain.call(() => {
    sent.push("step");
    return "frame";
  });
  const destroy = chain.final(() => {
    sent.push("destroy");
    return null;
  });
  await flush();
  assert.deepEqual(sent, ["create"]);
  release("created");
  assert.equal(await first, "created");
  await assert.rejects(apply, (e) => e === "refused");
  await assert.rejects(step, (e) => e === "refused");
  await destroy;
  assert.deepEqual(sent, ["create", "apply", "destroy"]);
  await assert.rejects(
    chain.call(() => sent.push("late")),
    (e) => e === "refused",
  );
  assert.deepEqual(sent, ["create", "apply", "destroy"]);
});

test("ops: everything queued in one turn leaves in one batch; flush sends waiting ops first", async () => {
  const batches = [];
  const queue = new OpQueue(async (ops) => batches.push(ops));
  queue.push("setDrag", 1);
  queue.push("setTimestep", 0.001);
  await flush();
  queue.push("setNumIterations", 3);
  queue.flush();
  await flush();
  assert.deepEqual(batches, [
    [
      { op: "setDrag", value: 1 },
      { op: "setTimestep", value: 0.001 },
    ],
    [{ op: "setNumIterations", value: 3 }],
  ]);
  assert.equal(queue.flush(), null);
});

function fakeTimers() {
  const pending = [];
  return {
    pending,
    set: (f) => {
      pending.push(f);
      return pending.length;
    },
    clear: () => {},
  };
}

test("settings: a first change goes alone; later ones coalesce; a transient failure retries", async () => {
  const sent = [];
  const answers = [];
  const notes = [];
  const timers = fakeTimers();
  const writer = new SettingsWriter(
    (changes) => {
      sent.push(changes);
      return answers.shift() ?? Promise.resolve(null);
    },
    (n) => notes.push(n.kind),
    timers,
  );
  let finishFirst;
  answers.push(
    new Promise((resolve) => {
      finishFirst = resolve;
    }),
  );
  writer.set("theme", "dark");
  writer.set("a", "1");
  writer.set("b", "2");
  writer.set("a", "3");
  writer.set("gone", null);
  await flush();
  assert.deepEqual(sent, [[{ key: "theme", value: "dark" }]]);
  answers.push(Promise.reject(commandFailure(new TypeError("Load failed"))));
  finishFirst(null);
  await flush();
  assert.deepEqual(sent[1], [
    { key: "b", value: "2" },
    { key: "a", value: "3" },
    { key: "gone", value: null },
  ]);
  assert.deepEqual(notes, ["failing"]);
  writer.set("b", "newer");
  await flush();
  assert.equal(sent.length, 2); // waits for the retry
  timers.pending.shift()();
  await flush();
  assert.deepEqual(sent[2], [
    { key: "a", value: "3" },
    { key: "gone", value: null },
    { key: "b", value: "newer" },
  ]);
  assert.deepEqual(notes, ["failing", "saving"]);
});

test("settings: an empty key is never sent; a content refusal is dropped, not retried", async () => {
  const sent = [];
  const notes = [];
  const timers = fakeTimers();
  const writer = new SettingsWriter(
    (changes) => {
      sent.push(changes);
      return sent.length === 1 ? Promise.reject("A setting key must not be empty.") : null;
    },
    (n) => notes.push(n),
    timers,
  );
  assert.throws(() => writer.set("", "x"), /must not be empty/);
  writer.set("a", "1");
  await flush();
  writer.set("b", "2");
  await flush();
  assert.equal(timers.pending.length, 0);
  assert.deepEqual(sent, [[{ key: "a", value: "1" }], [{ key: "b", value: "2" }]]);
  assert.deepEqual(
    notes.map((n) => n.kind),
    ["dropped"],
  );
});

test("stored values: tags and the storage_get flag", () => {
  const json = encodeJson({ a: [1, "x"] });
  assert.equal(json[0], 74);
  assert.deepEqual(decodeJson(json, "S", "k"), { a: [1, "x"] });
  assert.throws(() => decodeJson(encodeBinary(new Uint8Array([1])), "S", "k"), {
    message: "S/k does not hold a JSON value",
  });
  assert.throws(() => decodeBinary(json, "S", "k"), { message: "S/k does not hold binary data" });
  assert.throws(() => encodeJson({ a: NaN }), /JSON cannot hold/);
  assert.throws(() => encodeJson({ d: new Date() }), /not a plain object/);
  assert.equal(readGetAnswer(new Uint8Array([0]).buffer, "S", "k"), null);
  assert.deepEqual([...readGetAnswer(new Uint8Array([1, 66, 9]).buffer, "S", "k")], [66, 9]);
  const refusals = [
    ["text", "storage_get(S, k) did not return bytes"],
    [new ArrayBuffer(0), "storage_get(S, k) returned no found/missing flag"],
    [new Uint8Array([2]).buffer, "storage_get(S, k) returned no found/missing flag"],
    [new Uint8Array([0, 1]).buffer, "storage_get(S, k) returned bytes for a missing key"],
  ];
  for (const [answer, message] of refusals)
    assert.throws(() => readGetAnswer(answer, "S", "k"), { message });
  assert.throws(() => readSettingsAnswer([]), {
    message: "storage_settings_read did not return an object",
  });
  assert.throws(() => readSettingsAnswer({ a: 1 }), {
    message: 'settings.json holds a non-string value at "a"',
  });
  assert.throws(() => readListAnswer(["a", 2], "S"), {
    message: "storage_list(S) did not return a list of keys",
  });
});

test("typed arrays: only Float32Array and Uint32Array travel", () => {
  assert.deepEqual(typedArrayJson(new Float32Array([1])), { $t: "Float32Array", $b64: "AACAPw==" });
  assert.deepEqual(typedArrayJson(new Uint32Array([1, 2])), {
    $t: "Uint32Array",
    $b64: "AQAAAAIAAAA=",
  });
  for (const bad of [new Int32Array(1), new Uint8Array(1), new Float64Array(1), [1, 2]])
    assert.throws(() => typedArrayJson(bad), /only Float32Array and Uint32Array/);
  assert.equal(bytesToBase64(new Uint8Array([255, 254, 253, 1])), "//79AQ==");
});

test("init: effective values, the first apply's order, the radius ramp", () => {
  const sw = checkedSwatch({ ...SWATCH_DEFAULTS, wales: 2, courses: 2 });
  // Two yarns of nine points along a wavy line, 0.5 mm apart.
  const positions = new Float32Array(
    Array.from({ length: 18 }, (_, k) => [
      (k % 9) * 0.0005,
      0.0035 * Math.floor(k / 9),
      0.0002 * (k % 2),
    ]).flat(),
  );
  const yarns = { positions, curveLengths: new Uint32Array([9, 9]) };
  const { init, effective } = buildInit(yarns, sw);
  assert.equal(init.kFriction, 2000);
  assert.equal(effective.kCollision, 0.0025);
  assert.equal(init.restScaleMin, null);
  assert.equal(init.linearDensityPerCurve.$t, "Float32Array");
  assert.equal(effective.drag, 2 * effective.omega);
  const ops = initialOps(effective, yarns, sw).map((o) => o.op);
  assert.deepEqual(ops, [
    "setTotalSteps",
    "setTimestep",
    "setNumIterations",
    "setDrag",
    "setKFriction",
    "setKCollision",
    "setBarrierThicknessMultiplier",
    "setHardCoreFraction",
    "setDetectionPeriod",
    "setDetectionScaler",
    "setAccelerationRatio",
    "setCollisionsEnabled",
    "configureRenderVertData",
  ]);
  const render = initialOps(effective, yarns, sw).at(-1).value;
  assert.ok(Math.abs(render.chartScale - 1 / 0.0045) < 1e-9);
  assert.equal(collisionRadiusScale(0, 1), 0.1);
  assert.equal(collisionRadiusScale(4, 1), 0.1);
  assert.ok(Math.abs(collisionRadiusScale(30, 1) - 0.55) < 1e-12);
  assert.equal(collisionRadiusScale(55, 1), 1);
  assert.equal(collisionRadiusScale(0, 0.05), 1);
});

test("init: transported normals are unit and perpendicular to the yarn", () => {
  const positions = new Float32Array([0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1]);
  const normals = parallelTransportNormals(positions, [4]);
  for (let v = 0; v < 3; ++v) {
    const n = normals.subarray(3 * v, 3 * v + 3);
    const t = [
      positions[3 * v + 3] - positions[3 * v],
      positions[3 * v + 4] - positions[3 * v + 1],
      positions[3 * v + 5] - positions[3 * v + 2],
    ];
    assert.ok(Math.abs(Math.hypot(...n) - 1) < 1e-6);
    assert.ok(Math.abs(n[0] * t[0] + n[1] * t[1] + n[2] * t[2]) < 1e-6);
  }
});

test("errors: plug-in refusals become page errors; unknown labels show as app errors", () => {
  const known = pluginError({
    message: "m",
    simLabel: "Yarn",
    simAction: "report",
    simCondition: null,
    simValues: [],
  });
  assert.deepEqual(shownError(known), { label: "Yarn", action: "report", message: "m" });
  assert.equal(
    pluginError({ code: 3 }).message,
    'The native simulation failed without a message: {"code":3}.',
  );
  assert.deepEqual(shownError(pluginError("plain")), {
    label: "App",
    action: "report",
    message: "plain",
  });
  assert.equal(
    shownError(pluginError({ message: "x", simLabel: "Other", simAction: "report" })).label,
    "App",
  );
});

test("files: generated names cut to the second; projects round trip", () => {
  const at = new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 678));
  assert.equal(
    generatedName("tessalune", "tessalune", at),
    "tessalune_2026-01-02T03-04-05.tessalune",
  );
  assert.equal(
    generatedName("tessalune", "tessalune", new Date(at.getTime() + 300)),
    "tessalune_2026-01-02T03-04-05.tessalune",
  );
  const sw = { ...SWATCH_DEFAULTS, wales: 9 };
  const chart = presetChart("seed", 9, sw.courses);
  assert.deepEqual(readProject(projectText(sw, chart, "n")), {
    name: "n",
    swatch: checkedSwatch(sw),
    chart,
  });
  assert.throws(() => readProject("{}"), /not a Tessalune project/);
  assert.throws(
    () => readProject(projectText(sw, chart).replace('"wales": 9', '"wales": 0')),
    /Stitches \(wales\) is 0/,
  );
});
