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

const NAMED = YARN_COLOURS.map(([name, hex]) => ({ name, lab: lab(hex) }));

/** The knitter's name of a colour "#rrggbb" (lower case), such as "rust" or "denim". */
export function colourName(hex) {
  if (!/^#[0-9a-fA-F]{6}$/.test(hex))
    throw new Error(`The colour ${hex} is not of the form #rrggbb.`);
  const [l, a, b] = lab(hex);
  let best = NAMED[0],
    bestDistance = Infinity;
  for (const named of NAMED) {
    const d = (named.lab[0] - l) ** 2 + (named.lab[1] - a) ** 2 + (named.lab[2] - b) ** 2;
    if (d < bestDistance) [best, bestDistance] = [named, d];
  }
  return best.name;
}

// The words of a description that can name a colour: our own names ("sage green") and the CSS
// names, whose words run together ("dark blue" is darkblue). Ours come first: they are the yarn
// colours this page writes.
const BY_NAME = new Map(YARN_COLOURS);
const BY_CSS_NAME = new Map(CSS_COLOURS);
const MOST_WORDS = 3;

// The colour names among `words`, left to right, each the longest that fits: [{ name, hex }].
function colourNamesIn(words) {
  const found = [];
  for (let start = 0; start < words.length;) {
    let taken = Math.min(MOST_WORDS, words.length - start);
    for (; taken >= 1; --taken) {
      const run = words.slice(start, start + taken);
      const hex = BY_NAME.get(run.join(" ")) ?? BY_CSS_NAME.get(run.join(""));
      if (hex) {
        found.push({ name: run.join(" "), hex });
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
    alone: named.flat().length === 1 && chosen.name.split(" ").length === words,
  };
}

/**
 * The colour "#rrggbb" that a yarn's description names ("red", "wool, light grey", "dark blue
 * merino"), as colourOfDescription reads it; null when it names none.
 */
export function colourFromWords(text) {
  return colourOfDescription(text)?.hex ?? null;
}
