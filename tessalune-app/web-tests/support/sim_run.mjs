// Simulates a chart's yarns through the command driver as the page does: the yarns built on the
// settled net, the run started (init, rest lengths, the first ops), then stepped one sub-step at a
// time through the contact-thickness ramp until its last step or the page's stillness test.

import { settledMap } from "../../staged/tessalune/lib/stitch_net.js";
import { chartYarns } from "../../staged/tessalune/lib/yarns.js";
import {
  CONTACT_RAMP_STEPS,
  buildInit,
  collisionRadiusScale,
  initialOps,
} from "../../staged/tessalune/lib/init.js";
import { readStepFrame } from "../../staged/tessalune/lib/frames.js";
import { StillnessTest } from "../../staged/tessalune/lib/stillness.js";

const MM = 0.001;

/** The yarns of `chart` built on its settled `nodes`. */
export function settledYarns(chart, swatch, nodes) {
  return chartYarns(chart, settledMap(chart, nodes), {
    yarnRadius: swatch.yarnRadius * MM,
    pitch: swatch.needlePitch * MM,
    courseHeight: swatch.courseHeight * MM,
  });
}

/** Starts a simulation of `yarns`: answers its id. */
export async function startSim(invoke, yarns, swatch) {
  const { init, effective } = buildInit(yarns, swatch);
  const { id } = await invoke.call("create", { init, tier: "default" });
  await invoke.call("rest_lengths", { id });
  await invoke.call("apply", { id, ops: initialOps(effective, yarns, swatch) });
  return id;
}

/**
 * Steps simulation `id`, `steps` sub-steps in already, until its last step or until it is still;
 * `onFrame` sees every step's frame. Answers the sub-steps done and the last frame.
 */
export async function stepUntilStill(invoke, id, swatch, { steps = 0, onFrame = () => {} } = {}) {
  const still = new StillnessTest(1e-3 * swatch.yarnRadius * MM);
  let frame;
  do {
    const scale = collisionRadiusScale(steps, swatch.fullness);
    await invoke.call("apply", { id, ops: [{ op: "setCollisionRadiusScale", value: scale }] });
    frame = readStepFrame(await invoke.call("step", { id, chunk: 1 }));
    ++steps;
    onFrame(frame);
  } while (
    frame.stepsCompleted < frame.totalSteps &&
    !(steps > CONTACT_RAMP_STEPS && still.feed(frame.maxDisplacement))
  );
  return { steps, frame };
}
