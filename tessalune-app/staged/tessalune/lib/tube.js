// Smooth round tubes along yarn centrelines, written in place into buffers made once. A
// centripetal Catmull-Rom spline runs through every yarn point with `subdivisions` rings per
// segment; each ring's frame is carried from the one before by parallel transport along the
// smoothed curve. The simulation's own normals are not used for the rings: they follow the
// simulated twist, which a round one-colour tube cannot show, and between sparse points they
// would shear the quads. Given the fabric's normal at the yarn points, the rings are ellipses
// instead, `radius` across within the fabric and `depthRadius` through it: yarn lying in a
// fabric spreads sideways and flattens where the yarns above and below press on it.

const EPSILON = 1e-12;

/** Rings of a yarn of `n` points: every point, and `subdivisions - 1` more inside each segment. */
export const ringCount = (n, subdivisions) => (n > 0 ? (n - 1) * subdivisions + 1 : 0);

/**
 * The buffers of tubes around yarns of `curveLengths` points: vertex `position` and `normal`
 * (3 floats per vertex, `sides` vertices per ring), the rings' `centre` and unit `tangent`, and
 * the triangle `index`. Scratch space for the updates is made here too. `depthRadius` (at most
 * `radius`, which it defaults to) is the rings' half-thickness along the fabric's normal, once
 * setFabricNormals has given one.
 */
export function createTube(
  curveLengths,
  { subdivisions = 2, sides = 8, radius = 1, depthRadius = radius } = {},
) {
  const lengths = Uint32Array.from(curveLengths);
  const points = lengths.reduce((a, b) => a + b, 0);
  const rings = lengths.reduce((a, n) => a + ringCount(n, subdivisions), 0);
  const angles = Array.from({ length: sides }, (_, s) => (2 * Math.PI * s) / sides);
  return {
    curveLengths: lengths,
    subdivisions,
    sides,
    radius,
    depthRadius,
    points,
    rings,
    position: new Float32Array(3 * sides * rings),
    normal: new Float32Array(3 * sides * rings),
    centre: new Float32Array(3 * rings),
    tangent: new Float32Array(3 * rings),
    index: tubeIndex(lengths, subdivisions, sides),
    cos: Float64Array.from(angles, Math.cos),
    sin: Float64Array.from(angles, Math.sin),
    weights: hermiteWeights(subdivisions),
    point: new Float64Array(3 * points), // the yarn points in drawing units
    velocity: new Float64Array(3 * points), // the spline's derivative at each point
    knot: new Float64Array(points), // the parameter span of the segment after each point
    up: null, // the fabric's unit normal at each point, once given
    ringUp: new Float64Array(3 * rings), // the same, between the points, at each ring
  };
}

/**
 * The fabric's unit normal at each yarn point (3 floats per point), across which the rings
 * flatten to `depthRadius`; null makes them round again. Kept until set again.
 */
export function setFabricNormals(tube, normals) {
  if (normals && normals.length !== 3 * tube.points)
    throw new RangeError(
      `The tube has ${tube.points} points; ${normals.length} normal floats were given.`,
    );
  if (!normals) tube.up = null;
  else {
    // Kept in a buffer of its own, made once: the loops are given new normals every settle batch.
    tube.up ??= new Float64Array(3 * tube.points);
    tube.up.set(normals);
  }
}

/** Two triangles per side between neighbouring rings of a yarn, wound to face outwards. */
export function tubeIndex(curveLengths, subdivisions, sides) {
  let quads = 0;
  for (const n of curveLengths) quads += Math.max(0, ringCount(n, subdivisions) - 1) * sides;
  const index = new Uint32Array(6 * quads);
  let ring = 0,
    i = 0;
  for (const n of curveLengths) {
    const rings = ringCount(n, subdivisions);
    for (let r = ring; r + 1 < ring + rings; ++r)
      for (let s = 0; s < sides; ++s) {
        const a = r * sides,
          b = a + sides,
          s1 = (s + 1) % sides;
        index.set([a + s, a + s1, b + s, a + s1, b + s1, b + s], i);
        i += 6;
      }
    ring += rings;
  }
  return index;
}

// Cubic Hermite basis and its derivative at u = j / subdivisions, j < subdivisions:
// [h00, h10, h01, h11, g00, g10, g01, g11] for each.
function hermiteWeights(subdivisions) {
  const w = new Float64Array(8 * subdivisions);
  for (let j = 0; j < subdivisions; ++j) {
    const u = j / subdivisions,
      u2 = u * u,
      u3 = u2 * u;
    w.set(
      [
        2 * u3 - 3 * u2 + 1,
        u3 - 2 * u2 + u,
        -2 * u3 + 3 * u2,
        u3 - u2,
        6 * u2 - 6 * u,
        3 * u2 - 4 * u + 1,
        -6 * u2 + 6 * u,
        3 * u2 - 2 * u,
      ],
      8 * j,
    );
  }
  return w;
}

/** Updates the tube from render vertex data: 10 floats per point, the position first. */
export function tubeFromRenderData(tube, renderData) {
  readPoints(tube, renderData, 10, 1);
  buildTube(tube);
}

/** Updates the tube from plain positions, 3 floats per point, multiplied by `scale`. */
export function tubeFromPositions(tube, positions, scale = 1) {
  readPoints(tube, positions, 3, scale);
  buildTube(tube);
}

function readPoints(tube, source, stride, scale) {
  if (source.length !== stride * tube.points)
    throw new RangeError(
      `The tube has ${tube.points} points; ${source.length} floats were given, not ${stride} per point.`,
    );
  const p = tube.point;
  for (let v = 0, o = 0; v < tube.points; ++v, o += stride) {
    p[3 * v] = source[o] * scale;
    p[3 * v + 1] = source[o + 1] * scale;
    p[3 * v + 2] = source[o + 2] * scale;
  }
}

function buildTube(tube) {
  let start = 0,
    ring = 0;
  for (const n of tube.curveLengths) {
    if (n > 0) {
      pointVelocities(tube, start, n);
      splineRings(tube, start, n, ring);
      ringVertices(tube, ring, ringCount(n, tube.subdivisions));
    }
    start += n;
    ring += ringCount(n, tube.subdivisions);
  }
}

// Centripetal knots (square root of the chord) and the Catmull-Rom derivative at each point
// in that parameter; at the ends, the chord's, as if the yarn went on straight.
function pointVelocities(tube, start, n) {
  const p = tube.point,
    knot = tube.knot,
    vel = tube.velocity;
  for (let i = start; i + 1 < start + n; ++i) {
    const a = 3 * i;
    knot[i] = Math.max(
      EPSILON,
      Math.sqrt(Math.hypot(p[a + 3] - p[a], p[a + 4] - p[a + 1], p[a + 5] - p[a + 2])),
    );
  }
  const last = start + n - 1;
  for (let i = start; i <= last; ++i) {
    const a = 3 * i;
    for (let d = 0; d < 3; ++d) {
      if (n === 1) vel[a + d] = 0;
      else if (i === start) vel[a + d] = (p[a + 3 + d] - p[a + d]) / knot[i];
      else if (i === last) vel[a + d] = (p[a + d] - p[a - 3 + d]) / knot[i - 1];
      else {
        const k0 = knot[i - 1],
          k1 = knot[i];
        vel[a + d] =
          (p[a + d] - p[a - 3 + d]) / k0 -
          (p[a + 3 + d] - p[a - 3 + d]) / (k0 + k1) +
          (p[a + 3 + d] - p[a + d]) / k1;
      }
    }
  }
}

// Ring centres and unit tangents: `subdivisions` per segment from its start, then the last point;
// with the fabric's normals, theirs at each ring too (straight between the points: the rings
// take only their part across the tangent).
function splineRings(tube, start, n, ring) {
  const { point: p, velocity: vel, knot, weights: w, centre, tangent, subdivisions } = tube;
  const { up, ringUp } = tube;
  let r = ring;
  for (let i = start; i + 1 < start + n; ++i) {
    const k = knot[i],
      a = 3 * i,
      b = a + 3;
    for (let j = 0, o = 0; j < subdivisions; ++j, ++r, o += 8) {
      const u = j / subdivisions;
      for (let d = 0; d < 3; ++d) {
        if (up) ringUp[3 * r + d] = (1 - u) * up[a + d] + u * up[b + d];
        const p1 = p[a + d],
          v1 = k * vel[a + d],
          p2 = p[b + d],
          v2 = k * vel[b + d];
        centre[3 * r + d] = w[o] * p1 + w[o + 1] * v1 + w[o + 2] * p2 + w[o + 3] * v2;
        tangent[3 * r + d] = w[o + 4] * p1 + w[o + 5] * v1 + w[o + 6] * p2 + w[o + 7] * v2;
      }
      unitTangent(tangent, r, ring);
    }
  }
  const a = 3 * (start + n - 1);
  for (let d = 0; d < 3; ++d) {
    centre[3 * r + d] = p[a + d];
    tangent[3 * r + d] = vel[a + d];
    if (up) ringUp[3 * r + d] = up[a + d];
  }
  unitTangent(tangent, r, ring);
}

// Normalises a ring's tangent; a vanishing one takes its ring's predecessor's, or the x axis.
function unitTangent(t, r, first) {
  const o = 3 * r,
    l = Math.hypot(t[o], t[o + 1], t[o + 2]);
  if (l > EPSILON) {
    t[o] /= l;
    t[o + 1] /= l;
    t[o + 2] /= l;
  } else if (r > first) t.copyWithin(o, o - 3, o);
  else t.set([1, 0, 0], o);
}

// Each ring's normal is the fabric's normal where it is given, else the previous ring's, with
// its part along the new tangent taken out (the first one starts from the fabric's normal, z);
// then the ring's vertices around it, an ellipse `depthRadius` along the normal where the fabric's
// normal is given.
function ringVertices(tube, ring, rings) {
  const { tangent: t, centre: c, position, normal, cos, sin, sides, radius, up, ringUp } = tube;
  const depth = up ? tube.depthRadius : radius;
  let nx = 0,
    ny = 0,
    nz = 1;
  for (let r = ring; r < ring + rings; ++r) {
    const o = 3 * r,
      tx = t[o],
      ty = t[o + 1],
      tz = t[o + 2];
    let [ux, uy, uz] = across(tx, ty, tz, ...(up ? ringUp.subarray(o, o + 3) : [nx, ny, nz]));
    let l = Math.hypot(ux, uy, uz);
    if (l < 1e-3 && up) [ux, uy, uz] = across(tx, ty, tz, nx, ny, nz);
    l = Math.hypot(ux, uy, uz);
    if (l < 1e-6) {
      // The normal ran along the tangent: start again from whichever axis is farther from it.
      [ux, uy, uz] = across(tx, ty, tz, ...(Math.abs(tz) < 0.9 ? [0, 0, 1] : [0, 1, 0]));
      l = Math.hypot(ux, uy, uz);
    }
    nx = ux / l;
    ny = uy / l;
    nz = uz / l;
    const bx = ty * nz - tz * ny,
      by = tz * nx - tx * nz,
      bz = tx * ny - ty * nx;
    for (let s = 0, v = 3 * sides * r; s < sides; ++s, v += 3) {
      // On the ellipse (depth·cos, radius·sin) the normal leans as (radius·cos, depth·sin).
      const a = radius * cos[s],
        b = depth * sin[s];
      const x = a * nx + b * bx,
        y = a * ny + b * by,
        z = a * nz + b * bz,
        m = Math.hypot(x, y, z);
      normal[v] = x / m;
      normal[v + 1] = y / m;
      normal[v + 2] = z / m;
      position[v] = c[o] + depth * cos[s] * nx + radius * sin[s] * bx;
      position[v + 1] = c[o + 1] + depth * cos[s] * ny + radius * sin[s] * by;
      position[v + 2] = c[o + 2] + depth * cos[s] * nz + radius * sin[s] * bz;
    }
  }
}

// (x, y, z) with its part along the unit tangent (tx, ty, tz) taken out.
function across(tx, ty, tz, x, y, z) {
  const along = x * tx + y * ty + z * tz;
  return [x - along * tx, y - along * ty, z - along * tz];
}

/** One colour per yarn ([r, g, b] each) written to every vertex of its tube in `out`. */
export function fillVertexColours(tube, colours, out) {
  let v = 0;
  tube.curveLengths.forEach((n, curve) => {
    const [r, g, b] = colours[curve];
    for (const end = v + tube.sides * ringCount(n, tube.subdivisions); v < end; ++v) {
      out[3 * v] = r;
      out[3 * v + 1] = g;
      out[3 * v + 2] = b;
    }
  });
  return out;
}

/** The box around the tube as [minX, minY, minZ, maxX, maxY, maxZ], written to `out`. */
export function tubeBounds(tube, out) {
  out.fill(Infinity, 0, 3).fill(-Infinity, 3, 6);
  const c = tube.centre;
  for (let i = 0; i < c.length; i += 3)
    for (let d = 0; d < 3; ++d) {
      out[d] = Math.min(out[d], c[i + d] - tube.radius);
      out[3 + d] = Math.max(out[3 + d], c[i + d] + tube.radius);
    }
  return out;
}

/**
 * How far from a box's centre a camera looking along z must stand so that the box of `size`
 * [x, y, z] fits whole, with `margin` around it, in a view of `fovDegrees` vertically and `aspect`
 * width over height: whichever of width and height needs the longer distance, from the box's
 * near face.
 */
export function fitDistance(size, fovDegrees, aspect, margin = 1.1) {
  const tanV = Math.tan((fovDegrees * Math.PI) / 360),
    tanH = tanV * aspect;
  return size[2] / 2 + margin * Math.max(size[1] / 2 / tanV, size[0] / 2 / tanH);
}
