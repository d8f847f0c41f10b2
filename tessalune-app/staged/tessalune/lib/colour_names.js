// Colours named as a knitter names a yarn: the nearest of a table of yarn colours, compared in
// CIELAB so that "nearest" is near to the eye; and the colour a yarn's description names.

import { CSS_COLOURS } from "./css_colours.js";

// [name, "#rrggbb"]
const YARN_COLOURS = Object.freeze([
  ["white", "#f8f8f4"],
  ["cream", "#f2e9d0"],
  ["oatmeal", "#ddd0b3"],
  ["camel", "#c19a6b"],
  ["brown", "#7b5234"],
  ["chocolate", "#4a2c1d"],
  ["rust", "#b5522b"],
  ["terracotta", "#cf6c4e"],
  ["coral", "#f0806a"],
  ["orange", "#ec8a2e"],
  ["mustard", "#d2a52c"],
  ["yellow", "#f2d64b"],
  ["olive", "#7d7a36"],
  ["sage green", "#9db08a"],
  ["fern green", "#6f9456"],
  ["green", "#3f8f4a"],
  ["forest green", "#2f5236"],
  ["mint", "#a8dcc0"],
  ["teal", "#2f7f7d"],
  ["aqua", "#6cc5c9"],
  ["sky blue", "#8dbbe3"],
  ["denim", "#5a7fa6"],
  ["cobalt", "#2f55a4"],
  ["royal blue", "#3050d0"],
  ["navy", "#243552"],
  ["lavender", "#b3a4d3"],
  ["purple", "#6e4a92"],
  ["plum", "#6b3552"],
  ["burgundy", "#6f2232"],
  ["red", "#c2302f"],
  ["raspberry", "#b8345f"],
  ["pink", "#eb8fb0"],
  ["blush", "#efc4bd"],
  ["light grey", "#c8c8c4"],
  ["grey", "#8e8e8c"],
  ["charcoal", "#3f4042"],
  ["black", "#1b1b1c"],
]);

const linear = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const f = (t) => (t > (6 / 29) ** 3 ? Math.cbrt(t) : t / (3 * (6 / 29) ** 2) + 4 / 29);

/** "#rrggbb" in CIELAB (D65 white). */
function lab(hex) {
  const [r, g, b] = [1, 3, 5].map((k) => linear(parseInt(hex.slice(k, k + 2), 16) / 255));
  const x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  return [116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))];
}

const DEGREE = Math.PI / 180;
const hueOf = (b, a) => (a === 0 && b === 0 ? 0 : (Math.atan2(b, a) / DEGREE + 360) % 360);
const chromaWeight = (c) => Math.sqrt(c ** 7 / (c ** 7 + 25 ** 7));

/**
 * The CIEDE2000 colour difference of two CIELAB colours. Plain distance in CIELAB (CIE76) puts
 * saturated violets nearer to blue than to violet; this one weighs hue, chroma and lightness as
 * the eye does.
 */
export function colourDifference([l1, a1, b1], [l2, a2, b2]) {
  const g = 0.5 * (1 - chromaWeight((Math.hypot(a1, b1) + Math.hypot(a2, b2)) / 2));
  const c1 = Math.hypot((1 + g) * a1, b1),
    c2 = Math.hypot((1 + g) * a2, b2);
  const h1 = hueOf(b1, (1 + g) * a1),
    h2 = hueOf(b2, (1 + g) * a2);
  const grey = c1 * c2 === 0;
  let dh = grey ? 0 : h2 - h1;
  if (dh > 180) dh -= 360;
  else if (dh < -180) dh += 360;
  const dH = 2 * Math.sqrt(c1 * c2) * Math.sin((dh * DEGREE) / 2);
  const l = (l1 + l2) / 2,
    c = (c1 + c2) / 2;
  let h = h1 + h2;
  if (!grey) h = (Math.abs(h1 - h2) > 180 ? h + (h < 360 ? 360 : -360) : h) / 2;
  const t =
    1 -
    0.17 * Math.cos((h - 30) * DEGREE) +
    0.24 * Math.cos(2 * h * DEGREE) +
    0.32 * Math.cos((3 * h + 6) * DEGREE) -
    0.2 * Math.cos((4 * h - 63) * DEGREE);
  const sL = 1 + (0.015 * (l - 50) ** 2) / Math.sqrt(20 + (l - 50) ** 2),
    sC = 1 + 0.045 * c,
    sH = 1 + 0.015 * c * t;
  const rT = -Math.sin(2 * 30 * Math.exp(-(((h - 275) / 25) ** 2)) * DEGREE) * 2 * chromaWeight(c);
  const [dl, dc, dhh] = [(l2 - l1) / sL, (c2 - c1) / sC, dH / sH];
  return Math.sqrt(dl ** 2 + dc ** 2 + dhh ** 2 + rT * dc * dhh);
}

// The CSS names knitters don't say for a colour that has a plainer one: cyan and magenta, grey.
const UNSAID = new Set(["aqua", "fuchsia"]);
const said = ([name]) => !UNSAID.has(name) && !/\bgray\b/.test(name);

// Ours first, so that where a CSS colour is one of ours exactly, ours names it.
const NAMED = [...YARN_COLOURS, ...CSS_COLOURS.filter(said)].map(([name, hex]) => ({
  name,
  lab: lab(hex),
}));

/** The knitter's name of a colour "#rrggbb", such as "rust", "denim" or "chartreuse". */
export function colourName(hex) {
  if (!/^#[0-9a-fA-F]{6}$/.test(hex))
    throw new Error(`The colour ${hex} is not of the form #rrggbb.`);
  const colour = lab(hex);
  let best = NAMED[0],
    bestDifference = Infinity;
  for (const named of NAMED) {
    const d = colourDifference(named.lab, colour);
    if (d < bestDifference) [best, bestDifference] = [named, d];
  }
  return best.name;
}

// The words of a description that can name a colour: our own names ("sage green") and the CSS
// names, with their words apart or run together as CSS writes them ("dark blue", "darkblue"). Ours
// come first: they are the yarn colours this page writes.
const BY_NAME = new Map(YARN_COLOURS.map(([name, hex]) => [name, { name, hex }]));
const BY_CSS_NAME = new Map(
  CSS_COLOURS.map(([name, hex]) => [name.replaceAll(" ", ""), { name, hex }]),
);
const MOST_WORDS = 3;

// The colour names among `words`, left to right, each the longest that fits:
// [{ name, hex, words }], `words` the number of words it took.
function colourNamesIn(words) {
  const found = [];
  for (let start = 0; start < words.length;) {
    let taken = Math.min(MOST_WORDS, words.length - start);
    for (; taken >= 1; --taken) {
      const run = words.slice(start, start + taken);
      const colour = BY_NAME.get(run.join(" ")) ?? BY_CSS_NAME.get(run.join(""));
      if (colour) {
        found.push({ ...colour, words: taken });
        break;
      }
    }
    start += Math.max(taken, 1);
  }
  return found;
}

/**
 * The colour a yarn's description most plausibly names, or null when it names none:
 * `{ hex, name, alone }`. A description is read as parts between commas ("Blue Faced Leicester,
 * undyed cream"): the yarn's colour is the last colour name of the last part that has one, since
 * a yarn's name and fibre come before its shade. `alone` is whether the description is that colour
 * name and nothing else, so that no other reading was possible.
 */
export function colourOfDescription(text) {
  const parts = String(text)
    .toLowerCase()
    .split(/[,;]/)
    .map((part) => part.match(/[a-z]+/g) ?? []);
  const named = parts.map(colourNamesIn);
  const chosen = named.findLast((names) => names.length > 0)?.at(-1);
  if (!chosen) return null;
  const words = parts.flat().length;
  return {
    hex: chosen.hex,
    name: chosen.name,
    alone: named.flat().length === 1 && chosen.words === words,
  };
}

/**
 * The colour "#rrggbb" that a yarn's description names ("red", "wool, light grey", "dark blue
 * merino"), as colourOfDescription reads it; null when it names none.
 */
export function colourFromWords(text) {
  return colourOfDescription(text)?.hex ?? null;
}
