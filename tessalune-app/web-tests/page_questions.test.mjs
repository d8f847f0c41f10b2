// One question at a time: designs that replace the one on screen (files handed to the program, a
// new swatch, a library swatch) wait for each other, so that every question about unsaved changes,
// and every line after it, speaks of the design on screen when it shows.
import test from "node:test";
import assert from "node:assert/strict";

import { answerQuestion, deferred, installFakePage, settleTasks } from "./support/fake_page.mjs";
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
  projectText(name = this.doc.name) {
    return JSON.stringify({ name });
  }
  named(name, unsaved) {
    this.doc = { name, unsaved };
    this.file.name = name;
  }
  keep() {}
}

// The page server's save endpoint as fetch reaches it: each request is kept with its headers and
// answered when the test says (`answer(i, headers)`), as the save dialog would.
function fakeSaves() {
  const saves = [];
  globalThis.fetch = (url, { headers }) => {
    const answer = deferred();
    saves.push({ url, headers, answer });
    return answer.promise;
  };
  const answer = (i, headers) =>
    saves[i].answer.resolve({
      status: 200,
      ok: true,
      headers: { get: (name) => headers[name] ?? null },
      text: async () => "",
    });
  return { saves, answer };
}

const SAVED_AS_MINE = {
  "X-Save-Outcome": "saved",
  "X-Saved-Name": "mine.tessalune",
  "X-Saved-Path": "/home/k/mine.tessalune",
  "X-Saved-Folder": "~",
};
const choiceLabels = () =>
  document.dialogs.at(-1).children[2].children.map((button) => button.textContent);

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

test("questions: none shows while a save dialog is up; then it speaks of the design as it is", async () => {
  const cases = [
    // Cancelled: the design still has its changes, and is asked about once the dialog is gone.
    { name: "cancelled", answer: { "X-Save-Outcome": "cancelled" }, asked: "garter" },
    // Saved as "mine": nothing is left unsaved, so nothing is asked.
    { name: "saved", answer: SAVED_AS_MINE, asked: null },
  ];
  for (const c of cases) {
    const { panel, editor, handOver } = await filesPage();
    const { saves, answer } = fakeSaves();
    const saved = panel.save("project");
    await settleTasks(3);
    handOver(CUFF);
    await settleTasks(3);
    assert.equal(questions(), 0, `${c.name}: a question showed over the save dialog`);
    answer(0, c.answer);
    await saved;
    await settleTasks(3);
    if (c.asked) {
      assert.match(answerQuestion("discard").text, new RegExp(`^“${c.asked}” has changes`));
      await settleTasks(3);
    }
    assert.equal(questions(), 0, c.name);
    assert.deepEqual(editor.opened, ["cuff"], c.name);
    assert.equal(saves.length, 1, `${c.name}: another save dialog`);
  }
});

test("questions: Save on a design with a file of its own writes it there, with no dialog", async () => {
  const { editor, handOver } = await filesPage();
  editor.file.path = "/home/k/designs/garter.tessalune";
  const { saves, answer } = fakeSaves();
  handOver(CUFF);
  await settleTasks(3);
  assert.deepEqual(choiceLabels(), ["Save", "Don’t save", "Cancel"]);
  answerQuestion("save");
  await settleTasks(3);
  assert.equal(saves.length, 1);
  assert.equal(saves[0].headers["X-Save-Direct"], "1");
  assert.equal(
    decodeURIComponent(saves[0].headers["X-Design-File"]),
    "/home/k/designs/garter.tessalune",
  );
  answer(0, {
    "X-Save-Outcome": "saved",
    "X-Saved-Name": "garter.tessalune",
    "X-Saved-Path": "/home/k/designs/garter.tessalune",
    "X-Saved-Folder": "~/designs",
  });
  await settleTasks(3);
  assert.deepEqual(editor.opened, ["cuff"]);
  assert.equal(questions(), 0);
});

test("questions: Save on a design without a file says a dialog follows", async () => {
  const { handOver } = await filesPage();
  handOver(CUFF);
  await settleTasks(3);
  assert.deepEqual(choiceLabels(), ["Save…", "Don’t save", "Cancel"]);
  answerQuestion("cancel");
});
