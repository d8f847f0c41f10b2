// Records when each answer of a settle and of the simulation after it arrives, through the
// command path and in the page's own batches and steps, as a trace for the time-left tests
// (web-tests/run_traces/). Prints one JSON object per run.
//   TESSALUNE_INVOKE=build/bin/tessalune-invoke node web-tests/gpu/record_run_trace.mjs 12x10 [busy=N@S]
// "busy=8@20" starts 8 busy loops 20 s after the settle starts, kept until the end, so that the
// machine slows in the middle of a run; a size with "!" after it (20x20!) is only settled.

import { Worker } from "node:worker_threads";

import { Invoke } from "../support/invoke.mjs";
import { settledYarns, startSim, stepUntilStill } from "../support/sim_run.mjs";
import { presetChart } from "../../staged/tessalune/lib/chart.js";
import { SWATCH_DEFAULTS } from "../../staged/tessalune/lib/swatch.js";
import { stitchNet } from "../../staged/tessalune/lib/stitch_net.js";
import { writeRelaxNet } from "../../staged/tessalune/lib/net.js";
import { nextRelaxFrames, readFloats, readRelaxResult } from "../../staged/tessalune/lib/frames.js";

const program = process.env.TESSALUNE_INVOKE;
if (!program) throw new Error("TESSALUNE_INVOKE is not set");

const [size, busyArg] = process.argv.slice(2);
const [wales, courses] = size.replace("!", "").split("x").map(Number);
const [busyCount, busyAt] = busyArg ? busyArg.slice(5).split("@").map(Number) : [0, 0];

const workers = [];
function startBusy() {
  for (let i = 0; i < busyCount; ++i) workers.push(new Worker("for (;;);", { eval: true }));
}

const since = (start) => Math.round(performance.now() - start);

async function settle(invoke, chart, swatch) {
  const net = stitchNet(chart, swatch);
  const start = performance.now();
  const { id } = await invoke.callRaw("relax_create", writeRelaxNet(net), { tier: "default" });
  const answers = [];
  let frames = 1,
    before = 0,
    result;
  do {
    const asked = performance.now();
    result = readRelaxResult(await invoke.call("relax_step", { id, frames }));
    readFloats(await invoke.call("relax_positions", { id }), "relax positions");
    answers.push([since(start), result.frames, Number(result.displacement.toPrecision(3))]);
    frames = nextRelaxFrames(performance.now() - asked, result.frames - before);
    before = result.frames;
  } while (!result.done);
  const nodes = readFloats(await invoke.call("relax_positions", { id }), "relax positions");
  await invoke.call("relax_destroy", { id });
  return {
    run: { kind: "settle", wales, courses, tolerance: net.constants.tolerance, answers },
    nodes,
  };
}

async function simulate(invoke, chart, swatch, nodes) {
  const yarns = settledYarns(chart, swatch, nodes);
  const start = performance.now();
  const id = await startSim(invoke, yarns, swatch);
  const answers = [];
  const { frame } = await stepUntilStill(invoke, id, swatch, {
    onFrame: (frame) => answers.push([since(start), Number(frame.maxDisplacement.toPrecision(3))]),
  });
  await invoke.call("destroy", { id });
  return { kind: "sim", wales, courses, total: frame.totalSteps, answers };
}

const swatch = { ...SWATCH_DEFAULTS, wales, courses };
const chart = presetChart("stockinette", wales, courses);
const invoke = new Invoke(program);
const timer = busyCount ? setTimeout(startBusy, busyAt * 1000) : null;
try {
  const { run, nodes } = await settle(invoke, chart, swatch);
  console.log(JSON.stringify(run));
  if (!size.includes("!"))
    console.log(JSON.stringify(await simulate(invoke, chart, swatch, nodes)));
} finally {
  clearTimeout(timer);
  await Promise.all(workers.map((w) => w.terminate()));
  await invoke.close();
}
