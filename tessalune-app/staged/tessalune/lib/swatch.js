// The swatch: the size in stitches, the gauge on the machine and the yarn. Lengths are
// millimetres.

export const SWATCH_DEFAULTS = Object.freeze({
  wales: 12, courses: 10, needlePitch: 4.5, courseHeight: 3.5, tex: 30, yarnRadius: 0.45, fullness: 1,
});

// What the swatch editor accepts: [key, smallest, largest, whole number].
export const SWATCH_LIMITS = [
  ["wales", 2, 200, true], ["courses", 2, 200, true], ["needlePitch", 0.5, 50, false],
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

export const SUBDIVISION = 2;  // the subdivision multiplier of the yarn points
