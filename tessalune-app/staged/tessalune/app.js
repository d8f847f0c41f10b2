// The swatch page: the editor, settle and simulation runs driven once per displayed frame, the
// preview, storage, saves and opened files.

import { collisionRadiusScale, buildInit, initialOps, SIM_DEFAULTS } from "./lib/init.js";
import { checkedSwatch, designerTerms, SWATCH_DEFAULTS, SWATCH_LIMITS } from "./lib/swatch.js";
import { courseColour, fillCourse, fillWale, paintCell, presetChart, PRESETS, resizeChart, setCourseColour,
         setPaletteColour, stitchAt, KNIT, PURL } from "./lib/chart.js";
import { settledMap, stitchNet } from "./lib/stitch_net.js";
import { chartYarns } from "./lib/yarns.js";
import { knitoutText, readKnitout } from "./lib/knitout.js";
import { writtenInstructions } from "./lib/instructions.js";
import { writeRelaxNet } from "./lib/net.js";
import { ChartView } from "./chart_view.js";
import { History } from "./lib/history.js";
import { MAX_TIMESTEP, SIM_SETTINGS, UNSTABLE_TEXT, firstNonFinite, settleProgress, stateText, timeLeftText } from "./lib/run_rules.js";
import { shownError, refusalText } from "./lib/errors.js";
import { SettingsWriter } from "./lib/settings.js";
import { StillnessTest } from "./lib/stillness.js";
import { generatedName, projectName, projectText, readProject } from "./lib/files.js";
import { utf8 } from "./lib/base64.js";
import { NativeSettle, NativeSimulation, probeTier } from "./native.js";
import { LocalData, openExternal, saveFile, writeSettings } from "./local_data.js";
import { Preview } from "./preview.js";

export const AUTOSAVE_STORE = "SERIALIZED_BLOB";
export const AUTOSAVE_KEY = "tessalune-document-autosave";
const LIBRARY_PREFIX = "swatch-library:";
const HELP_URL = "https://tessalune.app/help/swatch";

const $ = (id) => document.getElementById(id);

export class SwatchPage {
  constructor({ bridge, hostKind, settings }) {
    this.bridge = bridge;
    this.desktop = hostKind.startsWith("desktop");
    this.native = hostKind === "desktop-macos";
    this.settings = settings;
    this.local = this.desktop ? new LocalData(bridge) : null;
    this.settingsWriter = this.desktop
      ? new SettingsWriter((changes) => writeSettings(bridge, changes), (note) => this.#settingsNote(note))
      : null;
    this.tier = null;
    this.settle = null;
    this.settled = null;  // {nodes, swatch}
    this.sim = null;
    this.busy = false;
    // What the runs and the preview cost, for the benchmarks: the simulation's own time, the
    // steps' round trips as the page saw them, the tube updates and the draws.
    this.stats = { settleBatches: 0, simFrames: 0, simChunkMs: 0, roundTripMs: 0, updateMs: 0, renderMs: 0,
                   lastFrame: null, framesDrawn: 0 };
    this.swatch = { ...SWATCH_DEFAULTS };
    this.chart = presetChart("stockinette", this.swatch.wales, this.swatch.courses);
    this.doc = { name: "", unsaved: false };  // the document: its name and whether it changed since saved
    this.stitch = PURL;      // what a click on the chart paints
    this.colour = 0;         // the palette entry a click on the colour strip gives a course
  }

  /** Builds the page, then the start-up calls: clear PIXEL_STORAGE, look up autosave_current, probe_tier. */
  async start() {
    document.body.innerHTML = PAGE_HTML;
    this.#buildForm();
    this.chartView = new ChartView($("chart"), (kind, i, j, stroke) => this.#chartClicked(kind, i, j, stroke));
    this.history = new History({ swatch: this.swatch, chart: this.chart });
    this.#showChart();
    this.preview = new Preview($("preview"));
    this.#wire();
    this.#applyTheme(this.settings.theme ?? "dark");
    // Per frame: the next step or settle batch is asked for first, then what changed before
    // this frame is drawn in a task of its own, once the request has left, so that the native
    // side works while the page draws. Nothing changed, nothing drawn. A frame starts at every
    // display refresh and as soon as an answer has arrived, so that a step never waits for the
    // next refresh (on a software renderer that wait cost a third of the steps).
    const draw = () => {
      if (!this.preview.due) return;  // already drawn by a frame scheduled beside this one
      const start = performance.now();
      this.preview.render();
      this.stats.renderMs += performance.now() - start;
      this.stats.framesDrawn = this.preview.framesDrawn;
    };
    this.frame = () => {
      const due = this.preview.due;
      this.#tick();
      if (due) setTimeout(draw, 0);
    };
    const loop = () => {
      this.frame();
      requestAnimationFrame(loop);
    };
    requestAnimationFrame(loop);
    if (this.desktop) await this.#startLocalData();
    if (this.native) await this.#probe();
    else this.#setSimUnavailable("The native simulation runs only in the desktop application.");
    if (this.desktop) await this.#takePendingFiles();
    document.body.dataset.ready = "yes";
  }

  async #startLocalData() {
    try {
      await this.local.clear("PIXEL_STORAGE");
      await this.local.getJson(AUTOSAVE_STORE, "autosave_current").catch(() => null);
      const saved = await this.local.getJson(AUTOSAVE_STORE, AUTOSAVE_KEY);
      if (saved) {
        const project = readProject(saved);
        this.#setDesign(project);
        this.#named(project.name, saved.unsaved === true);
      }
      await this.refreshLibrary();
    } catch (error) {
      this.#notice(`Local data: ${refusalText(error)}`);
    }
  }

  async #probe() {
    try {
      this.tier = await probeTier(this.bridge);
      $("settle").disabled = false;
      $("sim-status").textContent = `Graphics device ready (memory tier ${this.tier}).`;
    } catch (error) {
      this.#setSimUnavailable(shownError(error).message);
    }
  }

  #setSimUnavailable(reason) {
    $("settle").disabled = true;
    $("simulate").disabled = true;
    $("sim-status").textContent = `Simulation unavailable: ${reason}`;
  }

  async #takePendingFiles() {
    this.bridge.listen("file-opened", (event) => this.#openFiles(event.payload));
    try {
      this.#openFiles(await this.bridge.invoke("get_pending_files", {}));
    } catch (error) {
      this.#notice(`Opened files: ${refusalText(error)}`);
    }
  }

  #openFiles(files) {
    for (const file of Array.isArray(files) ? files : []) {
      if (file?.ext !== "tessalune") continue;
      try {
        if (typeof file.error === "string") throw new Error(`${file.error[0].toUpperCase()}${file.error.slice(1)}.`);
        if (typeof file.contents !== "string") throw new Error("The file is not text.");
        this.#setDesign(readProject(file.contents));
        this.#named(String(file.path ?? "").split("/").pop().replace(/\.tessalune$/, ""), false);
        this.#keep();
        this.#notice(`Opened ${file.path ?? "a project"}.`);
      } catch (error) {
        this.#notice(`${file.path ?? "The file"} could not be opened: ${refusalText(error)}`);
      }
    }
  }

  // ----- swatch editor -----

  // One row of the form's grid per field: the label (units in it, the meaning as its title) and
  // the input.
  #buildForm() {
    const form = $("swatch-form");
    for (const [key, low, high, whole, text, help] of SWATCH_LIMITS) {
      const label = Object.assign(document.createElement("label"), { htmlFor: `swatch-${key}`, textContent: text, title: help });
      const input = document.createElement("input");
      Object.assign(input, { type: "number", id: `swatch-${key}`, min: low, max: high, step: whole ? 1 : "any", title: help });
      form.append(label, input);
    }
    this.#showSwatch();
  }

  #showSwatch() {
    for (const [key] of SWATCH_LIMITS) $(`swatch-${key}`).value = String(this.swatch[key]);
    this.#showTerms();
  }

  #showTerms() {
    const t = designerTerms(this.swatch);
    $("swatch-terms").textContent = `Gauge ${t.stitchesPer10cm} stitches and ${t.rowsPer10cm} rows per 10 cm; ` +
      `the swatch measures ${t.widthCm} × ${t.heightCm} cm on the needles.`;
  }

  #readSwatch() {
    const raw = {};
    for (const [key] of SWATCH_LIMITS) raw[key] = $(`swatch-${key}`).value;
    return checkedSwatch(raw);
  }

  #setDesign({ swatch, chart }, { keepHistory = false } = {}) {
    this.swatch = checkedSwatch(swatch);
    this.chart = chart;
    if (!keepHistory) this.history?.reset({ swatch: this.swatch, chart });
    this.#showUndo();
    this.#showSwatch();
    this.#showChart();
    this.#dropRuns();
  }

  async #swatchEdited() {
    try {
      this.swatch = this.#readSwatch();
      this.chart = resizeChart(this.chart, this.swatch.wales, this.swatch.courses);
      this.lastStroke = null;
      this.#recordEdit();
      this.#showTerms();
      this.#showChart();
      this.#dropRuns();
      await this.#autosave();
      $("swatch-status").textContent = "";
    } catch (error) {
      $("swatch-status").textContent = refusalText(error);
    }
  }

  async #autosave() {
    if (!this.desktop) return;
    const doc = { ...JSON.parse(projectText(this.swatch, this.chart, this.doc.name)), unsaved: this.doc.unsaved };
    await this.local.putJson(AUTOSAVE_STORE, AUTOSAVE_KEY, doc);
  }

  // The autosave started without waiting for it; a failure becomes a notice.
  #keep() {
    this.#autosave().catch((error) => this.#notice(`Autosave: ${refusalText(error)}`));
  }

  // An edit of the design as it now stands: a step of the history, a changed document.
  #recordEdit(merge = false) {
    this.history.record({ swatch: this.swatch, chart: this.chart }, { merge });
    this.#showUndo();
    if (!this.doc.unsaved) this.#named(this.doc.name, true);
  }

  // ----- undo and redo -----

  /** Steps the design back (`undo`) or forward (`redo`) one edit. */
  stepHistory(which) {
    const state = this.history[which]();
    if (!state) return;
    this.lastStroke = null;
    this.#setDesign(state, { keepHistory: true });
    this.#named(this.doc.name, true);
    this.#keep();
  }

  #showUndo() {
    if (!this.history) return;
    $("undo").disabled = !this.history.canUndo;
    $("redo").disabled = !this.history.canRedo;
  }

  // Ctrl+Z and Ctrl+Shift+Z (or Ctrl+Y) step the design, but not while a text field is being
  // typed in, where they belong to the field.
  #key(event) {
    if (!event.ctrlKey || event.altKey) return;
    const file = { o: () => $("open-file").click(), n: () => this.newDesign(),
                   s: () => this.save("project", { as: event.shiftKey }) }[event.key.toLowerCase()];
    if (file) {
      event.preventDefault();
      file();
      return;
    }
    const typing = event.target instanceof HTMLInputElement && ["text", "number"].includes(event.target.type);
    const key = event.key.toLowerCase();
    if (typing || (key !== "z" && key !== "y")) return;
    event.preventDefault();
    this.stepHistory(key === "y" || event.shiftKey ? "redo" : "undo");
  }

  // ----- chart editor -----

  #showChart() {
    this.chartView?.show(this.chart, $("chart-box").clientWidth || 276);
    this.#showPalette();
  }

  #showPalette() {
    const box = $("palette");
    box.replaceChildren(...this.chart.palette.map((hex, k) => {
      const input = Object.assign(document.createElement("input"), { type: "color", value: hex, title: `Yarn colour ${k + 1}` });
      input.className = k === this.colour ? "chosen" : "";
      input.onclick = () => { this.colour = k; this.#showPalette(); };
      input.onchange = () => this.#chartEdited(setPaletteColour(this.chart, k, input.value));
      return input;
    }));
  }

  #chartClicked(kind, i, j, stroke) {
    const edits = {
      cell: () => (stitchAt(this.chart, i, j) === this.stitch ? null : paintCell(this.chart, i, j, this.stitch)),
      course: () => fillCourse(this.chart, j, this.stitch),
      wale: () => fillWale(this.chart, i, this.stitch),
      colour: () => setCourseColour(this.chart, j, this.colour),
    };
    const chart = edits[kind]();
    if (!chart) return;
    this.#chartEdited(chart, stroke === this.lastStroke);
    this.lastStroke = stroke;
  }

  #chartEdited(chart, sameStroke = false) {
    this.chart = chart;
    this.#recordEdit(sameStroke);
    this.#showChart();
    this.#dropRuns();
    // A drag paints many cells: they are kept once it pauses.
    clearTimeout(this.autosaveTimer);
    this.autosaveTimer = setTimeout(() => this.#keep(), 250);
  }

  #yarns(chart, swatch, nodes) {
    const mm = 0.001;
    return chartYarns(chart, settledMap(chart, nodes), {
      yarnRadius: swatch.yarnRadius * mm, pitch: swatch.needlePitch * mm, courseHeight: swatch.courseHeight * mm,
    });
  }

  #courseColours(chart, yarns) {
    return Array.from(yarns.yarnCourses, (j) => courseColour(chart, j));
  }

  // ----- settle and simulation -----

  async startSettle() {
    this.#dropRuns();
    this.preview.hideLoops();
    const swatch = this.swatch, chart = this.chart;
    const net = stitchNet(chart, swatch);
    const settle = new NativeSettle(this.bridge, this.tier);
    this.settle = { run: settle, swatch, chart, maxFrames: net.maxFrames, tolerance: net.constants.tolerance,
                    firstMovement: null, started: false };
    this.#runState("settle", "starting");
    try {
      await settle.start(writeRelaxNet(net));
      this.settle.started = true;
      this.#runState("settle", "running");
    } catch (error) {
      this.#failed("settle", error);
    }
  }

  acceptSettle() {
    if (!this.settle?.nodes) return;
    this.#finishSettle("accepted");
  }

  #finishSettle(state) {
    const { run, nodes, swatch, chart } = this.settle;
    this.settled = { nodes, swatch, chart };
    this.settle = null;
    run.destroy();
    $("simulate").disabled = false;
    this.#runState("settle", state);
  }

  async startSimulation() {
    if (!this.settled) return;
    this.stopSimulation();
    const { swatch, nodes, chart } = this.settled;
    const yarns = this.#yarns(chart, swatch, nodes);
    const sim = new NativeSimulation(this.bridge, this.tier, (error) => this.#failed("sim", error));
    const scale = 1 / (swatch.needlePitch * 0.001);
    this.sim = { run: sim, swatch, steps: 0, radiusScale: null, started: false, startedAt: performance.now(),
                 still: new StillnessTest(1e-3 * swatch.yarnRadius * 0.001) };
    this.preview.hideLoops();
    this.preview.startYarns(Array.from(yarns.curveLengths), swatch.yarnRadius * 0.001 * scale, this.#courseColours(chart, yarns));
    this.#runState("sim", "starting");
    try {
      const { init, effective } = buildInit(yarns, swatch);
      await sim.start(init);
      for (const { op, value } of initialOps(effective, yarns, swatch)) sim.queue(op, value);
      // Settings changed before the start follow the first ops, as later changes would.
      for (const [id, op] of SIM_SETTINGS) {
        const value = this.#simSetting(id);
        if (value !== null && value !== SIM_DEFAULT_VALUES[op]) sim.queue(op, value);
      }
      if (this.sim?.run === sim) {
        this.sim.started = true;
        this.#runState("sim", "running");
      }
    } catch (error) {
      this.#failed("sim", error);
    }
  }

  stopSimulation(state = "stopped") {
    if (!this.sim) return;
    this.sim.run.destroy();
    // A stopped run has no time left: its progress keeps only where it ended.
    if (this.sim.last) this.#showSimProgress(this.sim.last, "");
    this.sim = null;
    this.#runState("sim", state);
  }

  #showSimProgress(frame, left) {
    $("sim-progress").textContent =
      `Step ${frame.stepsCompleted} of ${frame.totalSteps}${left ? `, ${left}` : ""}; yarns touching at ${frame.nContacts} places.`;
  }

  /** Queues a parameter change of the running simulation. */
  changeParameter(op, value) {
    this.sim?.run.queue(op, value);
  }

  // A simulation setting's value as checked, or null (and the field's complaint shown).
  #simSetting(id) {
    const [, , , check] = SIM_SETTINGS.find(([key]) => key === id);
    try {
      const value = check($(id).value.trim());
      $(id).removeAttribute("aria-invalid");
      return value;
    } catch (error) {
      $(id).setAttribute("aria-invalid", "true");
      $("sim-status").textContent = error.message;
      return null;
    }
  }

  // A changed design makes every result of the old one wrong: runs stop, their results leave
  // the preview and the status lines, and Simulate waits for the new design's settle.
  #dropRuns() {
    if (this.settle) {
      this.settle.run.destroy();
      this.settle = null;
      this.#runState("settle", "dropped");
    }
    this.stopSimulation("dropped");
    if (!this.settled && !this.preview?.shows) return;
    this.settled = null;
    $("simulate").disabled = true;
    this.preview?.clear();
    $("preview-hint").hidden = false;
    for (const id of ["settle-progress", "settle-status", "sim-progress", "sim-status"]) $(id).textContent = "";
  }

  // One settle batch or one simulation step per displayed frame, never two at once.
  async #tick() {
    if (this.busy) return;
    this.busy = true;
    try {
      if (this.settle?.started) await this.#settleBatch();
      else if (this.sim?.started) await this.#simStep();
      else return;
    } finally {
      this.busy = false;
    }
    setTimeout(this.frame, 0);
  }

  async #settleBatch() {
    const settle = this.settle;
    try {
      const { result, positions } = await settle.run.batch();
      if (this.settle !== settle) return;
      settle.nodes = positions;
      ++this.stats.settleBatches;
      $("preview-hint").hidden = true;
      const loops = this.#yarns(settle.chart, settle.swatch, positions);
      this.preview.showLoops(loops.positions, loops.curveLengths, this.#courseColours(settle.chart, loops),
                             1 / (settle.swatch.needlePitch * 0.001), settle.swatch.yarnRadius * 0.001);
      settle.firstMovement ??= result.displacement;
      const percent = settleProgress(settle.firstMovement, result.displacement, settle.tolerance);
      $("settle-progress").textContent = result.done
        ? `Settled after ${result.frames} frames${result.converged ? "" : " (the most it may take)"}.`
        : `Settling: ${percent}% of the way to rest (${result.frames} frames).`;
      if (result.done) this.#finishSettle("done");
    } catch (error) {
      if (this.settle === settle) this.#failed("settle", error);
    }
  }

  async #simStep() {
    const sim = this.sim;
    const scale = collisionRadiusScale(sim.steps, sim.swatch.fullness);
    if (scale !== sim.radiusScale) {
      sim.run.queue("setCollisionRadiusScale", scale);
      sim.radiusScale = scale;
    }
    try {
      const asked = performance.now();
      const frame = await sim.run.step();
      this.stats.roundTripMs += performance.now() - asked;
      if (this.sim !== sim) return;
      ++sim.steps;
      ++this.stats.simFrames;
      this.stats.simChunkMs += frame.chunkMs;  // the simulation's own time, against the page's
      this.stats.lastFrame = { seq: frame.seq, stepsCompleted: frame.stepsCompleted, chunkMs: frame.chunkMs,
                               nVerts: frame.nVerts, payloadKind: frame.payloadKind };
      if (frame.renderData && firstNonFinite(frame.renderData) >= 0) {
        this.stopSimulation("unstable");
        $("sim-status").textContent = UNSTABLE_TEXT;
        return;
      }
      if (frame.renderData) {
        const start = performance.now();
        this.preview.updateYarns(frame.renderData);
        this.stats.updateMs += performance.now() - start;
      }
      sim.last = frame;
      this.#showSimProgress(frame, timeLeftText(frame.stepsCompleted, frame.totalSteps, (performance.now() - sim.startedAt) / 1000));
      if (frame.stepsCompleted >= frame.totalSteps) this.stopSimulation("finished");
      else if (sim.steps > 55 && sim.still.feed(frame.maxDisplacement)) this.stopSimulation("still");
    } catch (error) {
      if (this.sim === sim) this.#failed("sim", error);
    }
  }

  #failed(which, error) {
    const shown = shownError(error);
    $(`${which}-status`).textContent = `${shown.label}: ${shown.message} (${shown.action})`;
    if (which === "sim") this.stopSimulation("failed");
    else if (this.settle) {
      this.settle.run.destroy();
      this.settle = null;
      this.#runState("settle", "failed");
    }
  }

  #runState(which, state) {
    document.body.dataset[which] = state;
    $(`${which}-state`).textContent = stateText(state);
    $("accept").disabled = !this.settle;
    $("stop").disabled = !this.sim;
  }

  // ----- storage, saves, links -----

  // The library: each kept swatch with the day it was kept; deleting and replacing ask first,
  // in the list itself; every action says what it did.
  async refreshLibrary() {
    const keys = (await this.local.list(AUTOSAVE_STORE)).filter((k) => k.startsWith(LIBRARY_PREFIX)).sort();
    const entries = await Promise.all(keys.map(async (key) => ({ key, doc: await this.local.getJson(AUTOSAVE_STORE, key).catch(() => null) })));
    $("library").replaceChildren(...entries.map(({ key, doc }) => this.#libraryItem(key, doc)));
  }

  #libraryItem(key, doc) {
    const item = document.createElement("li");
    item.dataset.key = key;
    const name = key.slice(LIBRARY_PREFIX.length);
    const kept = typeof doc?.keptAt === "string" ? new Date(doc.keptAt) : null;
    const label = Object.assign(document.createElement("span"), {
      textContent: kept && !Number.isNaN(kept.getTime()) ? `${name} · ${kept.toLocaleDateString()}` : name, title: name });
    const open = Object.assign(document.createElement("button"), { textContent: "Open", className: "library-open" });
    const remove = Object.assign(document.createElement("button"), { textContent: "Delete", className: "library-delete" });
    open.onclick = () => this.#guard(async () => {
      this.#setDesign(readProject(await this.local.getJson(AUTOSAVE_STORE, key)));
      this.#named(name, false);
      this.#keep();
      $("library-status").textContent = `Opened “${name}”.`;
    });
    remove.onclick = () => this.#ask(item, `Delete “${name}” from the library?`, "Delete", async () => {
      await this.local.delete(AUTOSAVE_STORE, key);
      await this.refreshLibrary();
      $("library-status").textContent = `Deleted “${name}”.`;
    });
    item.append(label, open, remove);
    return item;
  }

  // Asks in place of `item`'s contents; `yes` runs on the confirming button.
  #ask(item, question, yesText, yes) {
    const before = [...item.childNodes];
    const back = () => item.replaceChildren(...before);
    const text = Object.assign(document.createElement("span"), { textContent: question });
    const confirm = Object.assign(document.createElement("button"), { textContent: yesText, className: "library-confirm" });
    const cancel = Object.assign(document.createElement("button"), { textContent: "Cancel", className: "library-cancel" });
    confirm.onclick = () => this.#guard(async () => { back(); await yes(); });
    cancel.onclick = back;
    item.replaceChildren(text, confirm, cancel);
  }

  async saveToLibrary(name) {
    if (!name) throw new Error("Give the swatch a name to keep it under.");
    const key = LIBRARY_PREFIX + name;
    const keep = async () => {
      const doc = { ...JSON.parse(projectText(this.swatch, this.chart, name)), keptAt: new Date().toISOString() };
      await this.local.putJson(AUTOSAVE_STORE, key, doc);
      await this.refreshLibrary();
      $("library-status").textContent = `Kept “${name}” in the library.`;
    };
    const existing = [...$("library").children].find((li) => li.dataset.key === key);
    if (existing) this.#ask(existing, `Replace the kept “${name}”?`, "Replace", keep);
    else await keep();
  }

  async save(kind, { as = false } = {}) {
    const base = this.doc.name ? `${this.doc.name}${as ? " copy" : ""}` : "";
    const files = {
      project: () => [base ? `${base}.tessalune` : projectName(), projectText(this.swatch, this.chart, this.doc.name)],
      knitout: () => [generatedName("tessalune_swatch", "k"), knitoutText(this.chart, { needlePitch: this.swatch.needlePitch })],
      passes: () => [generatedName("tessalune_instructions", "txt"), writtenInstructions(this.chart)],
    };
    const [name, text] = files[kind]();
    $("file-status").textContent = `Saving ${name}…`;
    try {
      const answer = await saveFile(name, utf8(text));
      if (answer.outcome === "cancelled") {
        $("file-status").textContent = "Save cancelled; nothing was written.";
        return;
      }
      $("file-status").textContent = `Saved as ${answer.name}.`;
      if (kind !== "project") return;
      this.#named(answer.name.replace(/\.tessalune$/, ""), false);
      this.#keep();
    } catch (error) {
      $("file-status").textContent = refusalText(error);
    }
  }

  // ----- the document: its name, unsaved changes, new and open -----

  #named(name, unsaved) {
    this.doc = { name, unsaved };
    $("doc-name").textContent = `${name || "Untitled swatch"}${unsaved ? " •" : ""}`;
    $("doc-name").title = unsaved ? "Changed since it was last saved" : "";
    document.title = `${name || "Untitled swatch"}${unsaved ? " •" : ""} — Quorvane Tessalune`;
  }

  /** A new design (undo brings the old one back). */
  newDesign() {
    const swatch = { ...SWATCH_DEFAULTS }, chart = presetChart("stockinette", swatch.wales, swatch.courses);
    this.#setDesign({ swatch, chart }, { keepHistory: true });
    this.#recordEdit();
    this.#named("", false);
    this.#keep();
    $("file-status").textContent = "New swatch.";
  }

  /** Opens a project file chosen in the page's file chooser. */
  async openFile(file) {
    try {
      this.#setDesign(readProject(await chosenText(file)));
      this.#named(file.name.replace(/\.tessalune$/, ""), false);
      this.#keep();
      $("file-status").textContent = `Opened ${file.name}.`;
    } catch (error) {
      $("file-status").textContent = `${file.name} could not be opened: ${refusalText(error)}`;
    }
  }

  /** Reads a knitout file into the chart: the swatch takes its size, the gauge stays. */
  async importKnitout(file) {
    try {
      const chart = readKnitout(await chosenText(file));
      const swatch = checkedSwatch({ ...this.swatch, wales: chart.wales, courses: chart.courses });
      this.#setDesign({ swatch, chart }, { keepHistory: true });
      this.#recordEdit();
      await this.#autosave();
      $("file-status").textContent = `Imported ${file.name}: ${chart.wales} stitches, ${chart.courses} rows.`;
    } catch (error) {
      $("file-status").textContent = `${file.name} could not be imported: ${refusalText(error)}`;
    }
  }

  setSetting(key, value) {
    if (key === "theme") this.#applyTheme(value);
    this.settingsWriter?.set(key, value);
  }

  #applyTheme(theme) {
    document.body.dataset.theme = theme;
    this.preview?.setTheme(theme);
    if (this.chartView?.chart) this.#showChart();
    $("theme").value = theme;
  }

  #settingsNote(note) {
    if (note.kind === "failing") this.#notice(`Settings are not being saved: ${note.text}`);
    else if (note.kind === "dropped") this.#notice(`A settings change was refused and dropped: ${note.text}`);
    else this.#notice("Settings are being saved again.");
  }

  #notice(text) {
    $("notice").textContent = text;
    $("notice").title = "Click to dismiss";
    $("notice").onclick = () => { $("notice").textContent = ""; };
  }

  async #guard(body) {
    try {
      await body();
    } catch (error) {
      this.#notice(refusalText(error));
    }
  }

  #wire() {
    for (const [key] of SWATCH_LIMITS) $(`swatch-${key}`).onchange = () => this.#swatchEdited();
    $("undo").onclick = () => this.stepHistory("undo");
    $("redo").onclick = () => this.stepHistory("redo");
    document.addEventListener("keydown", (e) => this.#key(e));
    $("chart-apply").onclick = () =>
      this.#chartEdited({ ...presetChart($("chart-preset").value, this.swatch.wales, this.swatch.courses, this.chart.palette),
                          colours: this.chart.colours });
    for (const input of document.querySelectorAll("input[name=stitch]"))
      input.onchange = () => { this.stitch = Number(input.value); };
    for (const which of ["front", "back", "reset"]) $(`view-${which}`).onclick = () => this.preview.view(which);
    $("settle").onclick = () => this.startSettle();
    $("accept").onclick = () => this.acceptSettle();
    $("simulate").onclick = () => this.startSimulation();
    $("stop").onclick = () => this.stopSimulation();
    for (const [id, op] of SIM_SETTINGS)
      $(id).onchange = () => {
        const value = this.#simSetting(id);
        if (value === null) return;
        $("sim-status").textContent = "";
        this.changeParameter(op, value);
      };
    $("param-collisions").onchange = (e) => this.changeParameter("setCollisionsEnabled", e.target.checked);
    $("save-project").onclick = () => this.save("project");
    $("save-project-as").onclick = () => this.save("project", { as: true });
    $("new-design").onclick = () => this.newDesign();
    $("open-project").onclick = () => $("open-file").click();
    $("open-file").onchange = (e) => {
      const [file] = e.target.files;
      e.target.value = "";
      if (file) this.openFile(file);
    };
    $("save-knitout").onclick = () => this.save("knitout");
    $("save-passes").onclick = () => this.save("passes");
    $("import-knitout").onclick = () => $("import-file").click();
    $("import-file").onchange = (e) => {
      const [file] = e.target.files;
      e.target.value = "";
      if (file) this.importKnitout(file);
    };
    $("library-save").onclick = () => this.#guard(() => this.saveToLibrary($("library-name").value.trim()));
    $("theme").onchange = (e) => this.setSetting("theme", e.target.value);
    $("help").onclick = (e) => {
      e.preventDefault();
      if (!this.desktop) return window.open(HELP_URL, "_blank", "noopener");
      openExternal(this.bridge, HELP_URL).catch((error) => this.#notice(`The help page could not be opened: ${refusalText(error)}`));
    };
    if (!this.native) $("simulate").disabled = true;
  }
}


// A file chosen in the page's file chooser, as text, bounded before it is read.
const MAX_CHOSEN_BYTES = 8 * 1024 * 1024;
async function chosenText(file) {
  if (file.size > MAX_CHOSEN_BYTES) throw new Error("The file is larger than 8 MiB.");
  return file.text();
}

const SIM_DEFAULT_VALUES = { setTimestep: SIM_DEFAULTS.timestep, setNumIterations: SIM_DEFAULTS.iterations };

const PRESET_OPTIONS = Object.entries(PRESETS).map(([key, { label }]) => `<option value="${key}">${label}</option>`).join("");

const PAGE_HTML = `
<main id="app">
  <aside>
    <div id="doc-name" class="doc-name">Untitled swatch</div>
    <div class="row"><button id="undo" disabled title="Undo the last edit of the design (Ctrl+Z)">Undo</button>
      <button id="redo" disabled title="Redo what was undone (Ctrl+Shift+Z)">Redo</button></div>
    <section>
      <h2>Swatch</h2>
      <form id="swatch-form" class="fields" onsubmit="return false"></form>
      <div id="swatch-terms" class="hint"></div>
      <div id="swatch-status" class="status" role="status"></div>
    </section>
    <section id="chart-section">
      <h2>Chart</h2>
      <div class="fields">
        <label for="chart-preset" title="Fills the whole chart with a stitch pattern">Pattern</label>
        <span class="row"><select id="chart-preset">${PRESET_OPTIONS}</select> <button id="chart-apply">Apply</button></span>
        <span class="field-name">Paint with</span>
        <span class="row stitch-tools">
          <label title="Knit: an empty cell, a V on the front"><input type="radio" name="stitch" value="${KNIT}"> Knit □</label>
          <label title="Purl: a dot, a bump on the front"><input type="radio" name="stitch" value="${PURL}" checked> Purl ⊡</label>
        </span>
        <span class="field-name" title="Click a colour to choose it, click it again to change it">Yarn colours</span>
        <span id="palette" class="row"></span>
      </div>
      <div id="chart-box"><canvas id="chart"></canvas></div>
      <div class="hint">Right side shown, row 1 at the bottom. Click or drag to paint; click a row's or a stitch's number to fill it; click the colour strip to give a row the chosen colour.</div>
    </section>
    <section>
      <h2>Simulate</h2>
      <div class="fields">
        <label for="param-timestep" title="Simulated time per step, in seconds: shorter is steadier">Time step (s)</label>
        <input id="param-timestep" type="number" step="any" min="0" max="${MAX_TIMESTEP}" value="${SIM_DEFAULTS.timestep}" title="Simulated time per step, in seconds: shorter is steadier">
        <label for="param-iterations" title="Solver passes per step, 1 to 32: more is steadier and slower">Iterations per step</label>
        <input id="param-iterations" type="number" step="1" min="1" max="32" value="${SIM_DEFAULTS.iterations}" title="Solver passes per step, 1 to 32: more is steadier and slower">
        <label for="param-collisions" title="Whether yarns push each other apart">Yarns collide</label>
        <input id="param-collisions" type="checkbox" checked title="Whether yarns push each other apart">
      </div>
    </section>
    <section>
      <h2>Files</h2>
      <div class="row wrap"><button id="new-design" title="A new swatch (Ctrl+N); Undo brings this one back">New</button>
        <button id="open-project" title="Open a .tessalune project (Ctrl+O)">Open…</button>
        <button id="save-project" title="Save the swatch and its chart as a .tessalune project (Ctrl+S)">Save</button>
        <button id="save-project-as" title="Save under another name (Ctrl+Shift+S)">Save As…</button></div>
      <div class="row wrap">
        <button id="save-knitout" title="A knitout file (.k) for a V-bed knitting machine">Export knitout</button>
        <button id="save-passes" title="Row-by-row instructions for hand knitting (.txt)">Export instructions</button>
        <button id="import-knitout" title="Reads a knitout file's stitches into the chart">Import knitout…</button></div>
      <input id="import-file" type="file" accept=".k" hidden>
      <input id="open-file" type="file" accept=".tessalune" hidden>
      <div id="file-status" class="status" role="status"></div>
    </section>
    <section>
      <h2>Library</h2>
      <div class="row"><input id="library-name" placeholder="Name" title="The name to keep this swatch under"> <button id="library-save">Keep</button></div>
      <ul id="library"></ul>
      <div id="library-status" class="status" role="status"></div>
    </section>
    <section>
      <h2>Appearance</h2>
      <div class="fields">
        <label for="theme">Theme</label>
        <select id="theme"><option value="dark">Dark</option><option value="light">Light</option></select>
      </div>
      <a id="help" href="${HELP_URL}">Help</a>
    </section>
    <div id="notice" class="status" role="status"></div>
    <div id="run-bar">
      <div class="row"><button id="settle" disabled title="Relaxes the stitches on the graphics device, as the fabric lies after knitting">Settle</button>
        <button id="accept" disabled title="Keeps the fabric as it is now">Accept</button>
        <span id="settle-state" class="state"></span></div>
      <div id="settle-progress" class="status"></div><div id="settle-status" class="status" role="status"></div>
      <div class="row"><button id="simulate" disabled title="Simulates the yarns through the settled loops">Simulate</button>
        <button id="stop" disabled>Stop</button> <span id="sim-state" class="state"></span></div>
      <div id="sim-progress" class="status"></div><div id="sim-status" class="status" role="status"></div>
    </div>
  </aside>
  <div id="preview-box">
    <canvas id="preview"></canvas>
    <div id="preview-hint" class="hint">Settle the swatch to see its loops here; then Simulate. Drag to turn it, scroll to zoom, right-drag to move.</div>
    <div id="view-buttons"><button id="view-front">Front</button><button id="view-back">Back</button><button id="view-reset">Reset view</button></div>
  </div>
</main>`;
