// The charted swatch's yarns: every loop passes through the loop below it from the side its stitch
// asks for, on flat and curled fabric, with no two pieces of yarn closer than the yarn's diameter;
// and the checks that say so catch yarns that do not interlock or interlock the wrong way.
import test from "node:test";
import assert from "node:assert/strict";

import { presetChart, paintCell, PRESETS, KNIT, PURL } from "../staged/tessalune/lib/chart.js";
import { gridMap } from "../staged/tessalune/lib/fabric_map.js";
import { flatMap } from "./support/flat_map.mjs";
import { chartYarns, loopRange, POINTS_PER_LOOP } from "../staged/tessalune/lib/yarns.js";
import { stitchCrossings, closestApproach, linkingNumber } from "./support/knit_topology.mjs";

const MM = 0.001;
const WALES = 8,
  COURSES = 6;
const GAUGES = {
  default: { pitch: 4.5 * MM, courseHeight: 3.5 * MM, yarnRadius: 0.45 * MM },
  coarse: { pitch: 6 * MM, courseHeight: 4.5 * MM, yarnRadius: 0.6 * MM },
  "short courses": { pitch: 4.5 * MM, courseHeight: 3.2 * MM, yarnRadius: 0.45 * MM },
};
const TOLERANCE = 0.05; // of the diameter

const flat = (g) => flatMap(g.pitch, g.courseHeight);
// The fabric around a cylinder of radius `r` (metres): across the wales, the sides roll to the
// back for r > 0; along the wales with r < 0, the top and bottom roll to the front.
const acrossWales = (g, r) =>
  gridMap(WALES, COURSES, (i, j) => {
    const a = ((i - (WALES - 1) / 2) * g.pitch) / r;
    return [r * Math.sin(a), j * g.courseHeight, r * (Math.cos(a) - 1)];
  });
const alongWales = (g, r) =>
  gridMap(WALES, COURSES, (i, j) => {
    const a = ((j - (COURSES - 1) / 2) * g.courseHeight) / r;
    return [i * g.pitch, r * Math.sin(a), r * (Math.cos(a) - 1)];
  });

const yarnsOf = (name, g = GAUGES.default, map = flat(g)) => {
  const chart = presetChart(name, WALES, COURSES);
  return { chart, gauge: g, ...chartYarns(chart, map, g) };
};
const skipArc = (g) => 6 * g.yarnRadius; // three diameters along one yarn
const wrongStitches = (y, chart = y.chart) =>
  stitchCrossings(y.positions, y.curveLengths, chart)
    .filter((s) => s.stitch !== chart.cells[s.course * chart.wales + s.wale])
    .map((s) => `wale ${s.wale} course ${s.course}: ${JSON.stringify(s)}`);

// Every point of course `course`, moved by `change(point)`.
const withCourse = (y, course, change) => {
  const positions = Float32Array.from(y.positions);
  const per = y.curveLengths[0];
  for (let k = course * per; k < (course + 1) * per; ++k)
    positions.set(change(positions.subarray(3 * k, 3 * k + 3)), 3 * k);
  return { ...y, positions };
};

const CASES = [
  ...Object.keys(PRESETS).flatMap((name) =>
    Object.entries(GAUGES).map(([gauge, g]) => [`${name}, ${gauge} gauge, flat`, name, g, flat(g)]),
  ),
  [
    "stockinette curled: the sides roll to the back",
    "stockinette",
    GAUGES.default,
    acrossWales(GAUGES.default, 10 * MM),
  ],
  [
    "2×2 rib curled: top and bottom roll to the front",
    "rib-2x2",
    GAUGES.default,
    alongWales(GAUGES.default, -10 * MM),
  ],
];

for (const [label, name, g, map] of CASES)
  test(`yarns: ${label}: each loop passes through the one below from its side, yarns a diameter apart`, () => {
    const y = yarnsOf(name, g, map);
    assert.deepEqual(wrongStitches(y), []);
    const near = closestApproach(y.positions, y.curveLengths, { skipArc: skipArc(g) });
    assert.ok(
      near.distance >= 2 * g.yarnRadius * (1 - TOLERANCE),
      `yarns ${near.yarns} come ${(near.distance / MM).toFixed(3)} mm close at ${near.at.map((v) => (v / MM).toFixed(2))} mm`,
    );
  });

test("yarns: one yarn per course, one loop per stitch around its place, evenly spaced points", () => {
  const y = yarnsOf("seed");
  assert.deepEqual([...y.yarnCourses], [0, 1, 2, 3, 4, 5]);
  assert.deepEqual([...y.curveLengths], new Array(COURSES).fill(WALES * POINTS_PER_LOOP));
  const per = WALES * POINTS_PER_LOOP,
    g = y.gauge;
  for (let j = 0; j < COURSES; ++j)
    for (let i = 0; i < WALES; ++i) {
      const [first, end] = loopRange(y.chart, i);
      assert.equal(end - first, POINTS_PER_LOOP);
      const centre = [0, 1].map((d) => {
        let sum = 0;
        for (let k = first; k < end; ++k) sum += y.positions[3 * (j * per + k) + d];
        return sum / POINTS_PER_LOOP;
      });
      assert.ok(
        Math.abs(centre[0] - i * g.pitch) < 0.1 * g.pitch &&
          Math.abs(centre[1] - j * g.courseHeight) < 0.1 * g.courseHeight,
        `loop ${i} of course ${j} is centred at ${centre.map((v) => (v / MM).toFixed(2))} mm`,
      );
    }
  const lengths = [];
  for (let k = 0; k + 1 < y.positions.length / 3; ++k)
    if ((k + 1) % per)
      lengths.push(
        Math.hypot(...[0, 1, 2].map((d) => y.positions[3 * k + 3 + d] - y.positions[3 * k + d])),
      );
  const mean = lengths.reduce((a, b) => a + b) / lengths.length;
  assert.ok(
    lengths.every((l) => l > 0.5 * mean && l < 2 * mean),
    `segments from ${Math.min(...lengths)} to ${Math.max(...lengths)} m`,
  );
});

test("yarns: each point carries the fabric's front normal, flat and curled", () => {
  for (const name of ["stockinette", "rib-2x2"]) {
    const flatYarns = yarnsOf(name);
    for (let k = 0; k < flatYarns.normals.length; k += 3)
      assert.deepEqual([...flatYarns.normals.subarray(k, k + 3)], [0, 0, 1], `${name} flat`);
  }
  // Rolled around an axis r behind the fabric's middle: the normal points away from the axis, as
  // far as the cell it lies in (a stitch wide: pitch / r) leans from it.
  const g = GAUGES.default,
    r = 10 * MM;
  const curled = yarnsOf("stockinette", g, acrossWales(g, r));
  for (let k = 0; k < curled.normals.length; k += 3) {
    const n = curled.normals.subarray(k, k + 3),
      [x, , z] = curled.positions.subarray(k, k + 3);
    const cosine = (n[0] * x + n[2] * (z + r)) / Math.hypot(x, z + r);
    assert.ok(
      Math.abs(Math.hypot(...n) - 1) < 1e-5 && Math.abs(n[1]) < 1e-5,
      "unit, across the roll",
    );
    assert.ok(
      cosine > Math.cos(g.pitch / r + 0.05),
      `point ${k / 3}: ${Math.acos(cosine)} rad off`,
    );
  }
});

test("yarns: garter and rib, where the yarn changes sides, are thicker than stockinette", () => {
  const thickness = (name) => {
    const z = yarnsOf(name).positions.filter((_, k) => k % 3 === 2);
    return Math.max(...z) - Math.min(...z);
  };
  const plain = thickness("stockinette");
  for (const name of ["garter", "rib-1x1", "rib-2x2"])
    assert.ok(thickness(name) > 1.1 * plain, name);
});

test("crossings: loops that only sit above each other pass through nothing", () => {
  const y = yarnsOf("stockinette");
  let apart = y;
  for (let j = 1; j < COURSES; ++j)
    apart = withCourse(apart, j, ([x, yy, z]) => [x, yy + j * y.gauge.courseHeight, z]);
  for (const s of stitchCrossings(apart.positions, apart.curveLengths, apart.chart))
    assert.deepEqual(
      [s.left, s.right, s.stitch],
      [0, 0, null],
      `wale ${s.wale} course ${s.course}`,
    );
});

test("crossings: one course drawn with its depth flipped cuts through its neighbours", () => {
  const y = yarnsOf("stockinette");
  const flipped = withCourse(y, 3, ([x, yy, z]) => [x, yy, -z]);
  const wrong = stitchCrossings(flipped.positions, flipped.curveLengths, y.chart).filter(
    (s) => s.stitch !== KNIT,
  );
  assert.deepEqual([...new Set(wrong.map((s) => s.course))], [3, 4]);
  assert.equal(wrong.length, 2 * WALES);
  const near = closestApproach(flipped.positions, flipped.curveLengths, {
    skipArc: skipArc(y.gauge),
  });
  assert.ok(near.distance < 2 * y.gauge.yarnRadius * (1 - TOLERANCE), `${near.distance}`);
});

test("crossings: a purl stitch drawn as a knit is reported at its place, from the wrong side", () => {
  const y = yarnsOf("stockinette");
  const asked = paintCell(y.chart, 5, 2, PURL);
  const wrong = stitchCrossings(y.positions, y.curveLengths, asked).filter((c) => !c.ok);
  assert.deepEqual(
    wrong.map((c) => [c.wale, c.course, c.left, c.right, c.stitch]),
    [[5, 2, 1, 1, KNIT]],
  );
});

test("crossings: the side is read against the fabric's front, wherever the fabric faces", () => {
  const y = yarnsOf("rib-1x1");
  const fromBack = stitchCrossings(y.positions, y.curveLengths, y.chart, () => [0, 0, -1]);
  assert.ok(
    fromBack.every(
      (s) => s.stitch === (y.chart.cells[s.course * WALES + s.wale] === KNIT ? PURL : KNIT),
    ),
  );
  // The same fabric turned upside down by a half turn about the x axis reads the same.
  const turned = y.positions.map((v, k) => (k % 3 === 0 ? v : -v));
  assert.deepEqual(wrongStitches({ ...y, positions: turned }), []);
});

test("crossings: the checks still hold on yarns a simulation has jostled", () => {
  const y = yarnsOf("moss");
  let seed = 12345;
  const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647 - 0.5;
  const jostled = y.positions.map((v) => v + 0.4 * y.gauge.yarnRadius * random());
  assert.deepEqual(wrongStitches({ ...y, positions: jostled }), []);
});

test("linking number: a Hopf link is ±1 by orientation, two rings apart are 0", () => {
  const ring = (centre, u, v) =>
    Array.from({ length: 24 }, (_, k) => {
      const a = (2 * Math.PI * k) / 24;
      return [0, 1, 2].map((d) => centre[d] + Math.cos(a) * u[d] + Math.sin(a) * v[d]);
    });
  const flat = ring([0, 0, 0], [1, 0, 0], [0, 1, 0]);
  const through = ring([1, 0, 0], [1, 0, 0], [0, 0, 1]);
  assert.ok(Math.abs(Math.abs(linkingNumber(flat, through)) - 1) < 1e-9);
  assert.ok(
    Math.abs(linkingNumber(flat, through) + linkingNumber(flat, [...through].reverse())) < 1e-9,
  );
  assert.ok(Math.abs(linkingNumber(flat, ring([3, 0, 0], [1, 0, 0], [0, 0, 1]))) < 1e-9);
});

// The closest approach by checking every pair of segments, each pair the textbook way: the
// common perpendicular when it meets both segments inside, else an end point to the other segment.
const sub = (a, b) => a.map((v, d) => v - b[d]);
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const along = (a, u, s) => a.map((v, d) => v + s * u[d]);
const pointToSegment = (p, a, b) => {
  const u = sub(b, a),
    s = Math.min(1, Math.max(0, dot(sub(p, a), u) / dot(u, u)));
  return Math.hypot(...sub(p, along(a, u, s)));
};
function segmentToSegment(a0, a1, b0, b1) {
  let d = Math.min(
    pointToSegment(a0, b0, b1),
    pointToSegment(a1, b0, b1),
    pointToSegment(b0, a0, a1),
    pointToSegment(b1, a0, a1),
  );
  const u = sub(a1, a0),
    v = sub(b1, b0),
    w = sub(a0, b0);
  const a = dot(u, u),
    b = dot(u, v),
    c = dot(v, v),
    e = dot(u, w),
    f = dot(v, w),
    den = a * c - b * b;
  const s = (b * f - c * e) / den,
    t = (a * f - b * e) / den;
  if (den > 0 && s > 0 && s < 1 && t > 0 && t < 1)
    d = Math.min(d, Math.hypot(...sub(along(a0, u, s), along(b0, v, t))));
  return d;
}
function bruteClosest(positions, curveLengths, arcSkip) {
  const point = (k) => [0, 1, 2].map((d) => positions[3 * k + d]);
  const segs = [];
  let p = 0;
  curveLengths.forEach((n, yarn) => {
    let arc = 0;
    for (let k = p; k + 1 < p + n; ++k)
      segs.push({ k, yarn, a0: arc, a1: (arc += Math.hypot(...sub(point(k + 1), point(k)))) });
    p += n;
  });
  let best = Infinity;
  for (let a = 0; a < segs.length; ++a)
    for (let b = a + 1; b < segs.length; ++b)
      if (segs[a].yarn !== segs[b].yarn || segs[b].a0 - segs[a].a1 >= arcSkip)
        best = Math.min(
          best,
          segmentToSegment(
            point(segs[a].k),
            point(segs[a].k + 1),
            point(segs[b].k),
            point(segs[b].k + 1),
          ),
        );
  return best;
}

test("closest approach: exact on crossing straight yarns, and where", () => {
  const line = (from, step, n) =>
    Array.from({ length: n }, (_, k) => from.map((v, d) => v + k * step[d])).flat();
  // Yarn 0 along x through the origin, yarn 1 along y 0.7 mm above it; they cross at x = y = 0.
  const positions = Float32Array.from(
    [...line([-3, 0, 0], [1, 0, 0], 7), ...line([0, -2.5, 0.7], [0, 1, 0], 6)].map((v) => v * MM),
  );
  const near = closestApproach(positions, Uint32Array.of(7, 6), { skipArc: 0.5 * MM });
  assert.ok(Math.abs(near.distance - 0.7 * MM) < 1e-9);
  assert.deepEqual(near.yarns, [0, 1]);
  assert.ok(
    near.at.every((v, d) => Math.abs(v - [0, 0, 0.35 * MM][d]) < 1e-9),
    `${near.at}`,
  );
  // Far apart for their short segments: the search has to reach well past the next cells.
  const far = Float32Array.from(
    [...line([0, 0, 0], [0.1, 0, 0], 30), ...line([0, 5, 0], [0.1, 0, 0], 30)].map((v) => v * MM),
  );
  assert.ok(
    Math.abs(closestApproach(far, Uint32Array.of(30, 30), { skipArc: 10 * MM }).distance - 5 * MM) <
      1e-9,
  );
});

test("closest approach: parts of one yarn count only when they lie skipArc apart along it", () => {
  // A hairpin: out along x, a half turn, back 1 mm above; its arms are 1 mm apart and ~1.6 mm of
  // yarn apart across the turn.
  const arm = Array.from({ length: 8 }, (_, k) => [k, 0, 0]);
  const turn = Array.from({ length: 5 }, (_, k) => {
    const a = (Math.PI * (k + 1)) / 6;
    return [7 + 0.5 * Math.sin(a), 0.5 - 0.5 * Math.cos(a), 0];
  });
  const back = Array.from({ length: 8 }, (_, k) => [7 - k, 1, 0]);
  const positions = Float32Array.from([...arm, ...turn, ...back].flat().map((v) => v * MM));
  const lengths = Uint32Array.of(positions.length / 3);
  assert.ok(
    Math.abs(closestApproach(positions, lengths, { skipArc: 2 * MM }).distance - 1 * MM) < 1e-6,
  );
  assert.equal(closestApproach(positions, lengths, { skipArc: 100 * MM }).distance, Infinity);
});

test("closest approach: the grid finds what checking every pair finds", () => {
  const chart = presetChart("garter", 4, 3),
    g = GAUGES.default;
  const y = chartYarns(chart, flat(g), g);
  let seed = 99;
  const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647 - 0.5;
  const positions = y.positions.map((v) => v + 0.8 * g.yarnRadius * random());
  const near = closestApproach(positions, y.curveLengths, { skipArc: skipArc(g) });
  const brute = bruteClosest(positions, y.curveLengths, skipArc(g));
  assert.ok(Math.abs(near.distance - brute) < 1e-6 * g.yarnRadius, `${near.distance} vs ${brute}`);
});
