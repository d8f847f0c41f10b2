// Every preset settles through the command path on the GPU, at the default 12 x 10 stitches and
// at 20 x 20: the settle's own movement test stops it, well before its frame limit, and what the
// page reads off the settled fabric is what a designer expects of each pattern at rest.
//   TESSALUNE_INVOKE=build/bin/tessalune-invoke node --test web-tests/gpu/settle_presets_gpu.mjs

import test from "node:test";
import assert from "node:assert/strict";

import { Invoke } from "../support/invoke.mjs";
import { settle } from "../support/settle_run.mjs";
import { presetChart, PRESETS } from "../../staged/tessalune/lib/chart.js";
import { SWATCH_DEFAULTS } from "../../staged/tessalune/lib/swatch.js";
import { SETTLE, settledSize } from "../../staged/tessalune/lib/stitch_net.js";

const program = process.env.TESSALUNE_INVOKE;

for (const [wales, courses] of [
  [12, 10],
  [20, 20],
])
  test(
    `every preset settles at ${wales} x ${courses} stitches within the frame limit`,
    { skip: !program && "TESSALUNE_INVOKE is not set" },
    async () => {
      const swatch = { ...SWATCH_DEFAULTS, wales, courses };
      const invoke = new Invoke(program);
      const sizes = {};
      try {
        for (const name of Object.keys(PRESETS)) {
          const chart = presetChart(name, wales, courses);
          const { nodes, result } = await settle(invoke, chart, swatch);
          assert.ok(
            result.converged && result.frames < SETTLE.maxFrames,
            `${name} stopped after ${result.frames} frames without coming to rest`,
          );
          sizes[name] = settledSize(chart, nodes);
          console.log(
            `${name}: ${result.frames} frames, ${(sizes[name].width * 1000).toFixed(1)} x ${(sizes[name].height * 1000).toFixed(1)} mm`,
          );
        }
      } finally {
        await invoke.close();
      }
      const plain = sizes.stockinette;
      // Garter closes up to about 1.4 to 1.5 times stockinette's rows per 10 cm, and lies a touch
      // wider.
      const garter = sizes.garter.height / plain.height;
      assert.ok(
        garter < 0.72 && garter > 0.6,
        `garter is ${garter.toFixed(3)} of stockinette's height`,
      );
      assert.ok(sizes.garter.width >= plain.width, "garter is at least as wide as stockinette");
      // Both ribs draw in to well under stockinette's width, their knit wales closing over the
      // purls, and lie at about the same height.
      for (const rib of ["rib-1x1", "rib-2x2"]) {
        const share = sizes[rib].width / plain.width;
        assert.ok(
          share < 0.75 && share > 0.55,
          `${rib} is ${share.toFixed(2)} of stockinette's width`,
        );
        assert.ok(
          Math.abs(sizes[rib].height - plain.height) < 0.1 * plain.height,
          `${rib} keeps its height`,
        );
      }
      for (const flat of ["seed", "moss"])
        assert.ok(
          Math.abs(sizes[flat].width - plain.width) < 0.1 * plain.width,
          `${flat} keeps about stockinette's width`,
        );
    },
  );
