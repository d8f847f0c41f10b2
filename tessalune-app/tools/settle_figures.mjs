// Settles 20 x 20 swatches of the basic stitch patterns on the GPU through the command driver
// and prints their finished sizes, each against stockinette's, and how far plain knitting curls
// at its edges.
//   node tessalune-app/tools/settle_figures.mjs build/bin/tessalune-invoke [wales courses]

import { Invoke } from "../web-tests/support/invoke.mjs";
import { settle } from "../web-tests/support/settle_run.mjs";
import { presetChart } from "../staged/tessalune/lib/chart.js";
import { SWATCH_DEFAULTS } from "../staged/tessalune/lib/swatch.js";
import { settledSize } from "../staged/tessalune/lib/stitch_net.js";
import { edgeCurl } from "../web-tests/support/edge_curl.mjs";

const [program, wales = "20", courses = "20"] = process.argv.slice(2);
if (!program) {
  console.error("usage: node settle_figures.mjs <tessalune-invoke> [wales courses]");
  process.exit(2);
}
const swatch = { ...SWATCH_DEFAULTS, wales: Number(wales), courses: Number(courses) };
const invoke = new Invoke(program);
const mm = (m) => (m * 1000).toFixed(1);
console.log(
  `${swatch.wales} x ${swatch.courses} stitches, needle pitch ${swatch.needlePitch} mm, course height ${swatch.courseHeight} mm, compact yarn radius ${swatch.yarnRadius} mm`,
);
console.log(
  "pattern              width mm  height mm  of stockinette's: width, height  (as it lies: width, height)  frames  edge curl: sides, top/bottom (degrees; + rolls to the back / front)",
);
let plain = null;
for (const name of [
  "stockinette",
  "reverse-stockinette",
  "garter",
  "rib-1x1",
  "rib-2x2",
  "seed",
  "moss",
]) {
  const chart = presetChart(name, swatch.wales, swatch.courses);
  const { nodes, result } = await settle(invoke, chart, swatch);
  const size = settledSize(chart, nodes),
    curl = edgeCurl(chart, nodes);
  plain ??= size;
  const share = `${(size.width / plain.width).toFixed(3)}, ${(size.height / plain.height).toFixed(3)}`;
  console.log(
    `${name.padEnd(20)} ${mm(size.width).padStart(8)}  ${mm(size.height).padStart(9)}  ${share.padStart(31)}  (${mm(size.spanWidth)}, ${mm(size.spanHeight)})  ${String(result.frames).padStart(6)}  ${curl.sides.toFixed(1)}, ${curl.ends.toFixed(1)}`,
  );
}
await invoke.close();
