// The swatch editor: the swatch's form, the stitch chart, undo and redo, and the document they
// make up (its name, whether it changed since it was saved, its autosave).

import {
  checkedSwatch,
  designerTerms,
  swatchField,
  swatchWithField,
  SWATCH_DEFAULTS,
  SWATCH_LIMITS,
  yarnWarning,
} from "./lib/swatch.js";
import {
  fillCourse,
  fillWale,
  paintCell,
  presetChart,
  presetOf,
  PRESETS,
  resizeChart,
  setCourseColour,
  setPaletteColour,
  stitchAt,
  KNIT,
  PURL,
} from "./lib/chart.js";
import { History } from "./lib/history.js";
import { projectText, readProject } from "./lib/files.js";
import { refusalText } from "./lib/errors.js";
import { ChartView } from "./chart_view.js";
import {
  $,
  acceptField,
  holdsTyping,
  notice,
  refuseField,
  sayKeepingRoom,
  takeTyped,
  typedField,
} from "./page_ui.js";

export const AUTOSAVE_STORE = "SERIALIZED_BLOB";
export const AUTOSAVE_KEY = "tessalune-document-autosave";
const STITCHES = { knit: KNIT, purl: PURL }; // the paint tools' data-stitch
const CUSTOM = "custom"; // the Pattern box's value over a chart of no preset

export class Editor {
  #local;
  #dropRuns;
  #opened;
  #changed;
  #lastKeep = Promise.resolve(); // the last autosave asked for, settled once written or refused

  /** `local` keeps the autosave (null: nothing is kept); `dropRuns()` is called whenever the
   * design changes, `opened()` when another design takes its place, `changed()` after any change
   * of the design on screen (an edit, an undo, another design). */
  constructor({ local, dropRuns, opened = () => {}, changed = () => {} }) {
    this.#local = local;
    this.#dropRuns = dropRuns;
    this.#opened = opened;
    this.#changed = changed;
    // Checked, in the form of every later swatch: an unchanged value taken again is no edit.
    this.swatch = checkedSwatch(SWATCH_DEFAULTS);
    this.chart = presetChart("stockinette", this.swatch.wales, this.swatch.courses);
    this.doc = { name: "", unsaved: false }; // the document: its name and whether it changed since saved
    // The file the design belongs to, shared by every step of the history made in it, so that a
    // save renames them all and undoing an opened design brings the earlier file's name back;
    // `saved` is the step that was last saved, kept or opened in it.
    this.file = { name: "", saved: null };
    this.stitch = PURL; // what a click on the chart paints
    this.colour = 0; // the palette entry a click on the colour strip gives a course
    this.history = null;
    this.chartView = null;
    this.lastStroke = null;
    this.autosaveTimer = null; // a paint stroke's autosave, kept once the stroke pauses
  }

  /** Fills the editor's part of the page and wires it. */
  mount() {
    // "Custom" only names a chart of no preset: it can't be applied.
    const custom = Object.assign(new Option("Custom", CUSTOM), { disabled: true });
    $("chart-preset").replaceChildren(
      ...Object.entries(PRESETS).map(([key, { label }]) => new Option(label, key)),
      custom,
    );
    for (const input of document.querySelectorAll("input[name=stitch]"))
      input.value = String(STITCHES[input.dataset.stitch]);
    this.#buildForm();
    this.chartView = new ChartView(
      $("chart"),
      (kind, i, j, stroke) => this.#chartClicked(kind, i, j, stroke),
      () => this.#drawChart(),
    );
    this.history = new History(this.#state());
    this.file.saved = this.history.present; // a new design is as good as saved: nothing to lose
    this.showChart();
    // A window resized, or the lines above the chart grown or shrunk (a warning, the settled
    // size), give the chart more room or less.
    const sizes = new WeakMap();
    const watch = new ResizeObserver((entries) => {
      let changed = false;
      for (const { target, contentRect } of entries) {
        const size = `${contentRect.width}x${contentRect.height}`;
        changed ||= sizes.get(target) !== size;
        sizes.set(target, size);
      }
      if (changed) this.#drawChart();
    });
    watch.observe($("chart-box").closest("aside"));
    watch.observe($("swatch-form").closest("section"));
    this.#wire();
  }

  /** The design autosaved last, if any, back in the editor under its name and with its file. */
  async restore() {
    const saved = await this.#local.getJson(AUTOSAVE_STORE, AUTOSAVE_KEY);
    if (!saved) return;
    const project = readProject(saved);
    this.setDesign(project);
    // The file it belongs to, where its next save starts (the program checks that it knows it).
    this.file.path = typeof saved.path === "string" ? saved.path : "";
    this.named(project.name, saved.unsaved === true);
  }

  /** A design read from a file or the library (or a new one), as an unchanged document named
   * `name` that replaces the one in the editor as a step of the history: undo brings the old one
   * back; `path`: the file it was read from, where a save of it starts ("": none known);
   * `inFile`: false for a design no file holds (it shows as unsaved). The promise settles once it
   * is kept. */
  open(design, name, { path = "", inFile = true } = {}) {
    this.setDesign(design, { keepHistory: true });
    this.#opened();
    this.lastStroke = null;
    this.file = { name, saved: null, path };
    this.history.record(this.#state());
    this.#showUndo();
    this.named(name, !inFile);
    return this.keep();
  }

  /** A design that replaces the one in the editor as an edit: undo brings the old one back. */
  replace(design) {
    this.setDesign(design, { keepHistory: true });
    this.recordEdit();
  }

  setDesign({ swatch, chart }, { keepHistory = false } = {}) {
    this.swatch = checkedSwatch(swatch);
    this.chart = chart;
    if (!keepHistory) this.history?.reset(this.#state());
    this.#showUndo();
    this.#showSwatch();
    this.showChart();
    this.#dropRuns();
    this.#changed();
  }

  // ----- the document -----

  named(name, unsaved) {
    this.doc = { name, unsaved };
    this.file.name = name;
    if (!unsaved) this.file.saved = this.history?.present ?? null;
    $("doc-name").textContent = `${name || "Untitled swatch"}${unsaved ? " •" : ""}`;
    $("doc-name").title = unsaved ? "Changed since it was last saved" : "";
    document.title = `${name || "Untitled swatch"}${unsaved ? " •" : ""} — Quorvane Tessalune`;
  }

  /** The design as it stands, its project text under `name`. */
  projectText(name = this.doc.name) {
    return projectText(this.swatch, this.chart, name);
  }

  async autosave() {
    if (!this.#local) return;
    const doc = {
      ...JSON.parse(this.projectText()),
      unsaved: this.doc.unsaved,
      path: this.file.path ?? "",
    };
    await this.#local.putJson(AUTOSAVE_STORE, AUTOSAVE_KEY, doc);
  }

  /** The autosave; a failure becomes a notice. Settles once either is done (callers that must
   * not wait, such as a quick run of edits, need not). */
  keep() {
    this.#lastKeep = this.autosave().catch((error) =>
      notice(`Autosave: ${refusalText(error)}`, { lasting: true }),
    );
    return this.#lastKeep;
  }

  /** Keeps at once what waits for a stroke's pause, and settles once the last autosave is written
   * (or refused): the window waits for it as it closes, so that an edit made just before is kept. */
  flush() {
    if (this.autosaveTimer === null) return this.#lastKeep;
    clearTimeout(this.autosaveTimer);
    this.autosaveTimer = null;
    return this.keep();
  }

  /** An edit of the design as it now stands: a step of the history, a changed document. */
  recordEdit(merge = false) {
    this.history.record(this.#state(), { merge });
    this.#showUndo();
    if (!this.doc.unsaved) this.named(this.doc.name, true);
    this.#changed();
  }

  // ----- the swatch form -----

  // One row of the form's grid per field: the label (units in it, the meaning as its title) and
  // the input.
  #buildForm() {
    const form = $("swatch-form");
    for (const [key, low, high, whole, text, help] of SWATCH_LIMITS) {
      const label = Object.assign(document.createElement("label"), {
        htmlFor: `swatch-${key}`,
        textContent: text,
        title: help,
      });
      const input = document.createElement("input");
      Object.assign(input, {
        type: "number",
        id: `swatch-${key}`,
        min: low,
        max: high,
        step: whole ? 1 : "any",
        title: help,
      });
      form.append(label, input);
      typedField(input, {
        take: () => {
          if (this.#takeField(key) === null) this.keep();
        },
        committed: () => swatchField(this.swatch, key).value,
      });
    }
    this.#showSwatch();
  }

  #showSwatch() {
    for (const [key, , , , , help] of SWATCH_LIMITS) {
      const input = $(`swatch-${key}`),
        { value, derived } = swatchField(this.swatch, key);
      input.value = value;
      // A radius that follows the weight reads as such, in the field and in its title.
      input.classList.toggle("derived", derived);
      input.title = derived
        ? `${help} Now ${value} mm, from the yarn weight of ${this.swatch.tex} tex.`
        : help;
    }
    this.#showTerms();
  }

  #showTerms() {
    const t = designerTerms(this.swatch);
    $("swatch-terms").textContent =
      `Gauge ${t.stitchesPer10cm} stitches and ${t.rowsPer10cm} rows per 10 cm; ` +
      `the swatch measures ${t.widthCm} × ${t.heightCm} cm on the needles.`;
    $("swatch-warning").textContent = yarnWarning(this.swatch);
  }

  async #swatchEdited(key) {
    if (this.#takeField(key) === null) await this.keep();
  }

  // Takes the swatch field `key` as typed into the design; answers null, or the refusal's text
  // (also shown, the field marked).
  #takeField(key) {
    const input = $(`swatch-${key}`);
    let swatch;
    try {
      swatch = swatchWithField(this.swatch, key, input.value);
    } catch (error) {
      const text = refusalText(error);
      sayKeepingRoom($("swatch-status"), `${text} It stays at ${this.swatch[key]}.`);
      refuseField(input, this.swatch[key], text);
      return text;
    }
    sayKeepingRoom($("swatch-status"), "");
    acceptField(input);
    const changed = JSON.stringify(swatch) !== JSON.stringify(this.swatch);
    this.swatch = swatch;
    this.#showSwatch(); // a radius that follows the weight changes with it
    if (!changed) return null;
    this.chart = resizeChart(this.chart, swatch.wales, swatch.courses);
    this.lastStroke = null;
    this.recordEdit();
    this.showChart();
    this.#dropRuns();
    return null;
  }

  /**
   * Takes what is typed in the page's fields and not taken yet, before an action reads the
   * design. Answers null, or the text of the refusal that stops the action (the field says so
   * too).
   */
  takeTyped() {
    return takeTyped();
  }

  // ----- undo and redo -----

  /** Steps the design back (`undo`) or forward (`redo`) one edit. */
  stepHistory(which) {
    const state = this.history[which]();
    if (!state) return;
    this.lastStroke = null;
    this.setDesign(state, { keepHistory: true });
    sayKeepingRoom($("swatch-status"), ""); // a refusal's "It stays at" may no longer be so
    this.file = state.file;
    this.named(this.file.name, state !== this.file.saved);
    this.keep();
  }

  #state() {
    return { swatch: this.swatch, chart: this.chart, file: this.file };
  }

  #showUndo() {
    if (!this.history) return;
    $("undo").disabled = !this.history.canUndo;
    $("redo").disabled = !this.history.canRedo;
  }

  // Ctrl+Z and Ctrl+Shift+Z (or Ctrl+Y) step the design, but not in a text field that holds
  // typing not taken yet, where they undo and redo the typing. A field that holds what was taken
  // has nothing of its own to undo: the text undo there would bring back typing the design has
  // already taken, and the field would no longer show the design.
  #key(event) {
    if (!event.ctrlKey || event.altKey) return;
    const key = event.key.toLowerCase();
    if (holdsTyping(event.target) || (key !== "z" && key !== "y")) return;
    event.preventDefault();
    this.stepHistory(key === "y" || event.shiftKey ? "redo" : "undo");
  }

  // The window's Edit menu asks the text field with the focus first, as its own undo or redo
  // would: one that holds no typing leaves the step to the design.
  #textHistory(event) {
    const step = { historyUndo: "undo", historyRedo: "redo" }[event.inputType];
    if (!step || (event.target === document.activeElement && holdsTyping(event.target))) return;
    event.preventDefault();
    this.stepHistory(step);
  }

  // ----- the chart -----

  /** Draws the chart and its palette as they stand. */
  showChart() {
    this.#drawChart();
    this.#showPalette();
    $("chart-preset").value = presetOf(this.chart) ?? CUSTOM;
  }

  // The chart as large as the side panel's width allows, and no taller than the room below its
  // top when the panel is scrolled to its start, so that it shows whole at first view.
  #drawChart() {
    if (!this.chartView) return;
    const box = $("chart-box"),
      panel = box.closest("aside");
    const top = panel
      ? box.getBoundingClientRect().top - panel.getBoundingClientRect().top + panel.scrollTop
      : 0;
    const room = panel ? panel.clientHeight - top - 8 : Infinity;
    this.chartView.show(this.chart, box.clientWidth || 276, room);
  }

  // The yarn colours, updated in place: an input replaced under a click would take its colour
  // chooser with it. A click on a colour chooses it for the colour strip; a click on the chosen
  // one opens the chooser on it, and a colour taken there recolours its rows.
  #showPalette() {
    const box = $("palette");
    const palette = this.chart.palette;
    while (box.children.length > palette.length) box.lastChild.remove();
    while (box.children.length < palette.length)
      box.append(this.#paletteInput(box.children.length));
    palette.forEach((hex, k) => {
      const input = box.children[k];
      if (input.value !== hex) input.value = hex;
      const chosen = k === this.colour;
      input.classList.toggle("chosen", chosen);
      input.title = chosen
        ? `Yarn colour ${k + 1}, chosen for the colour strip: click to change it`
        : `Yarn colour ${k + 1}: click to choose it for the colour strip`;
    });
  }

  #paletteInput(k) {
    const input = Object.assign(document.createElement("input"), { type: "color" });
    input.onclick = (event) => {
      if (k === this.colour) return; // the chooser opens
      event.preventDefault();
      this.colour = k;
      this.#showPalette();
    };
    input.onchange = () => {
      if (input.value !== this.chart.palette[k])
        this.#chartEdited(setPaletteColour(this.chart, k, input.value));
    };
    return input;
  }

  #chartClicked(kind, i, j, stroke) {
    const edits = {
      cell: () =>
        stitchAt(this.chart, i, j) === this.stitch
          ? null
          : paintCell(this.chart, i, j, this.stitch),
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
    this.recordEdit(sameStroke);
    this.showChart();
    this.#dropRuns();
    // A drag paints many cells: they are kept once it pauses.
    clearTimeout(this.autosaveTimer);
    this.autosaveTimer = setTimeout(() => {
      this.autosaveTimer = null;
      this.keep();
    }, 250);
  }

  #wire() {
    for (const [key] of SWATCH_LIMITS) $(`swatch-${key}`).onchange = () => this.#swatchEdited(key);
    $("undo").onclick = () => this.stepHistory("undo");
    $("redo").onclick = () => this.stepHistory("redo");
    document.addEventListener("keydown", (e) => this.#key(e));
    document.addEventListener("beforeinput", (e) => this.#textHistory(e), true);
    $("chart-apply").onclick = () => {
      const preset = $("chart-preset").value;
      if (!PRESETS[preset]) return; // "Custom" names the chart as it stands
      this.#chartEdited({
        ...presetChart(preset, this.swatch.wales, this.swatch.courses, this.chart.palette),
        colours: this.chart.colours,
      });
    };
    for (const input of document.querySelectorAll("input[name=stitch]"))
      input.onchange = () => {
        this.stitch = Number(input.value);
      };
  }
}
