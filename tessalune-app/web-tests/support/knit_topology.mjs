// Checks of knitted yarns computed from their positions alone, so they hold as well after a
// simulation has moved the yarns: whether each loop passes through the loop below it and from
// which side, and how close two pieces of yarn come.

import { KNIT, PURL } from "../../staged/tessalune/lib/chart.js";
import { loopRange } from "../../staged/tessalune/lib/yarns.js";
import {
  add,
  cross,
  dot,
  norm,
  scale,
  sub,
  unit as unitOrNull,
} from "../../staged/tessalune/lib/vec3.js";

const unit = (a) => unitOrNull(a) ?? [0, 0, 0];
const clampedAsin = (x) => Math.asin(Math.min(1, Math.max(-1, x)));

// The index of each yarn's first point.
function yarnStarts(curveLengths) {
  const starts = new Uint32Array(curveLengths.length);
  for (let k = 1; k < curveLengths.length; ++k) starts[k] = starts[k - 1] + curveLengths[k - 1];
  return starts;
}

// The points of the loop of stitch (i, j), taking yarn j as course j.
function loopPoints(positions, starts, chart, i, j) {
  const [first, end] = loopRange(chart, i);
  const out = [];
  for (let k = starts[j] + first; k < starts[j] + end; ++k)
    out.push([positions[3 * k], positions[3 * k + 1], positions[3 * k + 2]]);
  return out;
}

const centroid = (points) => scale(points.reduce(add, [0, 0, 0]), 1 / points.length);

// The contribution of segments p1p2 and q1q2 to the Gauss linking integral: the signed solid
// angle they span over 4π. Summed over two closed polygons it is exactly their linking number.
function segmentLinking(p1, p2, q1, q2) {
  const r13 = sub(q1, p1),
    r14 = sub(q2, p1),
    r23 = sub(q1, p2),
    r24 = sub(q2, p2);
  const n = [cross(r13, r14), cross(r14, r24), cross(r24, r23), cross(r23, r13)].map(unit);
  let omega = 0;
  for (let k = 0; k < 4; ++k) omega += clampedAsin(dot(n[k], n[(k + 1) % 4]));
  const s = dot(cross(sub(q2, q1), sub(p2, p1)), r13);
  return (Math.sign(s) * omega) / (4 * Math.PI);
}

/** The linking number of two closed polygons (each closes from its last point to its first). */
export function linkingNumber(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; ++i)
    for (let k = 0; k < b.length; ++k)
      sum += segmentLinking(a[i], a[(i + 1) % a.length], b[k], b[(k + 1) % b.length]);
  return sum;
}

/**
 * The local frame of each stitch from the grid of loop centres: `right` along the course (to
 * higher wales), `up` along the wale (to higher courses), `front` their cross product, toward the
 * viewer of the right side; `width` and `height` the stitch's size. A chart one wale wide takes
 * its course direction from the loop's own ends.
 */
function stitchFrames(positions, curveLengths, chart) {
  const starts = yarnStarts(curveLengths);
  const loops = [];
  for (let j = 0; j < chart.courses; ++j)
    for (let i = 0; i < chart.wales; ++i) loops.push(loopPoints(positions, starts, chart, i, j));
  const centres = loops.map(centroid);
  const c = (i, j) => centres[j * chart.wales + i];
  const around = (k, last) => [Math.max(k - 1, 0), Math.min(k + 1, last)];
  return (i, j) => {
    const [i0, i1] = around(i, chart.wales - 1),
      [j0, j1] = around(j, chart.courses - 1);
    const loop = loops[j * chart.wales + i];
    const along =
      i1 > i0 ? scale(sub(c(i1, j), c(i0, j)), 1 / (i1 - i0)) : sub(loop[loop.length - 1], loop[0]);
    const rise = j1 > j0 ? scale(sub(c(i, j1), c(i, j0)), 1 / (j1 - j0)) : [0, 0, 0];
    const right = unit(along),
      front = unit(cross(along, rise));
    return { right, up: cross(front, right), front, width: norm(along), height: norm(rise) };
  };
}

// Half of the upper loop, from its foot (the loop's first or last point) to its head (the middle
// point), closed by a path that rises from the head, goes out past the foot's side and comes down
// to the foot: it stays clear of the loop below, so the linking number counts only how the half
// passes through that loop.
function closedHalf(loop, fromStart, frame) {
  const mid = loop.length >> 1;
  const half = fromStart ? loop.slice(0, mid + 1) : loop.slice(mid).reverse();
  const foot = half[0],
    head = half[half.length - 1];
  const out = scale(frame.right, Math.sign(dot(sub(foot, head), frame.right)) * 0.4 * frame.width);
  const above = scale(frame.up, 0.5 * frame.height);
  const top = add(add(foot, out), add(above, scale(frame.up, dot(sub(head, foot), frame.up))));
  return [...half, add(head, above), top, add(foot, out)];
}

// +1 when the loop, closed across its base, runs anticlockwise as seen from `front`.
function turnSign(loop, front) {
  const c = centroid(loop);
  let area = [0, 0, 0];
  for (let k = 0; k < loop.length; ++k)
    area = add(area, cross(sub(loop[k], c), sub(loop[(k + 1) % loop.length], c)));
  return Math.sign(dot(area, front));
}

/**
 * How each loop above the first course passes through the loop below it in the same wale (yarn j
 * taken as course j). Each half of the loop, read from its foot to its head, gives its linking
 * number with the lower loop closed across its base, signed against the front: +1 when the half
 * passes from the back to the front, -1 from the front to the back, 0 when it does not pass.
 * Returns [{ wale, course, left, right, stitch, ok }]: `stitch` KNIT when both halves pass from
 * the back, PURL when both pass from the front, null otherwise; `ok` when that is the chart's
 * stitch. `frontAt(i, j)`, when given, replaces the front normal taken from the grid of loop
 * centres.
 */
export function stitchCrossings(positions, curveLengths, chart, frontAt) {
  const starts = yarnStarts(curveLengths),
    frames = stitchFrames(positions, curveLengths, chart);
  const out = [];
  for (let j = 1; j < chart.courses; ++j)
    for (let i = 0; i < chart.wales; ++i) {
      const frame = frames(i, j),
        front = frontAt ? unit(frontAt(i, j)) : frame.front;
      const upper = loopPoints(positions, starts, chart, i, j),
        lower = loopPoints(positions, starts, chart, i, j - 1);
      const sign = turnSign(lower, front);
      const through = (fromStart) =>
        Math.round(sign * linkingNumber(closedHalf(upper, fromStart, frame), lower)) || 0;
      const startsLeft = dot(sub(upper[upper.length - 1], upper[0]), frame.right) > 0;
      const [left, right] = startsLeft
        ? [through(true), through(false)]
        : [through(false), through(true)];
      const stitch = left === 1 && right === 1 ? KNIT : left === -1 && right === -1 ? PURL : null;
      out.push({
        wale: i,
        course: j,
        left,
        right,
        stitch,
        ok: stitch === chart.cells[j * chart.wales + i],
      });
    }
  return out;
}

// The squared distance between segments p0p1 and q0q1 (offsets of their coordinates in `v`) and
// the parameters s, t of the closest points on each.
function segmentGap(v, p0, q0) {
  const ux = v[p0 + 3] - v[p0],
    uy = v[p0 + 4] - v[p0 + 1],
    uz = v[p0 + 5] - v[p0 + 2];
  const wx = v[q0 + 3] - v[q0],
    wy = v[q0 + 4] - v[q0 + 1],
    wz = v[q0 + 5] - v[q0 + 2];
  const rx = v[p0] - v[q0],
    ry = v[p0 + 1] - v[q0 + 1],
    rz = v[p0 + 2] - v[q0 + 2];
  const a = ux * ux + uy * uy + uz * uz,
    e = wx * wx + wy * wy + wz * wz,
    b = ux * wx + uy * wy + uz * wz;
  const c = ux * rx + uy * ry + uz * rz,
    f = wx * rx + wy * ry + wz * rz;
  const clamp = (x) => (x < 0 ? 0 : x > 1 ? 1 : x);
  let s = 0,
    t = 0;
  if (a > 0 && e > 0) {
    const denom = a * e - b * b;
    s = denom > 0 ? clamp((b * f - c * e) / denom) : 0;
    t = (b * s + f) / e;
    if (t < 0) {
      t = 0;
      s = clamp(-c / a);
    } else if (t > 1) {
      t = 1;
      s = clamp((b - c) / a);
    }
  } else if (a > 0) s = clamp(-c / a);
  else if (e > 0) t = clamp(f / e);
  const gx = rx + ux * s - wx * t,
    gy = ry + uy * s - wy * t,
    gz = rz + uz * s - wz * t;
  return { d2: gx * gx + gy * gy + gz * gz, s, t };
}

// Every segment of every yarn: the index of its first point, its yarn, and the arc length along
// the yarn at its two ends.
function yarnSegments(positions, curveLengths) {
  const first = [],
    yarn = [],
    arc0 = [],
    arc1 = [];
  let p = 0;
  curveLengths.forEach((n, y) => {
    let s = 0;
    for (let k = p; k + 1 < p + n; ++k) {
      const len = Math.hypot(
        positions[3 * k + 3] - positions[3 * k],
        positions[3 * k + 4] - positions[3 * k + 1],
        positions[3 * k + 5] - positions[3 * k + 2],
      );
      first.push(k);
      yarn.push(y);
      arc0.push(s);
      arc1.push((s += len));
    }
    p += n;
  });
  return { first, yarn, arc0, arc1 };
}

// The segments binned by the cell of their midpoint in a uniform grid of cells of `size`:
// `cell[n]` the cell coordinates of segment n, `near(x, y, z)` the segments in a cell.
function segmentGrid(positions, segs, size) {
  const cell = segs.first.map((k) =>
    [0, 1, 2].map((d) =>
      Math.floor((positions[3 * k + d] + positions[3 * k + 3 + d]) / (2 * size)),
    ),
  );
  const low = [0, 1, 2].map((d) => Math.min(...cell.map((c) => c[d])));
  const span = [0, 1, 2].map((d) => Math.max(...cell.map((c) => c[d])) - low[d] + 1);
  const key = (x, y, z) => x - low[0] + span[0] * (y - low[1] + span[1] * (z - low[2]));
  const bins = new Map();
  cell.forEach((c, n) => {
    const id = key(...c);
    if (!bins.has(id)) bins.set(id, []);
    bins.get(id).push(n);
  });
  const inside = (v, d) => v >= low[d] && v < low[d] + span[d];
  const none = [];
  return {
    cell,
    span,
    near: (x, y, z) =>
      inside(x, 0) && inside(y, 1) && inside(z, 2) ? (bins.get(key(x, y, z)) ?? none) : none,
  };
}

/**
 * The smallest distance between two segments of yarn that are not within `skipArc` of each other
 * along the same yarn: { distance, yarns: [a, b], points: [first point of each segment, as an
 * index into `positions` / 3], at: [x, y, z] midway between the closest points }. Exact: a grid
 * of cells as large as the longest segment finds the candidates, and the search widens until no
 * pair outside it could be closer. { distance: Infinity } when no two segments qualify.
 */
export function closestApproach(positions, curveLengths, { skipArc }) {
  const segs = yarnSegments(positions, curveLengths);
  if (segs.first.length < 2) return { distance: Infinity };
  const size = Math.max(...segs.arc1.map((s, n) => s - segs.arc0[n])) || 1e-9;
  const grid = segmentGrid(positions, segs, size);
  const apart = (a, b) => segs.yarn[a] !== segs.yarn[b] || segs.arc0[b] - segs.arc1[a] >= skipArc;
  const whole = Math.max(...grid.span);
  let best;
  for (let reach = 2; ;) {
    best = nearestPair(positions, segs, grid, reach, apart);
    // A pair whose midpoints lie more than `reach` cells apart is more than reach - 1 cells apart.
    if (reach >= whole || best.d2 <= ((reach - 1) * size) ** 2) break;
    reach = Math.min(
      whole,
      best.d2 === Infinity ? 2 * reach : Math.ceil(Math.sqrt(best.d2) / size) + 1,
    );
  }
  if (best.d2 === Infinity) return { distance: Infinity };
  const { a, b, s, t } = best,
    pa = segs.first[a],
    pb = segs.first[b];
  const at = [0, 1, 2].map((d) => {
    const x = positions[3 * pa + d] + s * (positions[3 * pa + 3 + d] - positions[3 * pa + d]);
    const y = positions[3 * pb + d] + t * (positions[3 * pb + 3 + d] - positions[3 * pb + d]);
    return (x + y) / 2;
  });
  return {
    distance: Math.sqrt(best.d2),
    yarns: [segs.yarn[a], segs.yarn[b]],
    points: [pa, pb],
    at,
  };
}

// The closest qualifying pair (a < b) among segments whose cells are at most `reach` apart.
function nearestPair(positions, segs, grid, reach, apart) {
  let best = { d2: Infinity };
  segs.first.forEach((pa, a) => {
    const [x, y, z] = grid.cell[a];
    for (let dz = -reach; dz <= reach; ++dz)
      for (let dy = -reach; dy <= reach; ++dy)
        for (let dx = -reach; dx <= reach; ++dx)
          for (const b of grid.near(x + dx, y + dy, z + dz)) {
            if (b <= a || !apart(a, b)) continue;
            const g = segmentGap(positions, 3 * pa, 3 * segs.first[b]);
            if (g.d2 < best.d2) best = { d2: g.d2, a, b, s: g.s, t: g.t };
          }
  });
  return best;
}
