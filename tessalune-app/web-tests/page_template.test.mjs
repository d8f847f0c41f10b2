// The page's static HTML lives in index.html's template, apart from the modules that look its
// elements up by id: every id a module names must be in the template, once.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";

const staged = new URL("../staged/", import.meta.url);
const html = readFileSync(new URL("index.html", staged), "utf8");
const template = html.match(/<template id="page">([\s\S]*?)<\/template>/)?.[1] ?? "";

test("page template: every element a module looks up by a fixed id is in it, once", () => {
  assert.notEqual(template, "", "index.html has no page template");
  const ids = [...template.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual(
    ids.filter((id, k) => ids.indexOf(id) !== k),
    [],
    "ids given twice",
  );
  const folder = new URL("tessalune/", staged);
  const named = new Set();
  for (const file of readdirSync(folder).filter((f) => f.endsWith(".js") && f !== "index.js")) {
    const source = readFileSync(new URL(file, folder), "utf8");
    for (const [, id] of source.matchAll(/\$\("([^"]+)"\)/g)) named.add(id);
  }
  named.delete("page"); // the template itself
  assert.ok(
    named.has("settle") && named.has("library-save"),
    "the lookup pattern no longer matches the modules",
  );
  assert.deepEqual([...named].filter((id) => !ids.includes(id)).sort(), []);
});
