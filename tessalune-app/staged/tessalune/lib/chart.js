// The stitch chart: one cell per stitch as seen from the right side (front), read from the
// bottom, and a yarn colour per course. Cells are stored course by course from the bottom, each
// course from the leftmost wale as seen from the front.

export const KNIT = 0;
export const PURL = 1;

export const DEFAULT_PALETTE = Object.freeze(["#d9775a", "#e8d9b5", "#5a7fa6", "#7a9a5b"]);
export const MAX_PALETTE = 8;

// Presets: the stitch at (wale, course), both from 0 at the bottom left.
export const PRESETS = Object.freeze({
  stockinette: { label: "Stockinette", stitch: () => KNIT },
  "reverse-stockinette": { label: "Reverse stockinette", stitch: () => PURL },
  garter: { label: "Garter", stitch: (i, j) => (j % 2 ? PURL : KNIT) },
  "rib-1x1": { label: "1×1 rib", stitch: (i) => (i % 2 ? PURL : KNIT) },
  "rib-2x2": { label: "2×2 rib", stitch: (i) => (Math.floor(i / 2) % 2 ? PURL : KNIT) },
  seed: { label: "Seed", stitch: (i, j) => ((i + j) % 2 ? PURL : KNIT) },
  moss: { label: "Moss", stitch: (i, j) => ((i + Math.floor(j / 2)) % 2 ? PURL : KNIT) },
});

const HEX = /^#[0-9a-f]{6}$/;

/** The preset whose stitches the chart has in every cell (the first in PRESETS order where a small
 * chart fits several), or null for a chart of its own. Colours play no part. */
export function presetOf(chart) {
  const { wales, courses, cells } = chart;
  const fits = ({ stitch }) => {
    for (let j = 0; j < courses; ++j)
      for (let i = 0; i < wales; ++i) if (cells[j * wales + i] !== stitch(i, j)) return false;
    return true;
  };
  return Object.keys(PRESETS).find((name) => fits(PRESETS[name])) ?? null;
}

/** A chart of `wales` × `courses` from a preset, every course in palette colour 0. */
export function presetChart(name, wales, courses, palette = DEFAULT_PALETTE) {
  const preset = PRESETS[name];
  if (!preset) throw new Error(`There is no stitch pattern called ${JSON.stringify(name)}.`);
  const cells = new Array(wales * courses);
  for (let j = 0; j < courses; ++j)
    for (let i = 0; i < wales; ++i) cells[j * wales + i] = preset.stitch(i, j);
  return { wales, courses, cells, colours: new Array(courses).fill(0), palette: [...palette] };
}

export const stitchAt = (chart, wale, course) => chart.cells[course * chart.wales + wale];

/** The chart at a new size: kept cells stay, new ones are knit, new courses take the last colour. */
export function resizeChart(chart, wales, courses) {
  if (chart.wales === wales && chart.courses === courses) return chart;
  const cells = new Array(wales * courses);
  for (let j = 0; j < courses; ++j)
    for (let i = 0; i < wales; ++i)
      cells[j * wales + i] = i < chart.wales && j < chart.courses ? stitchAt(chart, i, j) : KNIT;
  const last = chart.colours[chart.courses - 1] ?? 0;
  const colours = Array.from({ length: courses }, (_, j) =>
    j < chart.courses ? chart.colours[j] : last,
  );
  return { wales, courses, cells, colours, palette: [...chart.palette] };
}

const withCells = (chart, change) => {
  const cells = [...chart.cells];
  change(cells);
  return { ...chart, cells };
};

/** The chart with one stitch set. */
export const paintCell = (chart, wale, course, stitch) =>
  withCells(chart, (cells) => {
    cells[course * chart.wales + wale] = stitch;
  });

/** The chart with a whole course (row) set. */
export const fillCourse = (chart, course, stitch) =>
  withCells(chart, (cells) => cells.fill(stitch, course * chart.wales, (course + 1) * chart.wales));

/** The chart with a whole wale (column) set. */
export const fillWale = (chart, wale, stitch) =>
  withCells(chart, (cells) => {
    for (let j = 0; j < chart.courses; ++j) cells[j * chart.wales + wale] = stitch;
  });

/** The chart with a course's yarn colour set (a palette index). */
export function setCourseColour(chart, course, colour) {
  const colours = [...chart.colours];
  colours[course] = colour;
  return { ...chart, colours };
}

/** The chart with palette entry `index` set to `hex` ("#rrggbb"). */
export function setPaletteColour(chart, index, hex) {
  if (!HEX.test(hex)) throw new Error(`The colour ${hex} is not of the form #rrggbb.`);
  const palette = [...chart.palette];
  palette[index] = hex;
  return { ...chart, palette };
}

/** The course's yarn colour as "#rrggbb". */
export const courseColour = (chart, course) =>
  chart.palette[chart.colours[course]] ?? chart.palette[0];

/**
 * A chart read from a stored project, checked against the swatch's size; throws a sentence when
 * it is not one. A project without a chart opens as stockinette.
 */
export function checkedChart(input, wales, courses) {
  if (input === undefined || input === null) return presetChart("stockinette", wales, courses);
  const fail = (why) => {
    throw new Error(`The project's chart ${why}.`);
  };
  if (typeof input !== "object") fail("is not an object");
  if (input.wales !== wales || input.courses !== courses)
    fail(`is ${input.wales} × ${input.courses} stitches where the swatch is ${wales} × ${courses}`);
  if (
    !Array.isArray(input.cells) ||
    input.cells.length !== wales * courses ||
    input.cells.some((c) => c !== KNIT && c !== PURL)
  )
    fail(`needs ${wales * courses} cells, each 0 (knit) or 1 (purl)`);
  const palette = input.palette;
  if (
    !Array.isArray(palette) ||
    palette.length < 1 ||
    palette.length > MAX_PALETTE ||
    palette.some((c) => typeof c !== "string" || !HEX.test(c))
  )
    fail(`needs a palette of 1 to ${MAX_PALETTE} colours written #rrggbb`);
  const colours = input.colours;
  if (
    !Array.isArray(colours) ||
    colours.length !== courses ||
    colours.some((c) => !Number.isInteger(c) || c < 0 || c >= palette.length)
  )
    fail(`needs one palette colour per course`);
  return { wales, courses, cells: [...input.cells], colours: [...colours], palette: [...palette] };
}

/** Whether two charts hold the same stitches and colours. */
export const sameChart = (a, b) => JSON.stringify(a) === JSON.stringify(b);
