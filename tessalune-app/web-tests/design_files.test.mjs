// The names the save dialog suggests: the design's own, for the project and for each export, and
// a time stamp only while the design has no name.
import test from "node:test";
import assert from "node:assert/strict";

import { projectStem, suggestedName } from "../staged/tessalune/lib/files.js";

const NOW = new Date("2026-12-17T15:58:46.123Z");

test("design files: every kind of file is named after the design", () => {
  const cases = [
    ["project", "cuff", {}, "cuff.tessalune"],
    ["project", "cuff", { as: true }, "cuff copy.tessalune"],
    ["knitout", "cuff", {}, "cuff.k"],
    ["knitout", "cuff", { as: true }, "cuff.k"],
    ["passes", "Moss sleeve", {}, "Moss sleeve instructions.txt"],
    ["project", "", {}, "tessalune_2026-12-17T15-58-46.tessalune"],
    ["knitout", "", {}, "tessalune_swatch_2026-12-17T15-58-46.k"],
    ["passes", "", {}, "tessalune_instructions_2026-12-17T15-58-46.txt"],
  ];
  for (const [kind, name, options, expected] of cases)
    assert.equal(suggestedName(kind, name, { ...options, now: NOW }), expected, `${kind} ${name}`);
});

test("design files: a project file's name gives the design's name back", () => {
  for (const kind of ["project", "knitout", "passes"]) {
    const name = suggestedName(kind, "cuff", { now: NOW });
    if (kind === "project") assert.equal(projectStem(name), "cuff");
    else assert.equal(projectStem(name), name, "only a project's extension is the design's");
  }
  assert.equal(projectStem("Cuff.TESSALUNE"), "Cuff");
  assert.equal(projectStem("cuff.tessalune.bak"), "cuff.tessalune.bak");
});
