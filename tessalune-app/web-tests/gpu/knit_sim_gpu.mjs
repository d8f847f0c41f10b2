// The page's knitting through the command path on the GPU: a chart is settled, its yarns are
// built from the settled net and simulated for 300 sub-steps as the page starts a simulation
// (init, rest lengths, the first ops, the contact-thickness ramp), and afterwards every loop
// still passes through the loop below it on its own side and every position is finite.
//   TESSALUNE_INVOKE=build/bin/tessalune-invoke node --test web-tests/gpu/knit_sim_gpu.mjs

import test from "node:test";
import assert from "node:assert/strict";

import { Invoke } from "../support/invoke.mjs";
import { settle } from "../support/settle_run.mjs";
import { presetChart } from "../../staged/tessalune/lib/chart.js";
import { SWATCH_DEFAULTS } from "../../staged/tessalune/lib/swatch.js";
import { settledMap } from "../../staged/tessalune/lib/stitch_net.js";
import { chartYarns } from "../../staged/tessalune/lib/yarns.js";
import { stitchCrossings, closestApproach } from "../support/knit_topology.mjs";
import { buildInit, initialOps, collisionRadiusScale } from "../../staged/tessalune/lib/init.js";
import { readFloats } from "../../staged/tessalune/lib/frames.js";

const program = process.env.TESSALUNE_INVOKE;
const SUB_STEPS = 300;
const MM = 0.001;

// Positions (3 floats per point) out of the 4-float read-back.
const xyz = (four) =>
  Float32Array.from(
    { length: (four.length / 4) * 3 },
    (_, k) => four[4 * Math.floor(k / 3) + (k % 3)],
  );

async function simulate(invoke, yarns, swatch) {
  const { init, effective } = buildInit(yarns, swatch);
  const created = await invoke.call("create", { init, tier: "default" });
  await invoke.call("rest_lengths", { id: created.id });
  await invoke.call("apply", { id: created.id, ops: initialOps(effective, yarns, swatch) });
  let scale = null;
  for (let step = 0; step < SUB_STEPS; ++step) {
    const next = collisionRadiusScale(step, swatch.fullness);
    if (next !== scale)
      await invoke.call("apply", {
        id: created.id,
        ops: [{ op: "setCollisionRadiusScale", value: (scale = next) }],
      });
    await invoke.call("step", { id: created.id, chunk: 1 });
  }
  const positions = xyz(
    readFloats(await invoke.call("readback_positions", { id: created.id }), "positions"),
  );
  await invoke.call("destroy", { id: created.id });
  return positions;
}

for (const pattern of ["stockinette", "rib-1x1", "rib-2x2"]) {
  test(
    `${pattern}: 12 x 10 stitches keep their interlocking through ${SUB_STEPS} sub-steps`,
    { skip: !program && "TESSALUNE_INVOKE is not set" },
    async () => {
      const swatch = { ...SWATCH_DEFAULTS, wales: 12, courses: 10 };
      const chart = presetChart(pattern, swatch.wales, swatch.courses);
      const invoke = new Invoke(program);
      try {
        const { nodes } = await settle(invoke, chart, swatch);
        const yarns = chartYarns(chart, settledMap(chart, nodes), {
          yarnRadius: swatch.yarnRadius * MM,
          pitch: swatch.needlePitch * MM,
          courseHeight: swatch.courseHeight * MM,
        });
        const before = stitchCrossings(yarns.positions, yarns.curveLengths, chart);
        assert.deepEqual(
          before.filter((s) => !s.ok),
          [],
          "the yarns as built interlock",
        );
        const diameter = 2 * swatch.yarnRadius * MM,
          skipArc = 3 * diameter;
        const built = closestApproach(yarns.positions, yarns.curveLengths, { skipArc });
        assert.ok(
          built.distance >= 0.9 * diameter,
          `yarns built ${(built.distance / MM).toFixed(3)} mm apart on the settled net`,
        );
        const positions = await simulate(invoke, yarns, swatch);
        assert.equal(positions.length, yarns.positions.length);
        const bad = positions.findIndex((v) => !Number.isFinite(v));
        assert.equal(bad, -1, `position ${bad} is not finite`);
        const after = stitchCrossings(positions, yarns.curveLengths, chart);
        assert.deepEqual(
          after.filter((s) => !s.ok),
          [],
          "no yarn passed through another",
        );
        const closest = closestApproach(positions, yarns.curveLengths, { skipArc });
        console.log(
          `${pattern}: yarns ${(built.distance / MM).toFixed(3)} mm apart as built, ${(closest.distance / MM).toFixed(3)} mm after ${SUB_STEPS} sub-steps (diameter ${diameter / MM} mm)`,
        );
      } finally {
        await invoke.close();
      }
    },
  );
}
