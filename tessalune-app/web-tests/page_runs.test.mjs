// The page's runs against a plug-in whose answers come late or not at all: an edit or a second
// start while a settle or simulation is being created leaves the run on screen alone, and every
// state, progress and status line speaks of the design on screen.
import test from "node:test";
import assert from "node:assert/strict";

import {
  FakeBridge,
  FakePreview,
  answerQuestion,
  installFakePage,
  settleTasks,
  texts,
} from "./support/fake_page.mjs";
import {
  paintCell,
  presetChart,
  setCourseColour,
  setPaletteColour,
} from "../staged/tessalune/lib/chart.js";
import { SWATCH_DEFAULTS, yarnWarning } from "../staged/tessalune/lib/swatch.js";
import { IDLE_UNITS_PER_MS } from "../staged/tessalune/lib/machine_pace.js";

installFakePage();
const { Runs } = await import("../staged/tessalune/runs.js");

const LINES = [
  "settle-state",
  "settle-progress",
  "settle-status",
  "settled-terms",
  "sim-state",
  "sim-progress",
  "sim-status",
];
const DEVICE = "Graphics device ready (memory tier default).";

// A page of runs over a fake bridge, its editor showing a `wales` × `courses` stockinette, on a
// machine that works `slowdown` times slower than the reference one at rest.
async function runsPage(wales = 6, courses = 6, slowdown = 1) {
  installFakePage();
  const bridge = new FakeBridge();
  const editor = { takeTyped: () => null };
  const pace = async () => IDLE_UNITS_PER_MS / slowdown;
  const runs = new Runs({ bridge, native: true, editor, pace });
  document.getElementById("param-timestep").value = "0.0004";
  document.getElementById("param-iterations").value = "4";
  runs.preview = new FakePreview();
  runs.startFrames();
  await runs.probe();
  // An edit as the editor makes one: a new design, then the runs told.
  const edit = (w = wales, c = courses) => {
    editor.swatch = { ...SWATCH_DEFAULTS, wales: w, courses: c };
    editor.chart = presetChart("stockinette", w, c);
    runs.designChanged();
  };
  // A swatch edit that keeps the size (the yarn, say).
  const editSwatch = (fields) => {
    editor.swatch = { ...editor.swatch, ...fields };
    runs.designChanged();
  };
  // A chart edit of the design on screen, as a click or an undo makes one.
  const editChart = (change) => {
    editor.chart = change(editor.chart);
    runs.designChanged();
  };
  edit();
  return { bridge, runs, edit, editChart, editSwatch, editor };
}

// Lets the runs go on until none is under way.
async function untilIdle(runs) {
  runs.frame();
  for (let i = 0; i < 200 && (runs.settle || runs.sim?.started === false || runs.busy); ++i)
    await settleTasks();
  while (runs.sim?.started) {
    await settleTasks();
    if (runs.sim?.steps > 100) throw new Error("the simulation did not come to rest");
  }
}

async function settled(page) {
  await page.runs.startSettle();
  await untilIdle(page.runs);
  assert.equal(document.body.dataset.settle, "done");
}

// The lines as they are when nothing has run on the design on screen.
const clean = () => Object.fromEntries(LINES.map((id) => [id, id === "sim-status" ? DEVICE : ""]));

test("runs: an edit while relax_create is on its way drops that settle, which then ends quietly", async () => {
  const page = await runsPage();
  const create = page.bridge.hold("relax_create");
  const starting = page.runs.startSettle();
  await settleTasks();
  assert.equal(document.body.dataset.settle, "starting");
  page.edit(6, 8);
  create.resolve({ id: 7, tier: "default" });
  await starting;
  await settleTasks(2);
  assert.equal(page.runs.settle, null);
  assert.deepEqual(texts(...LINES), clean());
  assert.equal(document.body.dataset.settle, undefined);
  assert.ok(page.bridge.log.includes("relax_destroy#7"), page.bridge.log.join(" "));
  assert.ok(!page.bridge.log.includes("relax_step#7"));
});

test("runs: a second Settle while the first is being created; the first's refusal is dropped", async () => {
  const page = await runsPage();
  const first = page.bridge.hold("relax_create");
  const one = page.runs.startSettle();
  await settleTasks();
  const two = page.runs.startSettle();
  await two;
  const live = page.runs.settle;
  assert.equal(live?.started, true);
  first.reject({
    message: "The graphics device is busy.",
    simLabel: "Graphics device",
    simAction: "reload",
  });
  await one;
  await settleTasks();
  assert.equal(page.runs.settle, live, "the live settle goes on");
  assert.equal(document.body.dataset.settle, "running");
  assert.equal(texts("settle-status")["settle-status"], "");
  await untilIdle(page.runs);
  assert.equal(document.body.dataset.settle, "done");
});

test("runs: an edit while a simulation is being created; a replaced simulation's failure is dropped", async () => {
  const page = await runsPage();
  await settled(page);
  // Edited while create is on its way: nothing more of that simulation but its destroy.
  let create = page.bridge.hold("create");
  let starting = page.runs.startSimulation();
  await settleTasks();
  page.edit(8, 6);
  create.resolve({ id: 40, tier: "default" });
  await starting;
  await settleTasks(2);
  assert.equal(page.runs.sim, null);
  assert.deepEqual(
    page.bridge.log.filter((c) => c.endsWith("#40")),
    ["destroy#40"],
    "no rest_lengths, apply or step after the design changed",
  );
  assert.deepEqual(texts(...LINES), clean());

  // Simulate twice while the first create is on its way, then the first is refused.
  await settled(page);
  create = page.bridge.hold("create");
  starting = page.runs.startSimulation();
  await settleTasks();
  await page.runs.startSimulation();
  const live = page.runs.sim;
  assert.equal(live?.started, true);
  create.reject({
    message: "Out of device memory.",
    simLabel: "Graphics device",
    simAction: "new-device",
  });
  await starting;
  await settleTasks();
  assert.equal(page.runs.sim, live);
  assert.equal(document.body.dataset.sim, "running");
  assert.equal(texts("sim-status")["sim-status"], DEVICE);
});

test("runs: a refused step fails the simulation on screen, with its words", async () => {
  const page = await runsPage();
  await settled(page);
  await page.runs.startSimulation();
  page.bridge.refuse("step", "The simulation lost its graphics device.");
  await untilIdle(page.runs);
  assert.equal(document.body.dataset.sim, "failed");
  assert.equal(
    texts("sim-status")["sim-status"],
    "Fabric: The simulation lost its graphics device. (report)",
  );
});

test("runs: after any end of a run, a changed design clears every line that spoke of the old one", async () => {
  const ends = {
    "a settle at rest": async (page) => settled(page),
    "a settle at its frame limit": async (page) => {
      page.bridge.settleConverges = false;
      await page.runs.startSettle();
      await untilIdle(page.runs);
      assert.equal(document.body.dataset.settle, "limit");
    },
    "a settle still starting": async (page) => {
      page.bridge.hold("relax_create");
      page.runs.startSettle();
      await settleTasks();
      assert.match(texts("settle-progress")["settle-progress"], /^Expected to take about/);
    },
    "a settle under way": async (page) => {
      page.bridge.settleFrames = 1e6;
      await page.runs.startSettle();
      page.runs.frame();
      await settleTasks(3);
      assert.match(texts("settle-progress")["settle-progress"], /^Settling: /);
    },
    "a simulation at rest": async (page) => {
      await settled(page);
      await page.runs.startSimulation();
      await untilIdle(page.runs);
      assert.equal(document.body.dataset.sim, "still");
    },
    "a failed simulation": async (page) => {
      await settled(page);
      await page.runs.startSimulation();
      page.bridge.refuse("step", "The simulation lost its graphics device.");
      await untilIdle(page.runs);
      assert.match(texts("sim-status")["sim-status"], /lost its graphics device/);
    },
    "a failed settle": async (page) => {
      page.bridge.refuse("relax_create", "The fabric is too large for this graphics device.");
      await page.runs.startSettle();
      assert.equal(document.body.dataset.settle, "failed");
    },
    "a size refusal": async (page) => {
      page.edit(200, 200);
      await page.runs.startSettle();
      assert.match(texts("settle-status")["settle-status"], /200 × 200 stitches is too large/);
    },
  };
  for (const [name, end] of Object.entries(ends)) {
    const page = await runsPage();
    await end(page);
    page.edit(200, 95);
    assert.deepEqual(texts(...LINES), clean(), name);
    assert.equal(document.body.dataset.settle, undefined, name);
    assert.equal(document.body.dataset.sim, undefined, name);
    assert.equal(page.runs.preview.shows, false, name);
  }
});

test("runs: a frame is counted in the singular; a settle at its limit says so", async () => {
  const page = await runsPage();
  page.bridge.settleFrames = 1;
  await settled(page);
  assert.equal(texts("settle-progress")["settle-progress"], "Settled after 1 frame.");
  assert.equal(texts("settle-state")["settle-state"], "Settled");
  page.bridge.settleFrames = 3;
  page.bridge.settleConverges = false;
  await page.runs.startSettle();
  await untilIdle(page.runs);
  assert.equal(
    texts("settle-state")["settle-state"],
    "Stopped at its frame limit, not yet at rest",
  );
  assert.match(texts("settle-progress")["settle-progress"], /still moving .* limit of 65 frames/);
  assert.match(texts("settled-terms")["settled-terms"], /not yet at rest/);
  assert.equal(
    document.getElementById("simulate").disabled,
    false,
    "what it reached can be simulated",
  );
});

test("runs: only whole runs time the estimates; an early accept teaches nothing", async () => {
  const page = await runsPage();
  page.bridge.settleFrames = 1e6;
  await page.runs.startSettle();
  page.runs.frame();
  await settleTasks(3);
  page.runs.acceptSettle();
  assert.equal(document.body.dataset.settle, "accepted");
  assert.deepEqual(page.runs.rates.measured, { settle: false, sim: false });
  page.bridge.settleFrames = 3;
  await settled(page);
  assert.deepEqual(page.runs.rates.measured, { settle: true, sim: false });
  await page.runs.startSimulation();
  page.runs.stopSimulation();
  assert.deepEqual(page.runs.rates.measured, { settle: true, sim: false }, "a stopped run");
  await page.runs.startSimulation();
  await untilIdle(page.runs);
  assert.deepEqual(page.runs.rates.measured, { settle: true, sim: true });
});

test("runs: a long run is asked about; an edit while the question is open starts nothing", async () => {
  const page = await runsPage(40, 40);
  const asking = page.runs.startSettle();
  await settleTasks();
  page.edit(40, 41);
  const question = answerQuestion("start");
  assert.match(question.title, /^Settling will take about/);
  await asking;
  assert.equal(page.runs.settle, null);
  assert.ok(!page.bridge.log.includes("relax_create"));
  assert.deepEqual(texts(...LINES), clean());
});

test("runs: a settle created at another memory tier is refused, and still destroyed", async () => {
  const page = await runsPage();
  const create = page.bridge.hold("relax_create");
  const starting = page.runs.startSettle();
  await settleTasks();
  create.resolve({ id: 5, tier: "mid" });
  await starting;
  await settleTasks();
  assert.equal(document.body.dataset.settle, "failed");
  assert.equal(
    texts("settle-status")["settle-status"],
    "App: The fabric's relax started at memory tier mid, although tier default was asked for. (report)",
  );
  assert.ok(page.bridge.log.includes("relax_destroy#5"), page.bridge.log.join(" "));
});

// The lines and flags a person sees of the runs.
const shown = (page) => ({
  lines: texts(...LINES),
  settle: document.body.dataset.settle,
  sim: document.body.dataset.sim,
  simulate: document.getElementById("simulate").disabled ? "disabled" : "enabled",
  preview: page.runs.preview.shows,
});

test("runs: a colour change recolours the settle and the simulation and keeps them, running or ended", async () => {
  const page = await runsPage();
  const preview = page.runs.preview;
  // While the settle runs: it goes on, and its next batch is in the new colours.
  page.bridge.settleFrames = 1e6;
  await page.runs.startSettle();
  page.runs.frame();
  await settleTasks(3);
  page.editChart((chart) => setCourseColour(chart, 2, 1));
  assert.equal(document.body.dataset.settle, "running");
  assert.equal(preview.colours[2], "#e8d9b5");
  page.bridge.settleFrames = 3;
  await untilIdle(page.runs);
  assert.equal(document.body.dataset.settle, "done");
  assert.equal(preview.colours[2], "#e8d9b5");
  // Ended: the settled result stays, with every line, and takes a palette colour changed.
  const settled = shown(page);
  page.editChart((chart) => setPaletteColour(chart, 0, "#112233"));
  assert.deepEqual(shown(page), settled);
  assert.equal(preview.colours[0], "#112233");
  // The simulation under way and ended alike.
  await page.runs.startSimulation();
  page.editChart((chart) => setCourseColour(chart, 0, 2));
  assert.equal(document.body.dataset.sim, "running");
  assert.equal(preview.colours[0], "#5a7fa6");
  await untilIdle(page.runs);
  assert.equal(document.body.dataset.sim, "still");
  const simulated = shown(page);
  page.editChart((chart) => setCourseColour(chart, 5, 3));
  assert.deepEqual(shown(page), simulated);
  assert.equal(preview.colours[5], "#7a9a5b");
  assert.deepEqual(
    page.bridge.log.filter((c) => c === "relax_create" || c === "create"),
    ["relax_create", "create"],
    "no run started again",
  );
});

test("runs: back to a design whose run ended, its result comes back as it was, in the colours on screen", async () => {
  const ends = {
    "a settle at rest": async (page) => settled(page),
    "a settle accepted early": async (page) => {
      page.bridge.settleFrames = 1e6;
      await page.runs.startSettle();
      page.runs.frame();
      await settleTasks(3);
      page.runs.acceptSettle();
    },
    "a simulation at rest": async (page) => {
      await settled(page);
      await page.runs.startSimulation();
      await untilIdle(page.runs);
    },
    "a simulation stopped": async (page) => {
      await settled(page);
      await page.runs.startSimulation();
      page.runs.frame();
      await settleTasks(3);
      page.runs.stopSimulation();
      assert.equal(document.body.dataset.sim, "stopped");
    },
  };
  for (const [name, end] of Object.entries(ends)) {
    const page = await runsPage();
    await end(page);
    const before = shown(page);
    const calls = page.bridge.log.length;
    // A stray click, then its undo: the chart object differs, its stitches are the same.
    page.editChart((chart) => paintCell(chart, 1, 1, 1));
    assert.deepEqual(texts(...LINES), clean(), name);
    page.editChart((chart) => paintCell(chart, 1, 1, 0));
    assert.deepEqual(shown(page), before, name);
    assert.equal(page.bridge.log.length, calls, `${name}: no run started again`);
    // It can be simulated again from there (asked about when no whole run timed this machine).
    const starting = page.runs.startSimulation();
    await settleTasks();
    if (document.dialogs.length) answerQuestion("start");
    await starting;
    await untilIdle(page.runs);
    assert.equal(document.body.dataset.sim, "still", name);
  }
  // Back in other colours: those on screen.
  const page = await runsPage();
  await settled(page);
  page.editChart((chart) => paintCell(chart, 0, 0, 1));
  page.editChart((chart) => setCourseColour(paintCell(chart, 0, 0, 0), 4, 3));
  assert.equal(document.body.dataset.settle, "done");
  assert.equal(page.runs.preview.colours[4], "#7a9a5b");
});

test("runs: what ends in failure or is dropped unfinished is not brought back", async () => {
  const cases = {
    "a failed settle": async (page) => {
      page.bridge.refuse("relax_step", "The fabric's relax lost its graphics device.");
      await page.runs.startSettle();
      await untilIdle(page.runs);
      assert.equal(document.body.dataset.settle, "failed");
      return { settle: undefined, sim: undefined };
    },
    "a settle dropped under way": async (page) => {
      page.bridge.settleFrames = 1e6;
      await page.runs.startSettle();
      page.runs.frame();
      await settleTasks(3);
      return { settle: undefined, sim: undefined };
    },
    "a failed simulation": async (page) => {
      await settled(page);
      await page.runs.startSimulation();
      page.bridge.refuse("step", "The simulation lost its graphics device.");
      await untilIdle(page.runs);
      return { settle: "done", sim: undefined };
    },
    "a simulation dropped under way": async (page) => {
      await settled(page);
      await page.runs.startSimulation();
      page.runs.frame();
      await settleTasks(2);
      assert.equal(document.body.dataset.sim, "running");
      return { settle: "done", sim: undefined };
    },
  };
  for (const [name, end] of Object.entries(cases)) {
    const page = await runsPage();
    const back = await end(page);
    page.edit(7, 6);
    page.edit(6, 6);
    assert.deepEqual(
      { settle: document.body.dataset.settle, sim: document.body.dataset.sim },
      back,
      name,
    );
    assert.equal(texts("sim-progress")["sim-progress"], "", name);
  }
});

test("runs: settled figures of a yarn too thick for its stitches say they are not to be trusted", async () => {
  const cases = [
    // [yarn radius in mm, whether the loops would jam]
    [SWATCH_DEFAULTS.yarnRadius, false],
    [0.6, true],
  ];
  for (const [yarnRadius, jams] of cases) {
    const page = await runsPage();
    page.editSwatch({ yarnRadius, radiusSet: true });
    assert.equal(yarnWarning({ ...SWATCH_DEFAULTS, yarnRadius }) !== "", jams, "the case's yarn");
    await settled(page);
    const terms = texts("settled-terms")["settled-terms"];
    assert.match(terms, /^Settled off the needles: /);
    assert.equal(
      terms.endsWith(
        "These figures are not to be trusted: the yarn is too thick for these stitches, so its loops would jam.",
      ),
      jams,
      terms,
    );
  }
});

test("runs: a settle under way tells its time left; accepted, it says only where it ended", async () => {
  const page = await runsPage(6, 20); // expected to take more frames than the first batches
  page.bridge.settleFrames = 1e6;
  await page.runs.startSettle();
  page.runs.frame();
  await settleTasks(4);
  const progress = () => texts("settle-progress")["settle-progress"];
  assert.match(
    progress(),
    /^Settling: \d+% of the way to rest \(\d+ frames?\), (about (\d+ min ?)?(\d+ s)? left|almost done)\.$/,
  );
  page.runs.acceptSettle();
  assert.match(progress(), /^Settling: \d+% of the way to rest \(\d+ frames?\)\.$/);
});

test("runs: a value typed for a run and refused starts nothing, and the run's line says why", async () => {
  const page = await runsPage();
  const refusal = "Rows (courses) is 1; it must be a whole number from 2 to 200.";
  page.editor.takeTyped = () => refusal;
  await page.runs.startSettle();
  assert.equal(page.runs.settle, null);
  assert.ok(!page.bridge.log.includes("relax_create"), page.bridge.log.join(" "));
  assert.equal(texts("settle-status")["settle-status"], `The settle did not start: ${refusal}`);
  // Taken once mended: the run starts, and the refusal no longer stands.
  page.editor.takeTyped = () => null;
  await settled(page);
  assert.equal(texts("settle-status")["settle-status"], "");

  page.editor.takeTyped = () => refusal;
  await page.runs.startSimulation();
  assert.equal(page.runs.sim, null);
  assert.ok(!page.bridge.log.includes("create"), page.bridge.log.join(" "));
  assert.equal(texts("sim-status")["sim-status"], `The simulation did not start: ${refusal}`);
  assert.equal(document.body.dataset.settle, "done", "the settle stands");
});
