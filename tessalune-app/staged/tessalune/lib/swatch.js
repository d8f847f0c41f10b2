// The swatch: the size in stitches, the gauge on the machine and the yarn. Lengths are
// millimetres.

export const SWATCH_DEFAULTS = Object.freeze({
  wales: 12, courses: 10, needlePitch: 4.5, courseHeight: 3.5, tex: 30, yarnRadius: 0.45, fullness: 1,
});

// What the swatch editor accepts: [key, smallest, largest, whole number, label, what it means].
export const SWATCH_LIMITS = [
  ["wales", 2, 200, true, "Stitches (wales)", "Stitches across the swatch: its columns of loops."],
  ["courses", 2, 200, true, "Rows (courses)", "Rows up the swatch: one pass of the yarn each."],
  ["needlePitch", 0.5, 50, false, "Stitch width (mm)", "The needle pitch: how far apart the stitches are made, in millimetres."],
  ["courseHeight", 0.5, 50, false, "Row height (mm)", "The course height: how far apart the rows are made, in millimetres."],
  ["tex", 1, 1000, false, "Yarn weight (tex)", "Grams per kilometre of yarn."],
  ["yarnRadius", 0.05, 10, false, "Yarn radius (mm)", "Half the yarn's thickness, in millimetres."],
  ["fullness", 0.1, 10, false, "Fullness", "How much the yarn fills out as it relaxes: 1 for a plain yarn, more for a lofty one."],
];

/** The swatch with every field checked; throws a sentence naming the first bad field by its label. */
export function checkedSwatch(input) {
  const out = {};
  for (const [key, low, high, whole, label] of SWATCH_LIMITS) {
    const v = Number(input[key]);
    if (!Number.isFinite(v) || v < low || v > high || (whole && !Number.isInteger(v)))
      throw new Error(`${label} is ${input[key] === "" ? "empty" : input[key]}; it must be ${whole ? "a whole number " : ""}from ${low} to ${high}.`);
    out[key] = v;
  }
  return out;
}

/** The gauge and finished size a knitter reads: stitches and rows per 10 cm, width and height in cm. */
export function designerTerms(swatch) {
  const round = (v) => Math.round(v * 10) / 10;
  return {
    stitchesPer10cm: round(100 / swatch.needlePitch), rowsPer10cm: round(100 / swatch.courseHeight),
    widthCm: round((swatch.wales * swatch.needlePitch) / 10), heightCm: round((swatch.courses * swatch.courseHeight) / 10),
  };
}
