// The stitch net of a chart, for the settle. Every stitch is two nodes: a base node on the
// fabric's middle surface and a loop node held on its own side of it by a stack (in front for a
// knit stitch, behind for a purl). Springs join the loops along courses and wales at the
// stitch's width and height, so where knit and purl meet, the yarn spends length going through
// the fabric and the loops draw together: rib narrows, garter shortens. Inside a run of one kind
// the middle surface has springs of its own and the loops' springs are a little longer across
// the course and shorter along the wale than it: like any two layers of unequal length, plain
// knitting then rolls its sides toward the purl side and its top and bottom toward the knit
// side. In rib the yarn between a knit and a purl wale turns edge-on, so the wales fold
// together like a closed fan and the knit columns close over the purls. Struts along the loops hold the
// bend that the knit/purl sequence gives them; cloth quads on the middle surface keep it from
// shearing and from passing through itself.

import { KNIT, stitchAt } from "./chart.js";
import { gridMap } from "./fabric_map.js";
import { between, norm } from "./vec3.js";

const MM = 0.001;

// How far a loop stands off the middle surface, in yarn diameters: in a run of one kind, and
// where its course or wale neighbour is of the other kind (measured against the stitch's width
// or height, since that is the length the yarn has to cross the fabric in).
// A stitch that differs from its neighbours both ways (seed, moss) lies in an egg-crate and
// stands off less.
export const LOOP_DEPTH = Object.freeze({
  plain: 0.75,
  acrossCourse: 0.27,
  acrossWale: 0.37,
  both: 0.6,
});
// How much longer across the course (and shorter along the wale) the loops of a run of one kind
// are than the middle surface under them: what makes plain knitting curl.
export const CURL_STRAIN = Object.freeze({ course: 0.08, wale: 0.08 });
// How much wider than on the needles garter's courses lie: where every course turns the loops
// to the other face, the loops open up sideways as the rows close up, and garter lies a touch
// wider than stockinette.
export const RIDGE_SPREAD = 0.05;
// How far rib draws in, as a share of its width on the needles: relaxed, 1×1 and 2×2 rib lie at
// about two thirds of stockinette's width. The folds between its knit and purl wales take it all
// up, the wales inside a run of one kind keeping their width.
export const RIB_DRAW = 0.64;
// The middle surface's own thickness, in yarn diameters, for contact: thinner than the loops'
// stand-off, so the loops never press on the cloth beneath them (that contact fought the stacks
// and kept seed and moss jittering long past the frame limit).
const CLOTH_THICKNESS = 0.1;

// The settle's own stop test and its limit: at rest once no node moves more than this share of a
// stitch in a frame (the slow roll of plain knitting's edges, which changes no size along the
// fabric, goes on a little below it). Every preset settles at 20 × 20 stitches well within the
// limit; a settle stopped there is reported as not at rest.
export const SETTLE = Object.freeze({ stillPerFrame: 1e-3, sweeps: 4, maxFrames: 2500 });

export const NET_STIFFNESS = Object.freeze({
  k_stretch: 2,
  k_shear: 0.05,
  k_wale: 0,
  k_area: 0,
  k_contact: 50,
  k_stack: 400,
  k_limit: 20,
  bend: 100,
  foldBend: 30,
});

/** Node indices of stitch (i, j): its base and its loop. */
export const baseNode = (chart, i, j) => j * chart.wales + i;
export const loopNode = (chart, i, j) => chart.wales * chart.courses + j * chart.wales + i;

const side = (stitch) => (stitch === KNIT ? 1 : -1);

// The stitch at (i, j), or null off the chart.
const chartAt = (chart, i, j) =>
  i >= 0 && j >= 0 && i < chart.wales && j < chart.courses ? stitchAt(chart, i, j) : null;

/** The signed stand-off of each stitch's loop from the middle surface, in metres. */
export function loopOffsets(chart, swatch) {
  const p = swatch.needlePitch * MM,
    c = swatch.courseHeight * MM,
    diameter = 2 * swatch.yarnRadius * MM;
  const out = new Float64Array(chart.wales * chart.courses);
  for (let j = 0; j < chart.courses; ++j)
    for (let i = 0; i < chart.wales; ++i) {
      const s = stitchAt(chart, i, j);
      const differs = (a, b) => ![null, s].includes(chartAt(chart, a, b));
      const course = differs(i - 1, j) || differs(i + 1, j),
        wale = differs(i, j - 1) || differs(i, j + 1);
      let depth = LOOP_DEPTH.plain * diameter;
      if (course && wale) depth = LOOP_DEPTH.both * diameter;
      else if (course) depth = Math.max(depth, LOOP_DEPTH.acrossCourse * p);
      else if (wale) depth = Math.max(depth, LOOP_DEPTH.acrossWale * c);
      out[j * chart.wales + i] = side(s) * depth;
    }
  return out;
}

function emptyNet() {
  return {
    positions: [],
    masses: [],
    nodeThicknesses: [],
    springs: [],
    springRests: [],
    quads: [],
    restAreas: [],
    quadThicknesses: [],
    struts: [],
    restBends: [],
    strutBendStiffnesses: [],
    stacks: [],
    stackOffsets: [],
  };
}

// Base nodes, then loop nodes at their stand-off.
function addNodes(net, chart, swatch, offsets) {
  const p = swatch.needlePitch * MM,
    c = swatch.courseHeight * MM,
    thick = 2 * swatch.yarnRadius * MM;
  for (const loops of [false, true])
    for (let j = 0; j < chart.courses; ++j)
      for (let i = 0; i < chart.wales; ++i) {
        net.positions.push(i * p, j * c, loops ? offsets[j * chart.wales + i] : 0);
        net.masses.push(1);
        net.nodeThicknesses.push(thick);
      }
}

// Whether a stitch and all its neighbours are of one kind: only such stitches curl (rib, garter
// and seed, balanced between the two faces, lie flat).
function plain(chart, i, j) {
  const s = stitchAt(chart, i, j);
  return [
    [i - 1, j],
    [i + 1, j],
    [i, j - 1],
    [i, j + 1],
  ].every(([a, b]) => [null, s].includes(chartAt(chart, a, b)));
}

// Whether stitch (i, j) lies in a ridge: its course neighbours are of its kind, and the stitches
// above and below it (one at least) are all of the other kind, as in garter.
function ridge(chart, i, j) {
  const s = stitchAt(chart, i, j);
  const across = [chartAt(chart, i - 1, j), chartAt(chart, i + 1, j)],
    along = [chartAt(chart, i, j - 1), chartAt(chart, i, j + 1)].filter((t) => t !== null);
  return across.every((t) => [null, s].includes(t)) && along.length > 0 && !along.includes(s);
}

// The widest run of one kind along a course that still folds as rib: in wider ribs the middle
// wales lie flat as stockinette does.
const RIB_RUN = 2;

// Whether every stitch of wale i from course j - 2 to j + 2 (those in the chart) is `s`.
const columnOf = (chart, i, j, s) =>
  [j - 2, j - 1, j + 1, j + 2].every((c) => [null, s].includes(chartAt(chart, i, c)));

// How many wales of one kind run along course j from wale i in direction `step`, i included.
function runLength(chart, i, j, step) {
  const s = chartAt(chart, i, j);
  let n = 1;
  while (chartAt(chart, i + n * step, j) === s) ++n;
  return n;
}

/**
 * Whether stitch (i, j) is a wale of rib (1×1, 2×2 or a mix of the two): its run of one kind
 * along the course is at most two wales wide, bounded by the other kind (or an edge), and every
 * wale of the run keeps its kind two courses up and down (moss, alike in pairs of courses, is no
 * rib).
 */
export function ribWale(chart, i, j) {
  const s = chartAt(chart, i, j);
  if (s === null) return false;
  const first = i - runLength(chart, i, j, -1) + 1,
    last = i + runLength(chart, i, j, 1) - 1;
  if (last - first + 1 > RIB_RUN || last - first + 1 === chart.wales) return false;
  for (let a = first; a <= last; ++a) if (!columnOf(chart, a, j, s)) return false;
  return true;
}

// Whether course neighbours `a` and `a + 1` of course `j` are a knit and a purl wale of rib,
// which fold together.
const ribFold = (chart, a, j) =>
  chartAt(chart, a, j) !== chartAt(chart, a + 1, j) &&
  ribWale(chart, a, j) &&
  ribWale(chart, a + 1, j);

// Whether either run that the fold between wales a and a + 1 joins reaches an edge.
const besideEdgeRun = (chart, a, j) =>
  a - runLength(chart, a, j, -1) < 0 || a + runLength(chart, a + 1, j, 1) >= chart.wales - 1;

// The span across the fabric (in stitch widths) of the fold between wales a and a + 1: what
// makes the two runs it joins lie at RIB_DRAW of their width on the needles, each run sharing
// its draw-in between its two folds. A fold beside an edge run draws in half as far: with one
// fold only, that run would be pulled out of shape, and the loops at the courses' free ends with
// it.
function foldSpan(chart, a, j) {
  const runs = runLength(chart, a, j, -1) + runLength(chart, a + 1, j, 1);
  const span = (RIB_DRAW * runs - (runs - 2)) / 2;
  return besideEdgeRun(chart, a, j) ? (1 + span) / 2 : span;
}

// Along courses, then along wales: loop to loop everywhere, base to base inside runs of one kind
// and across rib's inner folds,
// where the loops' rests differ from the base's by the curl strain among plain stitches.
function addSprings(net, chart, swatch, offsets) {
  const p = swatch.needlePitch * MM,
    c = swatch.courseHeight * MM;
  const pairs = [];
  for (let j = 0; j < chart.courses; ++j)
    for (let i = 0; i + 1 < chart.wales; ++i)
      pairs.push([[i, j], [i + 1, j], p, 1 + CURL_STRAIN.course]);
  for (let j = 0; j + 1 < chart.courses; ++j)
    for (let i = 0; i < chart.wales; ++i) pairs.push([[i, j], [i, j + 1], c, 1 - CURL_STRAIN.wale]);
  for (const [a, b, rest, curl] of pairs) {
    const same = stitchAt(chart, ...a) === stitchAt(chart, ...b);
    net.springs.push(loopNode(chart, ...a), loopNode(chart, ...b));
    // A rib's fold: as long as the span it folds to, with the loops at their stand-offs.
    const fold = a[1] === b[1] && ribFold(chart, a[0], a[1]);
    const depth =
      Math.abs(offsets[a[1] * chart.wales + a[0]]) + Math.abs(offsets[b[1] * chart.wales + b[0]]);
    const ridged = a[1] === b[1] && ridge(chart, ...a) && ridge(chart, ...b);
    const span = fold ? foldSpan(chart, a[0], a[1]) * p : ridged ? rest * (1 + RIDGE_SPREAD) : rest;
    if (fold) net.springRests.push(Math.hypot(span, depth));
    else if (ridged) net.springRests.push(span);
    else net.springRests.push(plain(chart, ...a) && plain(chart, ...b) ? rest * curl : rest);
    // Inside the fabric the middle surface folds with the loops, or it would tilt the loops'
    // stand-offs into the fold and hold it open. A fold beside an edge run is left free: with
    // one fold only, that run would be twisted out of the fabric by it.
    const foldsBases = fold && !besideEdgeRun(chart, a[0], a[1]);
    if (!same && !foldsBases) continue;
    net.springs.push(baseNode(chart, ...a), baseNode(chart, ...b));
    net.springRests.push(span);
  }
}

function addQuads(net, chart, swatch) {
  const p = swatch.needlePitch * MM,
    c = swatch.courseHeight * MM,
    thick = 2 * swatch.yarnRadius * MM;
  for (let j = 0; j + 1 < chart.courses; ++j)
    for (let i = 0; i + 1 < chart.wales; ++i) {
      net.quads.push(
        baseNode(chart, i, j),
        baseNode(chart, i + 1, j),
        baseNode(chart, i + 1, j + 1),
        baseNode(chart, i, j + 1),
      );
      net.restAreas.push(p * c);
      net.quadThicknesses.push(CLOTH_THICKNESS * thick);
    }
}

// Struts along the loops, bent as far as their stand-offs zigzag. Those that cross a rib's fold
// bend more easily, or they would hold the fold open.
function addStruts(net, chart, offsets) {
  const off = ([i, j]) => offsets[j * chart.wales + i];
  const strut = (a, b, d, stiffness) => {
    net.struts.push(loopNode(chart, ...a), loopNode(chart, ...b), loopNode(chart, ...d));
    net.restBends.push(Math.abs(off(b) - 0.5 * (off(a) + off(d))));
    net.strutBendStiffnesses.push(stiffness);
  };
  const folds = (i, j) => ribFold(chart, i - 1, j) || ribFold(chart, i, j);
  for (let j = 0; j < chart.courses; ++j)
    for (let i = 1; i + 1 < chart.wales; ++i)
      strut(
        [i - 1, j],
        [i, j],
        [i + 1, j],
        folds(i, j) ? NET_STIFFNESS.foldBend : NET_STIFFNESS.bend,
      );
  for (let j = 1; j + 1 < chart.courses; ++j)
    for (let i = 0; i < chart.wales; ++i) strut([i, j - 1], [i, j], [i, j + 1], NET_STIFFNESS.bend);
}

// Each loop on its base, the normal from the base nodes around it.
function addStacks(net, chart, offsets) {
  const W = chart.wales,
    C = chart.courses;
  for (let j = 0; j < C; ++j)
    for (let i = 0; i < W; ++i) {
      const left = Math.max(i - 1, 0),
        right = Math.min(i + 1, W - 1);
      const down = Math.max(j - 1, 0),
        up = Math.min(j + 1, C - 1);
      net.stacks.push(
        loopNode(chart, i, j),
        baseNode(chart, i, j),
        baseNode(chart, left, down),
        baseNode(chart, right, down),
        baseNode(chart, left, up),
      );
      net.stackOffsets.push(offsets[j * W + i]);
    }
}

/** The relax net of a chart on a swatch (lengths in the swatch are millimetres, the net's metres). */
export function stitchNet(chart, swatch) {
  if (chart.wales < 2 || chart.courses < 2)
    throw new Error("A swatch needs at least 2 wales and 2 courses.");
  const p = swatch.needlePitch * MM,
    c = swatch.courseHeight * MM,
    thick = 2 * swatch.yarnRadius * MM;
  const offsets = loopOffsets(chart, swatch);
  const net = emptyNet();
  addNodes(net, chart, swatch, offsets);
  addSprings(net, chart, swatch, offsets);
  addQuads(net, chart, swatch);
  addStruts(net, chart, offsets);
  addStacks(net, chart, offsets);
  net.limitedSprings = net.springRests.length;
  net.flooredSprings = 0;
  net.clothQuads = net.restAreas.length;
  const k = NET_STIFFNESS;
  net.constants = {
    k_stretch: k.k_stretch,
    k_shear: k.k_shear,
    k_wale: k.k_wale,
    k_area: k.k_area,
    k_contact: k.k_contact,
    k_stack: k.k_stack,
    k_limit: k.k_limit,
    stretch_limit: 1.1,
    compress_floor: 0,
    thickness_ref: thick,
    shear_width: p,
    row_height: 0.5 * c,
    h: 1,
    lift_speed: 0,
    tolerance: (SETTLE.stillPerFrame * Math.min(p, c)) ** 2,
  };
  net.sweeps = SETTLE.sweeps;
  net.maxFrames = SETTLE.maxFrames;
  return net;
}

/** The fabric's surface through the settled base nodes (4 floats per node, loops after bases). */
export function settledMap(chart, nodes) {
  const W = chart.wales,
    C = chart.courses;
  if (nodes.length !== 8 * W * C)
    throw new Error(`The settled net has ${nodes.length / 4} nodes where ${2 * W * C} are needed.`);
  return gridMap(W, C, (i, j) => {
    const n = 4 * baseNode(chart, i, j);
    return [nodes[n], nodes[n + 1], nodes[n + 2]];
  });
}

/**
 * The fabric's size after a settle (metres): `width` and `height` measured along its surface, as
 * a designer measures a swatch laid flat, and `spanWidth`, `spanHeight` from edge to edge as it
 * lies (smaller where it curls). Each covers the whole stitches, edge stitches included.
 */
export function settledSize(chart, nodes) {
  const W = chart.wales,
    C = chart.courses,
    at = (i, j) => 4 * baseNode(chart, i, j);
  const along = (count, point) => {
    let sum = 0;
    for (let k = 0; k + 1 < count; ++k) sum += norm(between(nodes, point(k), point(k + 1)));
    return sum;
  };
  let width = 0,
    height = 0,
    spanWidth = 0,
    spanHeight = 0;
  for (let j = 0; j < C; ++j) {
    width += along(W, (i) => at(i, j)) / C;
    spanWidth += norm(between(nodes, at(0, j), at(W - 1, j))) / C;
  }
  for (let i = 0; i < W; ++i) {
    height += along(C, (j) => at(i, j)) / W;
    spanHeight += norm(between(nodes, at(i, 0), at(i, C - 1))) / W;
  }
  const w = W / (W - 1),
    h = C / (C - 1);
  return {
    width: width * w,
    height: height * h,
    spanWidth: spanWidth * w,
    spanHeight: spanHeight * h,
  };
}
