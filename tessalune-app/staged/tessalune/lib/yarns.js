// The yarns of a charted swatch: one yarn per course, left to right, one loop per stitch, each
// loop pulled through the loop below it in the same wale. A loop follows a closed-form template in
// chart coordinates (x in wales, y in courses), mapped through the fabric map so it follows a
// curled or settled fabric; only its depth depends on the stitches around it, and in rib its
// layer (the knit wales in front, the purls behind).

import { KNIT, stitchAt } from "./chart.js";
import { ribWale } from "./stitch_net.js";
import { cross, norm, sub } from "./vec3.js";

export const POINTS_PER_LOOP = 12;

// The template, over t in [-π, π) per loop: t = 0 is the top of the head, t = ±π the middle of
// the sinker loops either side; x = (t + (π/2)·sin 2t) / 2π wales, y = HEIGHT·cos t courses.
// With these two numbers the loops of neighbouring courses cross exactly at the samples: at
// t = ±π/12 the legs of the loop above pass the head, at ±5π/12 the feet of the course above
// pass the legs, at ±7π/12 the legs pass the head below and at ±11π/12 the feet pass the legs
// below. Each crossing is a point of both yarns, so the yarns pass each other at full depth.
const HEIGHT = Math.sqrt(2 / 3); // half the loop's height, in courses
const loopX = (t) => (t + (Math.PI / 2) * Math.sin(2 * t)) / (2 * Math.PI);
const loopY = (t) => HEIGHT * Math.cos(t);
const sampleT = (k) => -Math.PI + ((k + 0.5) * 2 * Math.PI) / POINTS_PER_LOOP;
// The template's samples in chart coordinates, the same for every loop.
const SAMPLE_X = Float64Array.from({ length: POINTS_PER_LOOP }, (_, k) => loopX(sampleT(k)));
const SAMPLE_Y = Float64Array.from({ length: POINTS_PER_LOOP }, (_, k) => loopY(sampleT(k)));

// Depths in yarn radii: at the crossings (head, sinker loop, leg), and where between the leg and
// the head (shoulder) or the sinker loop (foot) the point between two crossings lies. A sinker
// loop between a knit and a purl wale changes sides ("turn") between the legs it passes: those
// legs stand further apart, and the points beside them keep closer to the legs.
const DEPTH = Object.freeze({
  head: 2.3,
  sinker: 2.3,
  leg: 0.9,
  legTurn: 1.7,
  shoulder: 0.5,
  shoulderTurn: 0.4,
  foot: 0.5,
  footTurn: 0.15,
});

const side = (stitch) => (stitch === KNIT ? 1 : -1); // +1: legs pass in front of the head below

/**
 * The depth of each point of the loop of stitch (i, j), in yarn radii, from the left sinker loop
 * to the right one. A loop's legs take their side from its own stitch (where they pass the head
 * below) and from the stitch above (where that course's sinker loops pass them); its head and
 * sinker loops lie opposite.
 */
function loopDepths(chart, i, j) {
  const at = (k, c, fallback) =>
    k >= 0 && k < chart.wales && c < chart.courses ? side(stitchAt(chart, k, c)) : fallback;
  const own = side(stitchAt(chart, i, j)),
    above = at(i, j + 1, own);
  const half = (n) => {
    const turn = at(i + n, j, own) !== own,
      turnAbove = at(i + n, j + 1, above) !== above;
    const sinker = -own * DEPTH.sinker,
      legDown = own * DEPTH.leg;
    const legUp = above * (turnAbove ? DEPTH.legTurn : DEPTH.leg),
      head = -above * DEPTH.head;
    const foot = legDown + (sinker - legDown) * (turn ? DEPTH.footTurn : DEPTH.foot);
    const shoulder = legUp + (head - legUp) * (turnAbove ? DEPTH.shoulderTurn : DEPTH.shoulder);
    return [sinker, foot, legDown, legUp, shoulder, head];
  };
  return [...half(-1), ...half(1).reverse()];
}

// How much closer together the settled fabric holds the stitch than the needles made it, as a
// factor (at least 1) on its depths: where rib draws in or garter closes up, the loops make
// their room in depth, as the yarns do.
function crowding(map, i, j, pitch, courseHeight) {
  if (!(pitch > 0 && courseHeight > 0)) return 1;
  const span = (a, b) => norm(sub(a, b));
  const width = span(map(i - 0.5, j, 0), map(i + 0.5, j, 0)),
    height = span(map(i, j - 0.5, 0), map(i, j + 0.5, 0));
  return Math.max(1, pitch / width, courseHeight / height);
}

// Rib's loops do not shrink with its folds: each keeps its needle width, its knit wales standing
// in front of the fabric's middle and its purl wales behind, by this many yarn radii, so that
// where the fold closes the knit loops lie over the purls. Their frame across and out of the
// fabric is taken over this many wales either side, so that the two layers stay parallel.
const RIB_LAYER = 4.5;
const RIB_FRAME_REACH = 2;

// `a` scaled to length 1; a zero vector stays zero.
const unit = (a) => {
  const l = norm(a) || 1;
  return [a[0] / l, a[1] / l, a[2] / l];
};
const towards = (map, from, to) => unit(sub(map(...to, 0), map(...from, 0)));

// The points of rib stitch (i, j) from `point` on; answers the point after them.
function ribLoop(
  { positions, normals },
  point,
  map,
  i,
  j,
  { yarnRadius, pitch, courseHeight, side },
  depths,
) {
  const height = norm(sub(map(i, j + 0.5, 0), map(i, j - 0.5, 0)));
  const deeper = yarnRadius * Math.max(1, courseHeight / height),
    layer = side * RIB_LAYER * yarnRadius;
  for (let k = 0; k < POINTS_PER_LOOP; ++k, ++point) {
    const y = j + SAMPLE_Y[k],
      c = map(i, y, 0);
    const u = towards(map, [i - RIB_FRAME_REACH, y], [i + RIB_FRAME_REACH, y]),
      v = towards(map, [i, y - 1], [i, y + 1]);
    const n = unit(cross(u, v));
    const along = SAMPLE_X[k] * pitch,
      depth = layer + deeper * depths[point];
    positions.set(
      [0, 1, 2].map((d) => c[d] + along * u[d] + depth * n[d]),
      3 * point,
    );
    normals.set(n, 3 * point);
  }
  return point;
}

/**
 * The depths of every loop of `chart` (loopDepths), POINTS_PER_LOOP per stitch, course by course:
 * they follow from the stitches alone, so a run that lays the same chart again and again through
 * a changing map works them out once.
 */
export function chartLoopDepths(chart) {
  const out = new Float64Array(chart.wales * chart.courses * POINTS_PER_LOOP);
  for (let j = 0, at = 0; j < chart.courses; ++j)
    for (let i = 0; i < chart.wales; ++i, at += POINTS_PER_LOOP)
      out.set(loopDepths(chart, i, j), at);
  return out;
}

/** The [first, end) point indices of the loop of `wale` within its course's yarn. */
export const loopRange = (chart, wale) => [wale * POINTS_PER_LOOP, (wale + 1) * POINTS_PER_LOOP];

/**
 * The yarns of `chart` laid through `map` (x in wales, y in courses, depth in metres along the
 * front normal), one per course, POINTS_PER_LOOP points per stitch. `yarnRadius` (metres) sets
 * the depths; the map carries the stitch's width and height. Returns { positions: Float32Array
 * (x, y, z per point, metres), normals: Float32Array (the fabric's front normal at each point),
 * curveLengths: Uint32Array, yarnCourses: Uint32Array }. `depths` are the chart's
 * chartLoopDepths, worked out here when not given.
 */
export function chartYarns(
  chart,
  map,
  { yarnRadius, pitch, courseHeight },
  depths = chartLoopDepths(chart),
) {
  const perYarn = chart.wales * POINTS_PER_LOOP;
  const positions = new Float32Array(3 * perYarn * chart.courses),
    normals = new Float32Array(positions.length);
  let point = 0;
  for (let j = 0; j < chart.courses; ++j)
    for (let i = 0; i < chart.wales; ++i) {
      if (pitch > 0 && ribWale(chart, i, j)) {
        point = ribLoop(
          { positions, normals },
          point,
          map,
          i,
          j,
          { yarnRadius, pitch, courseHeight, side: side(stitchAt(chart, i, j)) },
          depths,
        );
        continue;
      }
      const deeper = yarnRadius * crowding(map, i, j, pitch, courseHeight);
      for (let k = 0; k < POINTS_PER_LOOP; ++k, ++point) {
        const x = i + SAMPLE_X[k],
          y = j + SAMPLE_Y[k];
        positions.set(map(x, y, deeper * depths[point]), 3 * point);
        normals.set(sub(map(x, y, 1), map(x, y, 0)), 3 * point);
      }
    }
  return {
    positions,
    normals,
    curveLengths: new Uint32Array(chart.courses).fill(perYarn),
    yarnCourses: Uint32Array.from({ length: chart.courses }, (_, j) => j),
  };
}
