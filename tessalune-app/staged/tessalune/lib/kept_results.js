// The results of settles and simulations that ended, kept by the shape of the design they ran on,
// so that undo or redo back to that design brings its result back rather than a long run again.
// The shape is what the runs read: the swatch's fields and the chart's stitches. The yarn colours
// are not part of it: they change what the preview paints, never where the yarns lie. Pure: the
// page decides what a result holds and shows it.

import { SWATCH_LIMITS } from "./swatch.js";

// How many designs' results are kept. Each holds its settled net and, once simulated, one frame of
// yarn positions: at the largest swatch the program holds, some megabytes each.
export const KEPT_SHAPES = 4;

const SWATCH_KEYS = SWATCH_LIMITS.map(([key]) => key);

/** A key that two designs share exactly when the runs would treat them alike. */
export function shapeKey(swatch, chart) {
  return JSON.stringify([SWATCH_KEYS.map((key) => swatch[key]), chart.wales, chart.cells.join("")]);
}

/** Whether designs `a` and `b` ({swatch, chart}) differ in their colours at most. */
export const sameShape = (a, b) => shapeKey(a.swatch, a.chart) === shapeKey(b.swatch, b.chart);

/**
 * The results of the last few designs, by shape; the one used or put longest ago goes first when
 * more are put than `limit`.
 */
export class KeptResults {
  #limit;
  #entries = new Map(); // shape key → result, the most recently used last

  constructor(limit = KEPT_SHAPES) {
    this.#limit = limit;
  }

  /** The result kept for the design of `swatch` and `chart`, or null. */
  get(swatch, chart) {
    const key = shapeKey(swatch, chart);
    const result = this.#entries.get(key);
    if (result === undefined) return null;
    this.#entries.delete(key);
    this.#entries.set(key, result);
    return result;
  }

  /** Keeps `result` for the design of `swatch` and `chart`, in place of any kept for it before. */
  put(swatch, chart, result) {
    const key = shapeKey(swatch, chart);
    this.#entries.delete(key);
    this.#entries.set(key, result);
    while (this.#entries.size > this.#limit)
      this.#entries.delete(this.#entries.keys().next().value);
  }

  /** How many designs' results are kept. */
  get size() {
    return this.#entries.size;
  }
}
