// The design's files: New, Open…, Save and Save As (with their shortcuts), the knitout and
// written-instructions exports, the knitout import, and the project files handed to the program.

import { checkedSwatch, SWATCH_DEFAULTS } from "./lib/swatch.js";
import { checkedChart, presetChart, sameChart } from "./lib/chart.js";
import { knitoutText } from "./lib/knitout.js";
import { readKnitout } from "./lib/knitout_read.js";
import { settledFigures, writtenInstructions } from "./lib/instructions.js";
import { generatedName, projectName, readProject } from "./lib/files.js";
import { refusalText } from "./lib/errors.js";
import { utf8 } from "./lib/base64.js";
import { command, saveFile } from "./local_data.js";
import { ask } from "./ask.js";
import { $, notice, onFileChosen, sayStopped } from "./page_ui.js";

// A chart in the one form two alike charts share, whatever order its parts came in.
const checkedChartOf = (chart) => checkedChart(chart, chart.wales, chart.courses);

// A file chosen in the page's file chooser, as text, bounded before it is read.
const MAX_CHOSEN_BYTES = 8 * 1024 * 1024;
async function chosenText(file) {
  if (file.size > MAX_CHOSEN_BYTES) throw new Error("The file is larger than 8 MiB.");
  return file.text();
}

export class FilesPanel {
  #bridge;
  #editor;
  #runs;

  constructor({ bridge, editor, runs }) {
    this.#bridge = bridge;
    this.#editor = editor;
    this.#runs = runs;
  }

  mount() {
    $("save-project").onclick = () => this.save("project");
    $("save-project-as").onclick = () => this.save("project", { as: true });
    $("new-design").onclick = () => this.newDesign();
    $("open-project").onclick = () => $("open-file").click();
    onFileChosen($("open-file"), (file) => this.openFile(file));
    $("save-knitout").onclick = () => this.save("knitout");
    $("save-passes").onclick = () => this.save("passes");
    $("import-knitout").onclick = () => $("import-file").click();
    onFileChosen($("import-file"), (file) => this.importKnitout(file));
    document.addEventListener("keydown", (e) => this.#key(e));
  }

  // Ctrl+O, Ctrl+N, Ctrl+S and Ctrl+Shift+S, also while a field is being typed in.
  #key(event) {
    // Not while the page asks a question: its answer decides first.
    if (!event.ctrlKey || event.altKey || document.querySelector("dialog[open]")) return;
    const file = {
      o: () => $("open-file").click(),
      n: () => this.newDesign(),
      s: () => this.save("project", { as: event.shiftKey }),
    }[event.key.toLowerCase()];
    if (!file) return;
    event.preventDefault();
    file();
  }

  /** Saves the project (`as`: under another name), the knitout or the instructions through the
   * save dialog; answers whether the file was written. */
  async save(kind, { as = false } = {}) {
    const editor = this.#editor;
    const refused = editor.takeTyped();
    if (refused !== null) {
      sayStopped($("file-status"), `Nothing was written: ${refused}`);
      return false;
    }
    const base = editor.doc.name ? `${editor.doc.name}${as ? " copy" : ""}` : "";
    const files = {
      project: () => {
        const name = base ? `${base}.tessalune` : projectName();
        return [name, editor.projectText(name.replace(/\.tessalune$/, ""))];
      },
      knitout: () => [
        generatedName("tessalune_swatch", "k"),
        knitoutText(editor.chart, { needlePitch: editor.swatch.needlePitch }),
      ],
      passes: () => [
        generatedName("tessalune_instructions", "txt"),
        writtenInstructions(
          editor.chart,
          editor.swatch,
          settledFigures(this.#runs?.settled, editor.chart, editor.swatch),
        ),
      ],
    };
    const [name, text] = files[kind]();
    $("file-status").textContent = `Saving ${name}…`;
    try {
      const answer = await saveFile(name, utf8(text));
      if (answer.outcome === "cancelled") {
        $("file-status").textContent = "Save cancelled; nothing was written.";
        return false;
      }
      $("file-status").textContent = `Saved as ${answer.name}.`;
      if (kind !== "project") return true;
      editor.named(answer.name.replace(/\.tessalune$/, ""), false);
      editor.keep();
      return true;
    } catch (error) {
      $("file-status").textContent = `The file could not be saved: ${refusalText(error)}`;
      return false;
    }
  }

  /**
   * Whether the design in the editor may give way to another (`doing`: what replaces it, as in
   * "opening Moss.tessalune"): at once when it has no unsaved changes; otherwise the person is
   * asked to save them, let them go, or cancel. The autosave is no save of theirs.
   */
  async mayReplace(doing) {
    const { doc } = this.#editor;
    if (!doc.unsaved) return true;
    const answer = await ask({
      title: "Save your changes?",
      text:
        `“${doc.name || "Untitled swatch"}” has changes that are not saved in a file. ` +
        `Save them before ${doing}?`,
      choices: [
        ["save", "Save…"],
        ["discard", "Don’t save"],
        ["cancel", "Cancel"],
      ],
    });
    if (answer === "save") return this.save("project");
    return answer === "discard";
  }

  /** A new design (undo brings the old one back). */
  async newDesign() {
    if (!(await this.mayReplace("starting a new swatch"))) return this.#kept();
    const swatch = { ...SWATCH_DEFAULTS },
      chart = presetChart("stockinette", swatch.wales, swatch.courses);
    await this.#editor.open({ swatch, chart }, "");
    $("file-status").textContent = "New swatch.";
  }

  /** Opens a project file chosen in the page's file chooser. */
  async openFile(file) {
    try {
      const design = readProject(await chosenText(file));
      if (!(await this.mayReplace(`opening ${file.name}`))) return this.#kept();
      await this.#editor.open(design, file.name.replace(/\.tessalune$/, ""));
      $("file-status").textContent = `Opened ${file.name}.`;
    } catch (error) {
      $("file-status").textContent = `${file.name} could not be opened: ${refusalText(error)}`;
    }
  }

  /** Reads a knitout file into the chart: the swatch takes its size, the gauge stays. */
  async importKnitout(file) {
    try {
      const { chart, warnings } = readKnitout(await chosenText(file));
      const swatch = checkedSwatch({
        ...this.#editor.swatch,
        wales: chart.wales,
        courses: chart.courses,
      });
      // The design it already is: nothing to replace, nothing changed.
      if (sameChart(checkedChartOf(chart), checkedChartOf(this.#editor.chart))) {
        $("file-status").textContent = [
          `${file.name} holds the design as it is; nothing changed.`,
          ...warnings,
        ].join(" ");
        return;
      }
      if (!(await this.mayReplace(`importing ${file.name}`))) return this.#kept();
      this.#editor.replace({ swatch, chart });
      await this.#editor.autosave();
      $("file-status").textContent = [
        `Imported ${file.name}: ${chart.wales} stitches, ${chart.courses} rows.`,
        ...warnings,
      ].join(" ");
    } catch (error) {
      $("file-status").textContent = `${file.name} could not be imported: ${refusalText(error)}`;
    }
  }

  // What the person reads once they kept the design rather than let it give way.
  #kept() {
    $("file-status").textContent = "Nothing replaced the design; it is as it was.";
  }

  /** The project files handed to the program before the page was ready, then each later one. */
  async takePendingFiles() {
    this.#bridge.listen("file-opened", (event) => this.#openFiles(event.payload));
    try {
      // Not awaited: a question about unsaved changes must not hold up the start.
      this.#openFiles(await command(this.#bridge, "get_pending_files", {}));
    } catch (error) {
      notice(`Opened files: ${refusalText(error)}`);
    }
  }

  async #openFiles(files) {
    for (const file of Array.isArray(files) ? files : []) {
      if (file?.ext !== "tessalune") continue;
      try {
        if (typeof file.error === "string")
          throw new Error(`${file.error[0].toUpperCase()}${file.error.slice(1)}.`);
        if (typeof file.contents !== "string") throw new Error("The file is not text.");
        const design = readProject(file.contents),
          name = String(file.path ?? "")
            .split("/")
            .pop();
        if (!(await this.mayReplace(`opening ${name || "the file"}`))) {
          notice(`${file.path ?? "The file"} was not opened; the design is as it was.`);
          continue;
        }
        await this.#editor.open(design, name.replace(/\.tessalune$/, ""));
        notice(`Opened ${file.path ?? "a project"}.`);
      } catch (error) {
        notice(`${file.path ?? "The file"} could not be opened: ${refusalText(error)}`, {
          lasting: true,
        });
      }
    }
  }
}
