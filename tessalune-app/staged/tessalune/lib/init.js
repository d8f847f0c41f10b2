// The yarn simulation's init object, its first batch of ops and the contact-thickness ramp,
// with the effective values the page sends.

import { bytesToBase64, viewBytes } from "./base64.js";
import { dot, scale, sub, unit as unitOrNull } from "./vec3.js";

export const SIM_DEFAULTS = Object.freeze({
  kssBase: 10,
  kssMultiplier: 1,
  kbtBase: 1e-8,
  kbtMultiplier: 1,
  friction: 0.5,
  tension: 0,
  collisionRatio: 1,
  subdivision: 2,
  kCollision: 0.01,
  kFriction: 500,
  timestep: 0.0004,
  totalSteps: 5000,
  iterations: 4,
  dragFactor: 1,
});

/** A typed array as the plug-in reads it; only Float32Array and Uint32Array travel. */
export function typedArrayJson(array) {
  let kind;
  if (array instanceof Float32Array) kind = "Float32Array";
  else if (array instanceof Uint32Array) kind = "Uint32Array";
  else
    throw new TypeError(
      `A ${array?.constructor?.name ?? typeof array} cannot be sent to the simulation; only Float32Array and Uint32Array can.`,
    );
  return { $t: kind, $b64: bytesToBase64(viewBytes(array)) };
}

/** The mean length of the yarns' segments, from `stride` floats per point, the position first (double precision). */
export function meanSegment(values, curveLengths, stride = 3) {
  let total = 0,
    count = 0,
    start = 0;
  for (const n of curveLengths) {
    for (let k = start; k + 1 < start + n; ++k) {
      const a = stride * k,
        b = a + stride;
      total += Math.hypot(
        values[b] - values[a],
        values[b + 1] - values[a + 1],
        values[b + 2] - values[a + 2],
      );
      ++count;
    }
    start += n;
  }
  return count ? total / count : 0;
}

/** Segment lengths, extent and smallest density of the yarns (double precision). */
export function yarnMeasures(positions, curveLengths) {
  const lo = [Infinity, Infinity, Infinity],
    hi = [-Infinity, -Infinity, -Infinity];
  const points = curveLengths.reduce((sum, n) => sum + n, 0);
  for (let a = 0; a < 3 * points; a += 3)
    for (let d = 0; d < 3; ++d) {
      lo[d] = Math.min(lo[d], positions[a + d]);
      hi[d] = Math.max(hi[d], positions[a + d]);
    }
  const extent = Math.max(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  return {
    meanSegment: meanSegment(positions, curveLengths),
    extent: Number.isFinite(extent) ? extent : 0,
  };
}

/** Effective values: mass inflation, ω, drag, stiffnesses as sent. */
export function effectiveValues({ kss, minDensity, meanSegment, extent, settings = SIM_DEFAULTS }) {
  const s2 = settings.subdivision ** 2,
    h = settings.timestep;
  const massInflation = (0.01 * kss * h * h) / (minDensity * meanSegment * meanSegment);
  const omega = (Math.PI * Math.sqrt(kss / (minDensity * massInflation))) / extent;
  return {
    massInflation,
    omega,
    drag: 2 * settings.dragFactor * omega,
    kCollision: settings.kCollision / s2,
    kFriction: (16 * settings.kFriction) / s2,
  };
}

/** Unit normals along each yarn, carried from the first segment by parallel transport. */
export function parallelTransportNormals(positions, curveLengths) {
  const out = new Float32Array(positions.length);
  let start = 0;
  for (const n of curveLengths) {
    let normal = null;
    for (let k = 0; k < n; ++k) {
      const v = start + k,
        a = 3 * (k + 1 < n ? v : v - 1);
      const t = unit([
        positions[a + 3] - positions[a],
        positions[a + 4] - positions[a + 1],
        positions[a + 5] - positions[a + 2],
      ]);
      if (t === null) {
        if (normal) out.set(normal, 3 * v);
        continue;
      }
      normal =
        normal === null
          ? perpendicular(t)
          : (unit(sub(normal, scale(t, dot(normal, t)))) ?? perpendicular(t));
      out.set(normal, 3 * v);
    }
    start += n;
  }
  return out;
}

const unit = (a) => unitOrNull(a, 1e-12);
const perpendicular = (t) => unit(Math.abs(t[0]) < 0.9 ? [0, -t[2], t[1]] : [t[2], 0, -t[0]]);

/**
 * The init object of `create` and everything derived with it. `yarns` holds positions
 * (Float32Array, metres) and curveLengths (Uint32Array); `swatch` the yarn's tex and radius (mm).
 */
export function buildInit(yarns, swatch, settings = SIM_DEFAULTS) {
  const count = yarns.curveLengths.length,
    points = yarns.positions.length / 3;
  const kss = settings.kssBase * settings.kssMultiplier;
  const density = swatch.tex * 1e-6;
  const measures = yarnMeasures(yarns.positions, yarns.curveLengths);
  const effective = effectiveValues({ kss, minDensity: density, ...measures, settings });
  const perCurve = (v) => typedArrayJson(new Float32Array(count).fill(v));
  const init = {
    restCurvature: "straight",
    positions: typedArrayJson(yarns.positions),
    curveLengths: typedArrayJson(yarns.curveLengths),
    pinnedIndices: typedArrayJson(new Uint32Array(0)),
    radiiPerCurve: perCurve(swatch.yarnRadius * 0.001 * settings.collisionRatio),
    kssPerCurve: perCurve(kss),
    kbtPerCurve: perCurve(settings.kbtBase * settings.kbtMultiplier),
    frictionPerCurve: perCurve(settings.friction),
    tensionPerCurve: perCurve(settings.tension),
    linearDensityPerCurve: perCurve(density),
    // The yarns are drawn at their rest length.
    restScale: typedArrayJson(new Float32Array(points).fill(1)),
    restScaleMin: null,
    kFriction: effective.kFriction,
    massInflation: effective.massInflation,
  };
  return { init, effective, points };
}

/** The first `apply` after `rest_lengths`, in the simulation's order. */
export function initialOps(effective, yarns, swatch, settings = SIM_DEFAULTS) {
  const points = yarns.positions.length / 3;
  return [
    { op: "setTotalSteps", value: settings.totalSteps },
    { op: "setTimestep", value: settings.timestep },
    { op: "setNumIterations", value: settings.iterations },
    { op: "setDrag", value: effective.drag },
    { op: "setKFriction", value: effective.kFriction },
    { op: "setKCollision", value: effective.kCollision },
    { op: "setBarrierThicknessMultiplier", value: 1 },
    { op: "setHardCoreFraction", value: 0.05 },
    { op: "setDetectionPeriod", value: 2 },
    { op: "setDetectionScaler", value: 1.2 },
    { op: "setAccelerationRatio", value: 1 },
    { op: "setCollisionsEnabled", value: true },
    {
      op: "configureRenderVertData",
      value: {
        chartScale: 1 / (swatch.needlePitch * 0.001),
        baseFrameNormals: typedArrayJson(
          parallelTransportNormals(yarns.positions, yarns.curveLengths),
        ),
        twistAngles: typedArrayJson(new Float32Array(points)),
      },
    },
  ];
}

// The contact thickness holds at its start for RAMP_HOLD steps, then rises to full over
// RAMP_RISE; from CONTACT_RAMP_STEPS on it is full.
const RAMP_HOLD = 5;
const RAMP_RISE = 50;
export const CONTACT_RAMP_STEPS = RAMP_HOLD + RAMP_RISE;

/** The contact-thickness scale before step `step` (0 for the first). */
export function collisionRadiusScale(step, fullness) {
  const start = Math.min(1, 0.1 / fullness);
  if (step < RAMP_HOLD) return start;
  return Math.min(1, start + ((1 - start) * (step - RAMP_HOLD)) / RAMP_RISE);
}
