// One question at a time: designs that replace the one on screen (files handed to the program, a
// new swatch, a library swatch) wait for each other, so that every question about unsaved changes,
// and every line after it, speaks of the design on screen when it shows.
import test from "node:test";
import assert from "node:assert/strict";

import { answerQuestion, installFakePage, settleTasks } from "./support/fake_page.mjs";
import { presetChart } from "../staged/tessalune/lib/chart.js";
import { projectText } from "../staged/tessalune/lib/files.js";
import { SWATCH_DEFAULTS } from "../staged/tessalune/lib/swatch.js";

installFakePage();
const { FilesPanel } = await import("../staged/tessalune/files_panel.js");

// A passing notice's timer must not keep node running once the tests are done.
const realSetTimeout = globalThis.setTimeout;
globalThis.setTimeout = (run, ms, ...args) => {
  const timer = realSetTimeout(run, ms, ...args);
  if (ms > 0) timer.unref?.();
  return timer;
};

const CUFF = {
  path: "files/cuff.tessalune",
  ext: "tessalune",
  contents: projectText(
    { ...SWATCH_DEFAULTS, wales: 24, courses: 24 },
    presetChart("rib-2x2", 24, 24),
    "cuff",
  ),
};

// The editor as the files panel sees it: a document with a name and an unsaved mark, and the
// designs opened into it.
class FakeEditor {
  constructor(name, unsaved) {
    this.doc = { name, unsaved };
    this.file = { name, path: "" };
    this.opened = [];
  }
  async open(design, name, { path = "", inFile = true } = {}) {
    this.opened.push(name);
    this.doc = { name, unsaved: !inFile };
    this.file = { name, path };
  }
  takeTyped() {
    return null;
  }
}

// A files panel over an editor showing `name`, listening for files handed to the program; its
// `handOver(file)` delivers one as the program does.
async function filesPage(name = "garter", unsaved = true) {
  installFakePage();
  const listeners = {};
  const bridge = {
    listen: (event, listener) => (listeners[event] = listener),
    invoke: async () => [],
  };
  const editor = new FakeEditor(name, unsaved);
  const panel = new FilesPanel({ bridge, editor, runs: null });
  await panel.takePendingFiles();
  const handOver = (file) => listeners["file-opened"]({ payload: [file] });
  return { panel, editor, handOver };
}

const questions = () => document.dialogs.length;
const noticeLine = () => document.getElementById("notice").textContent;

test("questions: a file handed over twice asks once, and the second opens the design it left", async () => {
  const { editor, handOver } = await filesPage();
  handOver(CUFF);
  handOver(CUFF);
  await settleTasks(3);
  assert.equal(questions(), 1, "the questions stack");
  const first = answerQuestion("discard");
  assert.match(first.text, /^“garter” has changes .* before opening cuff\.tessalune\?$/);
  await settleTasks(3);
  // cuff is on screen and unchanged: the second opening needs no question.
  assert.equal(questions(), 0);
  assert.deepEqual(editor.opened, ["cuff", "cuff"]);
  assert.equal(editor.file.path, "files/cuff.tessalune");
  assert.equal(noticeLine(), "Opened files/cuff.tessalune.");
});

test("questions: a question asked after another speaks of the design on screen then", async () => {
  const { panel, editor, handOver } = await filesPage();
  // A library swatch, which no file holds: once opened it shows as unsaved.
  const kept = panel.replacing("opening “kept”", () => editor.open({}, "kept", { inFile: false }));
  await settleTasks(3);
  handOver(CUFF);
  await settleTasks(3);
  assert.equal(questions(), 1);
  assert.match(answerQuestion("discard").text, /^“garter” has changes .* before opening “kept”\?$/);
  assert.equal(await kept, true);
  await settleTasks(3);
  assert.equal(questions(), 1);
  const second = answerQuestion("cancel");
  assert.match(second.text, /^“kept” has changes .* before opening cuff\.tessalune\?$/);
  await settleTasks(3);
  assert.equal(noticeLine(), "files/cuff.tessalune was not opened; the design is as it was.");
  assert.deepEqual(editor.opened, ["kept"]);
  assert.equal(questions(), 0);
});

test("questions: a design without changes gives way at once, in order", async () => {
  const { panel, editor, handOver } = await filesPage("garter", false);
  handOver(CUFF);
  const swatch = panel.replacing("starting a new swatch", () => editor.open({}, ""));
  handOver({ ...CUFF, path: "other/moss.tessalune" });
  assert.equal(await swatch, true);
  await settleTasks(3);
  assert.equal(questions(), 0);
  assert.deepEqual(editor.opened, ["cuff", "", "moss"]);
});
