// What a settle and a simulation cost on this machine, through the command path, for swatches of
// a few sizes: milliseconds per settle frame and per simulation step, the frames a settle takes
// to come to rest, and the command process's peak memory. Prints one JSON line per size; the
// page's built-in rates (lib/run_cost.js) come from these figures.
//   TESSALUNE_INVOKE=build/bin/tessalune-invoke node web-tests/gpu/measure_run_cost.mjs 8x8 16x16 32x32
// A size with "!" after it (16x16!) also settles to the end to count its frames; with "~" after it
// (12x10~), the simulation also runs until the page's stillness test stops it, to count its steps.

import { readFileSync } from "node:fs";

import { Invoke } from "../support/invoke.mjs";
import { settledYarns, startSim, stepUntilStill } from "../support/sim_run.mjs";
import { presetChart } from "../../staged/tessalune/lib/chart.js";
import { SWATCH_DEFAULTS } from "../../staged/tessalune/lib/swatch.js";
import { stitchNet } from "../../staged/tessalune/lib/stitch_net.js";
import { writeRelaxNet } from "../../staged/tessalune/lib/net.js";
import { readFloats, readRelaxResult } from "../../staged/tessalune/lib/frames.js";

const program = process.env.TESSALUNE_INVOKE;
if (!program) throw new Error("TESSALUNE_INVOKE is not set");

// Peak resident memory of a process, in bytes.
function peakBytes(pid) {
  const line = readFileSync(`/proc/${pid}/status`, "utf8")
    .split("\n")
    .find((l) => l.startsWith("VmHWM:"));
  return Number(line.split(/\s+/)[1]) * 1024;
}

async function timed(body) {
  const start = performance.now();
  const value = await body();
  return [performance.now() - start, value];
}

async function measure(wales, courses, toRest, toStill) {
  const swatch = { ...SWATCH_DEFAULTS, wales, courses };
  const chart = presetChart("stockinette", wales, courses);
  const net = stitchNet(chart, swatch);
  const invoke = new Invoke(program);
  const out = { wales, courses, stitches: wales * courses, nodes: net.positions.length / 3 };
  try {
    const idle = peakBytes(invoke.child.pid);
    const { id } = await invoke.callRaw("relax_create", writeRelaxNet(net), { tier: "default" });
    await invoke.call("relax_step", { id, frames: 1 }); // the first frame pays for the set-up
    const batch = 8;
    const [ms, answer] = await timed(() => invoke.call("relax_step", { id, frames: batch }));
    let result = readRelaxResult(answer);
    out.settleMsPerFrame = ms / batch;
    if (toRest)
      while (!result.done)
        result = readRelaxResult(await invoke.call("relax_step", { id, frames: 32 }));
    out.settleFrames = toRest ? result.frames : null;
    const nodes = readFloats(await invoke.call("relax_positions", { id }), "relax positions");
    out.settlePeakBytes = peakBytes(invoke.child.pid) - idle;
    await invoke.call("relax_destroy", { id });

    const yarns = settledYarns(chart, swatch, nodes);
    const sim = await startSim(invoke, yarns, swatch);
    for (let k = 0; k < 3; ++k) await invoke.call("step", { id: sim, chunk: 1 });
    const steps = 10;
    const [simMs] = await timed(async () => {
      for (let k = 0; k < steps; ++k) await invoke.call("step", { id: sim, chunk: 1 });
    });
    if (toStill)
      out.stepsToStill = (await stepUntilStill(invoke, sim, swatch, { steps: 13 })).steps;
    out.points = yarns.positions.length / 3;
    out.simMsPerStep = simMs / steps;
    out.peakBytes = peakBytes(invoke.child.pid) - idle;
    await invoke.call("destroy", { id: sim });
  } catch (error) {
    out.error = error.message;
  } finally {
    await invoke.close();
  }
  return out;
}

for (const arg of process.argv.slice(2)) {
  const [wales, courses] = arg.replace(/[!~]/g, "").split("x").map(Number);
  console.log(JSON.stringify(await measure(wales, courses, arg.includes("!"), arg.includes("~"))));
}
