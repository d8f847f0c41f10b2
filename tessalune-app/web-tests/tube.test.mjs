// The preview's yarn tubes: the spline through the yarn points, the ring frames, the vertices
// and triangles around them, updates in place, and the camera distance that frames a box whole.
import test from "node:test";
import assert from "node:assert/strict";

import {
  createTube,
  fillVertexColours,
  fitDistance,
  ringCount,
  setFabricNormals,
  tubeBounds,
  tubeFromPositions,
  tubeFromRenderData,
} from "../staged/tessalune/lib/tube.js";

const at = (array, i) => [array[3 * i], array[3 * i + 1], array[3 * i + 2]];
const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a, b) => [
  a[1] * b[2] - a[2] * b[1],
  a[2] * b[0] - a[0] * b[2],
  a[0] * b[1] - a[1] * b[0],
];
const length = (a) => Math.hypot(...a);
const angle = (a, b) => Math.acos(Math.min(1, Math.max(-1, dot(a, b) / (length(a) * length(b)))));

// One course of plain-knit loops (the closed form in KNITTING.md), `perLoop` points a loop.
function knitCourse(loops, perLoop, y = 0) {
  const out = [];
  for (let i = 0; i <= loops * perLoop; ++i) {
    const t = (2 * Math.PI * i) / perLoop;
    out.push(t + 1.5 * Math.sin(2 * t), y + 4 * Math.cos(t), Math.cos(2 * t));
  }
  return out;
}

// Points on a circle of radius `r` in the xy plane at the given angles.
const circle = (r, angles) => angles.flatMap((a) => [r * Math.cos(a), r * Math.sin(a), 0]);

function tubeOf(curves, options) {
  const tube = createTube(
    curves.map((c) => c.length / 3),
    options,
  );
  tubeFromPositions(tube, Float32Array.from(curves.flat()));
  return tube;
}

// The first ring of each curve.
function firstRings(tube) {
  const out = [];
  let ring = 0;
  for (const n of tube.curveLengths) {
    out.push(ring);
    ring += ringCount(n, tube.subdivisions);
  }
  return out;
}

test("tube: the spline passes through every yarn point, on every curve", () => {
  const curves = [knitCourse(2, 10), knitCourse(3, 8, 4.5)];
  for (const subdivisions of [1, 2, 3]) {
    const tube = tubeOf(curves, { subdivisions, radius: 0.8 });
    firstRings(tube).forEach((first, c) => {
      for (let i = 0; i < curves[c].length / 3; ++i) {
        const expected = at(Float32Array.from(curves[c]), i);
        assert.ok(
          length(sub(at(tube.centre, first + i * subdivisions), expected)) < 1e-5,
          `curve ${c} point ${i}, ${subdivisions} rings a segment`,
        );
      }
    });
  }
});

test("tube: on a circle the sub-samples and their tangents stay nearer the circle than the polyline's", () => {
  const R = 3,
    step = Math.PI / 6;
  const cases = [
    ["even spacing", Array.from({ length: 12 }, (_, i) => i * step)],
    ["uneven spacing", [0, 0.5, 0.8, 1.4, 1.8, 2.3, 2.9, 3.3, 3.8, 4.4, 4.8, 5.3]],
  ];
  // How far a point is off the circle, and how far a direction is off the circle's tangent there.
  const off = (p) => Math.abs(length(p) - R);
  const turned = (p, t) => {
    const th = Math.atan2(p[1], p[0]);
    return angle(t, [-Math.sin(th), Math.cos(th), 0]);
  };
  for (const [name, angles] of cases) {
    const points = circle(R, angles),
      tube = tubeOf([points], { subdivisions: 3 });
    const spline = [0, 0],
      polyline = [0, 0];
    // The end segments follow the chord by design; the inner ones must follow the circle.
    for (let seg = 1; seg + 2 < angles.length; ++seg)
      for (let j = 1; j < 3; ++j) {
        const ring = 3 * seg + j,
          c = at(tube.centre, ring);
        const a = at(points, seg),
          chord = sub(at(points, seg + 1), a),
          p = a.map((x, d) => x + (j / 3) * chord[d]);
        spline[0] = Math.max(spline[0], off(c));
        spline[1] = Math.max(spline[1], turned(c, at(tube.tangent, ring)));
        polyline[0] = Math.max(polyline[0], off(p));
        polyline[1] = Math.max(polyline[1], turned(p, chord));
      }
    assert.ok(
      spline[0] < polyline[0] / 2,
      `${name}: off the circle by ${spline[0]} against the polyline's ${polyline[0]}`,
    );
    assert.ok(
      spline[1] < polyline[1] / 2,
      `${name}: tangent off by ${spline[1]} against the polyline's ${polyline[1]}`,
    );
  }
});

test("tube: vertex normals are unit, perpendicular to the tangent, and vertices sit at the radius", () => {
  const radius = 0.8,
    tube = tubeOf([knitCourse(3, 10), knitCourse(2, 12, 4.5)], {
      subdivisions: 2,
      sides: 8,
      radius,
    });
  const bounds = tubeBounds(tube, new Float64Array(6));
  for (let r = 0; r < tube.rings; ++r)
    for (let s = 0; s < tube.sides; ++s) {
      const v = r * tube.sides + s,
        n = at(tube.normal, v),
        p = at(tube.position, v);
      assert.ok(Math.abs(length(n) - 1) < 1e-5, `ring ${r}: unit normal`);
      assert.ok(Math.abs(dot(n, at(tube.tangent, r))) < 1e-5, `ring ${r}: normal across the yarn`);
      const out = sub(p, at(tube.centre, r));
      assert.ok(
        Math.abs(length(out) - radius) < 1e-5 &&
          length(
            sub(
              out,
              n.map((x) => radius * x),
            ),
          ) < 1e-5,
        `ring ${r}: at the radius along the normal`,
      );
      for (let d = 0; d < 3; ++d)
        assert.ok(p[d] >= bounds[d] - 1e-5 && p[d] <= bounds[3 + d] + 1e-5, "inside the bounds");
    }
});

// The part of `v` across the unit tangent `t`, scaled to length 1.
const acrossUnit = (v, t) => {
  const a = sub(
    v,
    t.map((x) => dot(v, t) * x),
  );
  return a.map((x) => x / length(a));
};

test("tube: with the fabric's normals the rings flatten through the fabric and spread across it", () => {
  const curves = [knitCourse(2, 10), knitCourse(2, 10, 4.5)];
  const points = curves.reduce((n, c) => n + c.length / 3, 0);
  // A fabric tilted about the x axis, its tilt growing along the yarn points.
  const normals = Array.from({ length: points }, (_, i) => [
    0,
    Math.sin(0.02 * i),
    Math.cos(0.02 * i),
  ]);
  const radius = 0.9,
    depthRadius = 0.4;
  const tube = createTube(
    curves.map((c) => c.length / 3),
    { subdivisions: 2, sides: 8, radius, depthRadius },
  );
  assert.throws(() => setFabricNormals(tube, new Float32Array(3)), /normal floats/);
  setFabricNormals(tube, Float32Array.from(normals.flat()));
  tubeFromPositions(tube, Float32Array.from(curves.flat()));
  let ring = 0;
  curves.forEach((curve, c) => {
    const n = curve.length / 3;
    for (let i = 0; i < n; ++i, ring += i < n ? tube.subdivisions : 1) {
      const t = at(tube.tangent, ring),
        up = acrossUnit(normals[c * n + i], t),
        side = cross(t, up);
      const reach = (axis) =>
        Math.max(
          ...Array.from({ length: tube.sides }, (_, s) =>
            dot(sub(at(tube.position, ring * tube.sides + s), at(tube.centre, ring)), axis),
          ),
        );
      assert.ok(Math.abs(reach(up) - depthRadius) < 1e-4, `curve ${c} point ${i}: through`);
      assert.ok(Math.abs(reach(side) - radius) < 0.02 * radius, `curve ${c} point ${i}: across`);
      for (let s = 0; s < tube.sides; ++s) {
        const v = ring * tube.sides + s,
          normal = at(tube.normal, v);
        assert.ok(Math.abs(length(normal) - 1) < 1e-5, "unit normal");
        assert.ok(Math.abs(dot(normal, t)) < 1e-5, "normal across the yarn");
        assert.ok(dot(normal, sub(at(tube.position, v), at(tube.centre, ring))) > 0, "outward");
      }
    }
  });
  // Without them the rings are round again.
  setFabricNormals(tube, null);
  tubeFromPositions(tube, Float32Array.from(curves.flat()));
  for (let v = 0; v < tube.rings * tube.sides; ++v)
    assert.ok(
      Math.abs(
        length(sub(at(tube.position, v), at(tube.centre, Math.floor(v / tube.sides)))) - radius,
      ) < 1e-5,
    );
});

test("tube: ring frames do not twist: a planar yarn keeps the fabric normal, a helix turns no faster than its tangent", () => {
  const flat = tubeOf(
    [
      circle(
        3,
        Array.from({ length: 10 }, (_, i) => i * 0.5),
      ),
    ],
    { subdivisions: 3 },
  );
  for (let r = 0; r < flat.rings; ++r)
    assert.ok(length(sub(at(flat.normal, r * flat.sides), [0, 0, 1])) < 1e-6, `flat ring ${r}`);
  const helix = [];
  for (let i = 0; i < 40; ++i) helix.push(Math.cos(0.5 * i), Math.sin(0.5 * i), 0.3 * i);
  const tube = tubeOf([helix], { subdivisions: 2 });
  for (let r = 0; r + 1 < tube.rings; ++r) {
    const turn = angle(at(tube.normal, r * tube.sides), at(tube.normal, (r + 1) * tube.sides));
    assert.ok(
      turn <= angle(at(tube.tangent, r), at(tube.tangent, r + 1)) + 1e-5,
      `helix ring ${r}`,
    );
  }
});

test("tube: every triangle faces out of the tube and joins rings of one yarn", () => {
  const tube = tubeOf([knitCourse(1, 10), knitCourse(1, 6, 4.5)], {
    subdivisions: 2,
    sides: 6,
    radius: 0.5,
  });
  const ringOf = (v) => Math.floor(v / tube.sides);
  const firsts = firstRings(tube);
  const curveOf = (ring) => firsts.findLastIndex((f) => f <= ring);
  assert.equal(tube.index.length, 6 * tube.sides * (tube.rings - 2));
  for (let i = 0; i < tube.index.length; i += 3) {
    const [a, b, c] = [0, 1, 2].map((k) => tube.index[i + k]);
    const face = cross(
      sub(at(tube.position, b), at(tube.position, a)),
      sub(at(tube.position, c), at(tube.position, a)),
    );
    const outward = [0, 1, 2].map(
      (d) => tube.normal[3 * a + d] + tube.normal[3 * b + d] + tube.normal[3 * c + d],
    );
    assert.ok(dot(face, outward) > 0, `triangle ${i / 3} faces out`);
    assert.equal(
      new Set([a, b, c].map((v) => curveOf(ringOf(v)))).size,
      1,
      `triangle ${i / 3} within one yarn`,
    );
  }
});

test("tube: updates write the same buffers, and leave nothing of the last frame behind", () => {
  const first = knitCourse(2, 10),
    second = knitCourse(2, 10).map((x, i) => x + 0.3 * Math.sin(i));
  const tube = tubeOf([first], { subdivisions: 2 });
  const buffers = ["position", "normal", "centre", "tangent", "index"].map((key) => tube[key]);
  const before = Float32Array.from(tube.position);
  tubeFromPositions(tube, Float32Array.from(second));
  ["position", "normal", "centre", "tangent", "index"].forEach((key, i) =>
    assert.equal(tube[key], buffers[i], key),
  );
  assert.notDeepEqual(tube.position, before);
  const fresh = tubeOf([second], { subdivisions: 2 });
  assert.deepEqual(tube.position, fresh.position);
  assert.deepEqual(tube.normal, fresh.normal);
});

test("tube: render vertex data and scaled positions make the same tube", () => {
  const points = knitCourse(2, 10),
    metresPerUnit = 0.0045,
    count = points.length / 3;
  const render = new Float32Array(10 * count);
  for (let v = 0; v < count; ++v)
    render.set(
      [points[3 * v], points[3 * v + 1], points[3 * v + 2], 0, 1, 0, 0, 0, 1, 0.7],
      10 * v,
    );
  const fromRender = createTube([count], { radius: 0.5 }),
    fromPositions = createTube([count], { radius: 0.5 });
  tubeFromRenderData(fromRender, render);
  tubeFromPositions(
    fromPositions,
    Float32Array.from(points, (x) => x * metresPerUnit),
    1 / metresPerUnit,
  );
  for (let i = 0; i < fromRender.position.length; ++i)
    assert.ok(Math.abs(fromRender.position[i] - fromPositions.position[i]) < 1e-4, `float ${i}`);
});

test("tube: short, repeated, empty and straight-along-z yarns give finite unit frames", () => {
  const cases = [
    ["one point", [[1, 2, 3]]],
    ["two points", [[0, 0, 0, 1, 0, 0]]],
    ["a repeated point", [[0, 0, 0, 1, 0, 0, 1, 0, 0, 2, 1, 0]]],
    ["all at one place", [[1, 1, 1, 1, 1, 1, 1, 1, 1]]],
    ["along z", [[0, 0, 0, 0, 0, 1, 0, 0, 2]]],
    ["an empty yarn between two", [[0, 0, 0, 1, 0, 0], [], [0, 1, 0, 1, 1, 0]]],
  ];
  for (const [name, curves] of cases) {
    const tube = tubeOf(curves, { subdivisions: 3, sides: 6, radius: 0.2 });
    assert.equal(
      tube.rings,
      curves.reduce((a, c) => a + ringCount(c.length / 3, 3), 0),
      `${name}: rings`,
    );
    assert.ok(
      tube.position.every(Number.isFinite) && tube.normal.every(Number.isFinite),
      `${name}: finite`,
    );
    for (let v = 0; v < tube.rings * tube.sides; ++v)
      assert.ok(Math.abs(length(at(tube.normal, v)) - 1) < 1e-5, `${name}: unit normal ${v}`);
    assert.ok(
      tube.index.every((i) => i < tube.rings * tube.sides),
      `${name}: indices in range`,
    );
  }
});

test("tube: data of the wrong length is refused", () => {
  const tube = createTube([4, 3]);
  assert.throws(() => tubeFromPositions(tube, new Float32Array(3 * 6)), RangeError);
  assert.throws(() => tubeFromRenderData(tube, new Float32Array(3 * 7)), RangeError);
});

test("tube: each yarn's vertices take its colour", () => {
  const tube = createTube([3, 2], { subdivisions: 2, sides: 4 });
  const colours = fillVertexColours(
    tube,
    [
      [1, 0, 0],
      [0, 0, 1],
    ],
    new Float32Array(3 * tube.sides * tube.rings),
  );
  const split = tube.sides * ringCount(3, 2);
  for (let v = 0; v < tube.sides * tube.rings; ++v)
    assert.deepEqual(at(colours, v), v < split ? [1, 0, 0] : [0, 0, 1], `vertex ${v}`);
});

test("framing: the whole box fits, touching the margin on its tighter side", () => {
  const fov = 40,
    margin = 1.1;
  const cases = [
    ["wide swatch, tall canvas", [25, 10, 2], 0.6],
    ["wide swatch, wide canvas", [40, 10, 1], 1.8],
    ["tall swatch, wide canvas", [10, 50, 3], 1.6],
    ["square swatch, square canvas", [10, 10, 0], 1],
  ];
  for (const [name, size, aspect] of cases) {
    const distance = fitDistance(size, fov, aspect, margin);
    // The near face's corners, where the box looks largest, in normalised device coordinates.
    const tanV = Math.tan((fov * Math.PI) / 360),
      near = distance - size[2] / 2;
    const x = size[0] / 2 / (near * tanV * aspect),
      y = size[1] / 2 / (near * tanV);
    assert.ok(Math.abs(Math.max(x, y) - 1 / margin) < 1e-9, `${name}: ${x}, ${y}`);
  }
});
