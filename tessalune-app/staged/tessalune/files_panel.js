// The design's files: New, Open…, Save and Save As (with their shortcuts), the knitout and
// written-instructions exports, the knitout import, and the project files handed to the program.

import { checkedSwatch, SWATCH_DEFAULTS } from "./lib/swatch.js";
import { presetChart } from "./lib/chart.js";
import { knitoutText } from "./lib/knitout.js";
import { readKnitout } from "./lib/knitout_read.js";
import { writtenInstructions } from "./lib/instructions.js";
import { generatedName, projectName, readProject } from "./lib/files.js";
import { refusalText } from "./lib/errors.js";
import { utf8 } from "./lib/base64.js";
import { command, saveFile } from "./local_data.js";
import { $, notice, onFileChosen } from "./page_ui.js";

// A file chosen in the page's file chooser, as text, bounded before it is read.
const MAX_CHOSEN_BYTES = 8 * 1024 * 1024;
async function chosenText(file) {
  if (file.size > MAX_CHOSEN_BYTES) throw new Error("The file is larger than 8 MiB.");
  return file.text();
}

export class FilesPanel {
  #bridge;
  #editor;

  constructor({ bridge, editor }) {
    this.#bridge = bridge;
    this.#editor = editor;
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
    if (!event.ctrlKey || event.altKey) return;
    const file = { o: () => $("open-file").click(), n: () => this.newDesign(),
                   s: () => this.save("project", { as: event.shiftKey }) }[event.key.toLowerCase()];
    if (!file) return;
    event.preventDefault();
    file();
  }

  /** Saves the project (`as`: under another name), the knitout or the instructions through the save dialog. */
  async save(kind, { as = false } = {}) {
    const editor = this.#editor;
    const base = editor.doc.name ? `${editor.doc.name}${as ? " copy" : ""}` : "";
    const files = {
      project: () => [base ? `${base}.tessalune` : projectName(), editor.projectText()],
      knitout: () => [generatedName("tessalune_swatch", "k"), knitoutText(editor.chart, { needlePitch: editor.swatch.needlePitch })],
      passes: () => [generatedName("tessalune_instructions", "txt"), writtenInstructions(editor.chart, editor.swatch)],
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
      editor.named(answer.name.replace(/\.tessalune$/, ""), false);
      editor.keep();
    } catch (error) {
      $("file-status").textContent = refusalText(error);
    }
  }

  /** A new design (undo brings the old one back). */
  newDesign() {
    const swatch = { ...SWATCH_DEFAULTS }, chart = presetChart("stockinette", swatch.wales, swatch.courses);
    this.#editor.replace({ swatch, chart });
    this.#editor.named("", false);
    this.#editor.keep();
    $("file-status").textContent = "New swatch.";
  }

  /** Opens a project file chosen in the page's file chooser. */
  async openFile(file) {
    try {
      await this.#editor.open(readProject(await chosenText(file)), file.name.replace(/\.tessalune$/, ""));
      $("file-status").textContent = `Opened ${file.name}.`;
    } catch (error) {
      $("file-status").textContent = `${file.name} could not be opened: ${refusalText(error)}`;
    }
  }

  /** Reads a knitout file into the chart: the swatch takes its size, the gauge stays. */
  async importKnitout(file) {
    try {
      const { chart, warnings } = readKnitout(await chosenText(file));
      const swatch = checkedSwatch({ ...this.#editor.swatch, wales: chart.wales, courses: chart.courses });
      this.#editor.replace({ swatch, chart });
      await this.#editor.autosave();
      $("file-status").textContent = [`Imported ${file.name}: ${chart.wales} stitches, ${chart.courses} rows.`, ...warnings].join(" ");
    } catch (error) {
      $("file-status").textContent = `${file.name} could not be imported: ${refusalText(error)}`;
    }
  }

  /** The project files handed to the program before the page was ready, then each later one. */
  async takePendingFiles() {
    this.#bridge.listen("file-opened", (event) => this.#openFiles(event.payload));
    try {
      this.#openFiles(await command(this.#bridge, "get_pending_files", {}));
    } catch (error) {
      notice(`Opened files: ${refusalText(error)}`);
    }
  }

  #openFiles(files) {
    for (const file of Array.isArray(files) ? files : []) {
      if (file?.ext !== "tessalune") continue;
      try {
        if (typeof file.error === "string") throw new Error(`${file.error[0].toUpperCase()}${file.error.slice(1)}.`);
        if (typeof file.contents !== "string") throw new Error("The file is not text.");
        this.#editor.open(readProject(file.contents), String(file.path ?? "").split("/").pop().replace(/\.tessalune$/, ""));
        notice(`Opened ${file.path ?? "a project"}.`);
      } catch (error) {
        notice(`${file.path ?? "The file"} could not be opened: ${refusalText(error)}`);
      }
    }
  }
}
