// Colour names as a knitter reads them in the instructions and in a machine file's yarn headers:
// the nearest named colour to the eye (CIEDE2000 in CIELAB).
import test from "node:test";
import assert from "node:assert/strict";

import { colourDifference, colourName } from "../staged/tessalune/lib/colour_names.js";
import { CSS_COLOURS } from "../staged/tessalune/lib/css_colours.js";

test("colourDifference: CIEDE2000 as published, across the hue and chroma corrections", () => {
  // [CIELAB, CIELAB, ΔE00] from the published worked pairs of the formula.
  const pairs = [
    [[50, 2.6772, -79.7751], [50, 0, -82.7485], 2.0425],
    [[50, 2.8361, -74.02], [50, 0, -82.7485], 3.4412],
    [[50, 0, 0], [50, -1, 2], 2.3669],
    // Hues either side of 180° and of 0°.
    [[50, 2.49, -0.001], [50, -2.49, 0.0009], 7.1792],
    [[50, 2.49, -0.001], [50, -2.49, 0.0011], 7.2195],
    [[50, 2.5, 0], [73, 25, -18], 27.1492],
    [[50, 2.5, 0], [56, -27, -3], 31.903],
    [[50, 2.5, 0], [50, 3.1736, 0.5854], 1.0],
    [[60.2574, -34.0099, 36.2677], [60.4626, -34.1751, 39.4387], 1.2644],
  ];
  for (const [one, other, difference] of pairs) {
    assert.ok(Math.abs(colourDifference(one, other) - difference) < 5e-5, `${one} ${other}`);
    assert.ok(Math.abs(colourDifference(other, one) - difference) < 5e-5, `${other} ${one}`);
  }
});

// Names that CSS gives one colour twice, and grey as it is spelt here.
const plainly = (name) => name.replace(/\bgray\b/, "grey");

test("colourName: each CSS named colour is called by its own name or a plain synonym", () => {
  for (const [name, hex] of CSS_COLOURS) {
    const synonyms = new Set(
      CSS_COLOURS.filter(([, other]) => other === hex).map(([other]) => plainly(other)),
    );
    assert.ok(synonyms.has(colourName(hex)), `${name} ${hex} is called ${colourName(hex)}`);
  }
});

test("colourName: saturated colours get the name a knitter would give them", () => {
  const cases = [
    // [colour, the names that fit]
    ["#ff00ff", ["magenta"]],
    ["#df3ff3", ["magenta", "orchid", "medium orchid"]],
    ["#c000c0", ["magenta", "dark magenta", "dark orchid", "purple"]],
    ["#8000ff", ["violet", "blue violet", "dark violet", "purple"]],
    ["#7fff00", ["chartreuse", "lawn green"]],
    ["#00ffff", ["cyan"]],
    ["#800080", ["purple"]],
    ["#ee82ee", ["violet"]],
    // Our yarn colours keep their names, and colours near them too.
    ["#d9775a", ["terracotta"]],
    ["#5a7fa6", ["denim"]],
    ["#c4322d", ["red"]],
    ["#b5522b", ["rust"]],
  ];
  for (const [hex, names] of cases)
    assert.ok(names.includes(colourName(hex)), `${hex}: ${colourName(hex)}`);
  assert.throws(() => colourName("#ff00f"), /#rrggbb/);
});
