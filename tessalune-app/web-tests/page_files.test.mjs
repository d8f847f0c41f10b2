// What the page serves is what it runs: every module reached from the start page (its module
// scripts, then static and dynamic imports) exists, and every module in staged/ is reached.
// Helpers that only tests and tools use belong beside them. Only the files named in the build's
// list are compiled into the program, so every module the page loads must be among them.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const STAGED = fileURLToPath(new URL("../staged/", import.meta.url));
// Placed into the staged copy at build time from the pinned three.js package.
const VENDOR = "vendor/";

const STATIC = /^[ \t]*(?:import|export)\b[^;"'`]*?\bfrom\s*["']([^"']+)["']/gm;
const BARE = /^[ \t]*import\s*["']([^"']+)["']/gm;
const DYNAMIC = /\bimport\(\s*([^)]*?)\s*\)/g;

/** The modules a module's text names, in order; a dynamic import of a computed name can't be followed. */
function importedNames(source, where) {
  const names = [...source.matchAll(STATIC), ...source.matchAll(BARE)].map((m) => m[1]);
  for (const [, argument] of source.matchAll(DYNAMIC)) {
    const literal = /^["']([^"'`$]+)["']$/.exec(argument);
    if (!literal)
      throw new Error(
        `${where}: import(${argument}) names its module at run time, so what the page loads can't be listed`,
      );
    names.push(literal[1]);
  }
  return names;
}

/** The start page's module scripts and its import map, as paths relative to staged/. */
function startPage() {
  const html = readFileSync(path.join(STAGED, "index.html"), "utf8");
  const scripts = [...html.matchAll(/<script\b[^>]*\btype="module"[^>]*\bsrc="([^"]+)"/g)].map(
    (m) => path.normalize(m[1]),
  );
  const map = /<script\s+type="importmap">([\s\S]*?)<\/script>/.exec(html);
  return { scripts, imports: map ? JSON.parse(map[1]).imports : {} };
}

// A specifier as a path relative to staged/: relative to the importing module, or through the
// import map (an exact key, or the longest key ending in "/" that prefixes it).
function resolve(specifier, from, imports) {
  if (specifier.startsWith("./") || specifier.startsWith("../"))
    return path.relative(STAGED, path.resolve(path.dirname(path.join(STAGED, from)), specifier));
  if (Object.hasOwn(imports, specifier)) return path.normalize(imports[specifier]);
  const prefix = Object.keys(imports)
    .filter((k) => k.endsWith("/") && specifier.startsWith(k))
    .sort((a, b) => b.length - a.length)[0];
  if (prefix === undefined)
    throw new Error(`${from}: ${specifier} is neither a relative path nor in the import map`);
  return path.normalize(imports[prefix] + specifier.slice(prefix.length));
}

/** Every module the page loads (paths relative to staged/), vendored ones included. */
function pageModules() {
  const { scripts, imports } = startPage();
  const seen = new Set(),
    queue = [...scripts];
  while (queue.length) {
    const file = queue.shift();
    if (seen.has(file)) continue;
    seen.add(file);
    if (file.startsWith(VENDOR)) continue;
    for (const name of importedNames(readFileSync(path.join(STAGED, file), "utf8"), file))
      queue.push(resolve(name, file, imports));
  }
  return seen;
}

const stagedModules = (dir = "") =>
  readdirSync(path.join(STAGED, dir), { withFileTypes: true }).flatMap((entry) => {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) return stagedModules(file);
    return /\.m?js$/.test(entry.name) ? [file] : [];
  });

test("page files: every module in staged/ is loaded by the page, and every module it loads is there", () => {
  const loaded = pageModules();
  const own = [...loaded].filter((file) => !file.startsWith(VENDOR)).sort();
  assert.ok(
    own.includes("tessalune/app.js") && own.includes("tessalune/local_data.js"),
    "dynamic imports are followed",
  );
  assert.deepEqual(own, stagedModules().sort());
  assert.deepEqual([...loaded].filter((file) => file.startsWith(VENDOR)).sort(), [
    "vendor/three/addons/controls/OrbitControls.js",
    "vendor/three/three.module.min.js",
  ]);
});

test("page files: imports are found in every form the page writes them", () => {
  const source = [
    "import { a,",
    '  b } from "./one.js";',
    'import * as THREE from "three";',
    'export { c } from "./two.js";',
    'import "./three.js";',
    'const { d } = await import("./four.js");',
    '// import { e } from "./not-code.js";',
  ].join("\n");
  assert.deepEqual(importedNames(source, "x.js").sort(), [
    "./four.js",
    "./one.js",
    "./three.js",
    "./two.js",
    "three",
  ]);
  assert.throws(
    () => importedNames("await import(`./${name}.js`);", "x.js"),
    /x\.js: import\(`\.\/\$\{name\}\.js`\) names its module at run time/,
  );
});

test("page files: every module the page loads is compiled into the program", () => {
  const cmake = readFileSync(new URL("../cmake/page.cmake", import.meta.url), "utf8");
  const list = cmake
    .match(/set\(TESSALUNE_STAGED_FILES([^)]*)\)/)?.[1]
    .split(/\s+/)
    .filter(Boolean);
  assert.ok(
    list?.includes("tessalune/index.js"),
    "the list of compiled files was not found in page.cmake",
  );
  const listed = new Set(list);
  const own = [...pageModules()].filter((file) => !file.startsWith(VENDOR));
  assert.deepEqual(own.filter((file) => !listed.has(file)).sort(), []);
});
