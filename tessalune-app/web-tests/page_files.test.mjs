// Only the files named in the build's list are compiled into the program: every module the page
// loads, from its entry on, must be among them, or the installed program starts without it.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

const staged = new URL("../staged/", import.meta.url);
const cmake = readFileSync(new URL("../cmake/page.cmake", import.meta.url), "utf8");
const listed = new Set(cmake.match(/set\(TESSALUNE_STAGED_FILES([^)]*)\)/)?.[1].split(/\s+/).filter(Boolean) ?? []);

// The page's own modules that `path` (relative to staged/) imports, statically or on demand.
function importsOf(path) {
  const source = readFileSync(new URL(path, staged), "utf8");
  const specifiers = [...source.matchAll(/(?:from\s+|import\s*\(\s*)"(\.{1,2}\/[^"]+)"/g)].map((m) => m[1]);
  return specifiers.map((s) => new URL(s, new URL(path, staged)).href.slice(staged.href.length));
}

test("page files: every module the page loads from its entry is compiled in", () => {
  assert.ok(listed.has("tessalune/index.js"), "the list of compiled files was not found in page.cmake");
  const seen = new Set(), waiting = ["tessalune/index.js"];
  while (waiting.length) {
    const path = waiting.pop();
    if (seen.has(path)) continue;
    seen.add(path);
    waiting.push(...importsOf(path));
  }
  assert.ok(seen.has("tessalune/app.js") && seen.has("tessalune/lib/swatch.js"), "the import walk no longer matches the modules");
  assert.deepEqual([...seen].filter((path) => !listed.has(path)).sort(), []);
});
