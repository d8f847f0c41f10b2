// How far a settled swatch's edges roll: a measure for the tests and the figures tool, not used
// by the page.

import { baseNode } from "../../staged/tessalune/lib/stitch_net.js";
import { between, cross, dot, norm } from "../../staged/tessalune/lib/vec3.js";

/**
 * How far the edges roll, in degrees: the turn of the edge stitches' course (sides) and wale
 * (top and bottom) against the middle of the swatch. `sides` is positive when the sides roll to
 * the back, `ends` when the top and bottom roll to the front (as plain knitting does).
 */
export function edgeCurl(chart, nodes) {
  const W = chart.wales,
    C = chart.courses,
    at = (i, j) => 4 * baseNode(chart, i, j);
  const ci = Math.floor((W - 1) / 2),
    cj = Math.floor((C - 1) / 2);
  const across = between(nodes, at(ci, cj), at(ci + 1, cj)),
    up = between(nodes, at(ci, cj), at(ci, cj + 1));
  const n = cross(across, up);
  const turn = (t, forward, toward) =>
    (Math.atan2((toward * dot(t, n)) / norm(n), dot(t, forward) / norm(forward)) * 180) / Math.PI;
  let sides = 0,
    ends = 0;
  for (let j = 0; j < C; ++j) {
    sides += turn(between(nodes, at(W - 2, j), at(W - 1, j)), across, -1) / (2 * C);
    sides +=
      turn(
        between(nodes, at(1, j), at(0, j)),
        across.map((v) => -v),
        -1,
      ) /
      (2 * C);
  }
  for (let i = 0; i < W; ++i) {
    ends += turn(between(nodes, at(i, C - 2), at(i, C - 1)), up, 1) / (2 * W);
    ends +=
      turn(
        between(nodes, at(i, 1), at(i, 0)),
        up.map((v) => -v),
        1,
      ) /
      (2 * W);
  }
  return { sides, ends };
}
