// The swatch: the size in stitches, the gauge on the machine and the yarn. Lengths are
// millimetres.

/**
 * The radius (mm, to a hundredth) of a compact wool yarn of `tex` grams per kilometre: fibre of
 * about 1.3 g/cm³ packed to about 0.6 gives a diameter of about 0.04 · √tex mm.
 */
export const radiusFromTex = (tex) => Math.round(2 * Math.sqrt(tex)) / 100;

// How much thicker a yarn looks than its compact thickness: its fibres stand out from the core,
// and in the fabric it spreads where the yarns press on it. Knitters judge thickness by wraps per
// inch, and the common weights wrap at about three compact diameters (a worsted of 500 tex,
// 0.9 mm compact, wraps 9 times per inch: 2.8 mm; a fingering of 250 tex, 0.63 mm, 14 times:
// 1.8 mm). The settle and the simulation keep the compact radius, where loops crowd; the preview
// draws the apparent one, so that the fabric closes as it does in the hand.
export const APPARENT_THICKNESS = 3.1;

// A worsted yarn for 22 stitches per 10 cm; its radius follows its weight (`radiusSet` false)
// until the designer sets one.
export const SWATCH_DEFAULTS = Object.freeze({
  wales: 12,
  courses: 10,
  needlePitch: 4.5,
  courseHeight: 3.5,
  tex: 500,
  yarnRadius: radiusFromTex(500),
  radiusSet: false,
  fullness: 1,
});

// What the swatch editor accepts: [key, smallest, largest, whole number, label, what it means].
export const SWATCH_LIMITS = [
  ["wales", 2, 200, true, "Stitches (wales)", "Stitches across the swatch: its columns of loops."],
  ["courses", 2, 200, true, "Rows (courses)", "Rows up the swatch: one pass of the yarn each."],
  [
    "needlePitch",
    0.5,
    50,
    false,
    "Stitch width (mm)",
    "The needle pitch: how far apart the stitches are made, in millimetres.",
  ],
  [
    "courseHeight",
    0.5,
    50,
    false,
    "Row height (mm)",
    "The course height: how far apart the rows are made, in millimetres.",
  ],
  [
    "tex",
    1,
    1000,
    false,
    "Yarn weight (tex)",
    "Grams per kilometre of yarn; its compact radius follows from it unless one is set.",
  ],
  [
    "yarnRadius",
    0.05,
    10,
    false,
    "Yarn radius, compact (mm)",
    "Half the yarn's compact thickness, in millimetres: how far apart the settle and the " +
      "simulation keep the yarns. The preview draws the yarn at its apparent thickness, as wraps " +
      "per inch measure it: about three times as thick. Leave it empty to follow the yarn weight.",
  ],
  [
    "fullness",
    0.1,
    10,
    false,
    "Fullness",
    "How much the yarn fills out as it relaxes: 1 for a plain yarn, more for a lofty one.",
  ],
];

// A radius that is not given (an empty field) or not set follows the weight. Projects from
// before radii followed weights hold a radius and no `radiusSet`: theirs counts as set.
const followsWeight = (input) =>
  input.radiusSet === false || input.yarnRadius === "" || input.yarnRadius == null;

/** The swatch with every field checked; throws a sentence naming the first bad field by its label. */
export function checkedSwatch(input) {
  const out = {};
  const follows = followsWeight(input);
  for (const [key, low, high, whole, label] of SWATCH_LIMITS) {
    if (key === "yarnRadius" && follows) continue;
    const v = Number(input[key]);
    if (!Number.isFinite(v) || v < low || v > high || (whole && !Number.isInteger(v)))
      throw new Error(
        `${label} is ${input[key] === "" ? "empty" : input[key]}; it must be ${whole ? "a whole number " : ""}from ${low} to ${high}.`,
      );
    out[key] = v;
  }
  out.radiusSet = !follows;
  if (follows) out.yarnRadius = radiusFromTex(out.tex);
  return out;
}

/**
 * The swatch with the form's field `key` as typed (`raw`); only that field is read, so that a
 * refusal names it. A radius typed in is the designer's own from then on; an emptied one follows
 * the weight again. Throws as checkedSwatch does.
 */
export function swatchWithField(swatch, key, raw) {
  const typed = { ...swatch, [key]: typeof raw === "string" ? raw.trim() : raw };
  if (key === "yarnRadius") typed.radiusSet = typed.yarnRadius !== "" && typed.yarnRadius != null;
  return checkedSwatch(typed);
}

/** What the swatch form's field `key` shows: the value in use (a radius that follows the weight
 * too), and whether it follows the weight rather than being the designer's own. */
export function swatchField(swatch, key) {
  return { value: String(swatch[key]), derived: key === "yarnRadius" && !swatch.radiusSet };
}

// Thicker yarn than this, in stitch widths or row heights, crowds the loops into one another: the
// loops of neighbouring stitches and courses come closer than the yarn's thickness.
export const THICKEST_YARN = Object.freeze({ perStitchWidth: 0.23, perRowHeight: 0.34 });

/** A warning, in what to change, when the yarn is too thick for the stitch to form loops; "" when it fits. */
export function yarnWarning(swatch) {
  const d = 2 * swatch.yarnRadius;
  const width = d / THICKEST_YARN.perStitchWidth,
    height = d / THICKEST_YARN.perRowHeight;
  const short = [];
  if (swatch.needlePitch < width) short.push(`a stitch width of at least ${ceilTenth(width)} mm`);
  if (swatch.courseHeight < height) short.push(`a row height of at least ${ceilTenth(height)} mm`);
  if (!short.length) return "";
  const thinnest = Math.min(
    swatch.needlePitch * THICKEST_YARN.perStitchWidth,
    swatch.courseHeight * THICKEST_YARN.perRowHeight,
  );
  const finer = swatch.radiusSet
    ? `a radius of at most ${Math.floor(50 * thinnest) / 100} mm`
    : `a yarn weight of at most ${Math.floor(texOfDiameter(thinnest))} tex`;
  return (
    `The yarn is too thick for these stitches, so the loops would jam: a yarn ${round2(d)} mm thick needs ` +
    `${short.join(" and ")} to form loops. Make the stitches that large, or use a yarn at most ` +
    `${round2(thinnest)} mm thick (${finer}).`
  );
}

// The weight of a compact wool yarn `d` mm thick (radiusFromTex turned round).
const texOfDiameter = (d) => (d / 0.04) ** 2;
const ceilTenth = (v) => Math.ceil(v * 10 - 1e-9) / 10;
const round2 = (v) => Math.round(v * 100) / 100;

/** The gauge and finished size a knitter reads: stitches and rows per 10 cm, width and height in cm (on the needles). */
export function designerTerms(swatch) {
  const round = (v) => Math.round(v * 10) / 10;
  return {
    stitchesPer10cm: round(100 / swatch.needlePitch),
    rowsPer10cm: round(100 / swatch.courseHeight),
    widthCm: round((swatch.wales * swatch.needlePitch) / 10),
    heightCm: round((swatch.courses * swatch.courseHeight) / 10),
  };
}

/**
 * The same terms for the fabric as it lies after a settle: `size` holds its width and height in
 * metres (as settledSize measures them).
 */
export function settledTerms(swatch, size) {
  const round = (v) => Math.round(v * 10) / 10;
  const widthMm = size.width * 1000,
    heightMm = size.height * 1000;
  return {
    stitchesPer10cm: round((100 * swatch.wales) / widthMm),
    rowsPer10cm: round((100 * swatch.courses) / heightMm),
    widthCm: round(widthMm / 10),
    heightCm: round(heightMm / 10),
  };
}
