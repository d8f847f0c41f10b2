// Settles a chart's stitch net to the end through the command driver, as the page does (batches
// of frames, then the positions), and answers the settled nodes.

import { writeRelaxNet } from "../../staged/tessalune/lib/net.js";
import { stitchNet } from "../../staged/tessalune/lib/stitch_net.js";
import { readFloats, readRelaxResult } from "../../staged/tessalune/lib/frames.js";

export async function settle(invoke, chart, swatch, { frames = 32 } = {}) {
  const net = stitchNet(chart, swatch);
  const { id } = await invoke.callRaw("relax_create", writeRelaxNet(net), { tier: "default" });
  let result;
  do result = readRelaxResult(await invoke.call("relax_step", { id, frames }));
  while (!result.done);
  const nodes = readFloats(await invoke.call("relax_positions", { id }), "relax positions");
  await invoke.call("relax_destroy", { id });
  return { nodes, result, net };
}
