// The plain knit swatch: its stitch net for the settle and the yarns drawn through the settled
// loops. Lengths in the swatch are millimetres; the net and the yarns are in metres.

export const SWATCH_DEFAULTS = Object.freeze({
  wales: 6, courses: 6, needlePitch: 4.5, courseHeight: 3.5, tex: 30, yarnRadius: 0.45, fullness: 1,
});

// What the swatch editor accepts: [key, smallest, largest, whole number].
export const SWATCH_LIMITS = [
  ["wales", 1, 200, true], ["courses", 1, 200, true], ["needlePitch", 0.5, 50, false],
  ["courseHeight", 0.5, 50, false], ["tex", 1, 1000, false], ["yarnRadius", 0.05, 10, false],
  ["fullness", 0.1, 10, false],
];

/** The swatch with every field checked; throws a sentence naming the first bad field. */
export function checkedSwatch(input) {
  const out = {};
  for (const [key, low, high, whole] of SWATCH_LIMITS) {
    const v = Number(input[key]);
    if (!Number.isFinite(v) || v < low || v > high || (whole && !Number.isInteger(v)))
      throw new Error(`The swatch's ${key} is ${input[key]}; it must be ${whole ? "a whole number " : ""}from ${low} to ${high}.`);
    out[key] = v;
  }
  return out;
}

const MM = 0.001;
export const SUBDIVISION = 2;  // the subdivision multiplier of the yarn points
export const POINTS_PER_STITCH = 4 * SUBDIVISION;

const nodeIndex = (sw, i, j) => j * sw.wales + i;

/** The stitch net of the swatch: one node per stitch, springs along courses and wales. */
export function swatchNet(sw) {
  const p = sw.needlePitch * MM, c = sw.courseHeight * MM, thick = 2 * sw.yarnRadius * MM;
  const net = {
    positions: [], masses: [], nodeThicknesses: [], springs: [], springRests: [], quads: [], restAreas: [],
    quadThicknesses: [], struts: [], restBends: [], strutBendStiffnesses: [], stacks: [], stackOffsets: [],
  };
  for (let j = 0; j < sw.courses; ++j)
    for (let i = 0; i < sw.wales; ++i) {
      // Alternate stitches start slightly off the plane, so the settle has something to do.
      net.positions.push(i * p, j * c, ((i + j) % 2 ? 0.25 : -0.25) * thick);
      net.masses.push(1);
      net.nodeThicknesses.push(thick);
    }
  for (let j = 0; j < sw.courses; ++j)
    for (let i = 0; i + 1 < sw.wales; ++i) {
      net.springs.push(nodeIndex(sw, i, j), nodeIndex(sw, i + 1, j));
      net.springRests.push(p);
    }
  for (let j = 0; j + 1 < sw.courses; ++j)
    for (let i = 0; i < sw.wales; ++i) {
      net.springs.push(nodeIndex(sw, i, j), nodeIndex(sw, i, j + 1));
      net.springRests.push(c);
    }
  for (let j = 0; j + 1 < sw.courses; ++j)
    for (let i = 0; i + 1 < sw.wales; ++i) {
      net.quads.push(nodeIndex(sw, i, j), nodeIndex(sw, i + 1, j), nodeIndex(sw, i + 1, j + 1), nodeIndex(sw, i, j + 1));
      net.restAreas.push(p * c);
      net.quadThicknesses.push(thick);
    }
  for (let j = 1; j + 1 < sw.courses; ++j)
    for (let i = 0; i < sw.wales; ++i) {
      net.struts.push(nodeIndex(sw, i, j - 1), nodeIndex(sw, i, j), nodeIndex(sw, i, j + 1));
      net.restBends.push(0);
      net.strutBendStiffnesses.push(1);
    }
  net.limitedSprings = net.springRests.length;
  net.flooredSprings = 0;
  net.clothQuads = net.restAreas.length;
  net.constants = {
    k_stretch: 1, k_shear: 0.1, k_wale: 0.1, k_area: 0.1, k_contact: 0, k_stack: 0, k_limit: 1,
    stretch_limit: 1.1, compress_floor: 0.5 * Math.min(p, c), thickness_ref: thick, shear_width: p,
    row_height: c, h: 1, lift_speed: 0, tolerance: (1e-4 * p) ** 2,
  };
  net.sweeps = 2;
  net.maxFrames = 400;
  return net;
}

/**
 * The yarns through the settled loops: one yarn per course, POINTS_PER_STITCH points per stitch
 * around each settled node (4 floats per node: x, y, z, thickness), and the end point.
 * Returns { positions: Float32Array, curveLengths: Uint32Array }.
 */
export function swatchYarns(sw, nodes) {
  if (nodes.length !== 4 * sw.wales * sw.courses)
    throw new Error(`The settled swatch has ${nodes.length / 4} stitches where ${sw.wales * sw.courses} are needed.`);
  const p = sw.needlePitch * MM, c = sw.courseHeight * MM, r = sw.yarnRadius * MM;
  const perYarn = sw.wales * POINTS_PER_STITCH + 1;
  const positions = new Float32Array(3 * perYarn * sw.courses);
  let at = 0;
  const put = (x, y, z) => { positions[at++] = x; positions[at++] = y; positions[at++] = z; };
  for (let j = 0; j < sw.courses; ++j) {
    for (let i = 0; i < sw.wales; ++i) {
      const n = 4 * nodeIndex(sw, i, j);
      for (let k = 0; k < POINTS_PER_STITCH; ++k) {
        const t = k / POINTS_PER_STITCH, a = 2 * Math.PI * t;
        // A loop: along the course, up into the course above and back, in front and behind.
        put(nodes[n] + p * (t - 0.5) - 0.3 * p * Math.sin(a), nodes[n + 1] + 0.45 * c * (1 - Math.cos(a)),
            nodes[n + 2] + 1.5 * r * Math.sin(2 * a));
      }
    }
    const last = 4 * nodeIndex(sw, sw.wales - 1, j);
    put(nodes[last] + 0.5 * p, nodes[last + 1], nodes[last + 2]);
  }
  return { positions, curveLengths: new Uint32Array(sw.courses).fill(perYarn) };
}
