// The design's files: New, Open…, Save and Save As (with their shortcuts), the knitout and
// written-instructions exports, the knitout import, and the project files handed to the program.

import { checkedSwatch, SWATCH_DEFAULTS } from "./lib/swatch.js";
import { checkedChart, presetChart, sameChart } from "./lib/chart.js";
import { knitoutText } from "./lib/knitout.js";
import { readKnitout } from "./lib/knitout_read.js";
import { settledFigures, writtenInstructions } from "./lib/instructions.js";
import { projectStem, readProject, suggestedName } from "./lib/files.js";
import { refusalText } from "./lib/errors.js";
import { utf8 } from "./lib/base64.js";
import { CallQueue } from "./lib/chain.js";
import { command, saveFile } from "./local_data.js";
import { ask, inTurn } from "./ask.js";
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
  // What replaces the design (a new one, a file opened or imported, a library swatch), one at a
  // time: a second waits until the first has asked its question and done its work, so that each
  // question speaks of the design on screen when it shows.
  #replacements = new CallQueue();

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
   * save dialog, in its turn after any question or dialog already up; `direct`: the project into
   * the design's own file without a dialog, when the program knows that file (else the dialog
   * asks). Answers whether the file was written. */
  async save(kind, { as = false, direct = false } = {}) {
    const field = document.activeElement;
    const refused = this.#editor.takeTyped();
    if (refused !== null) {
      const line = `Nothing was written: ${refused}`;
      sayStopped($("file-status"), line);
      // Left, the field shows its last good value again: the refused one this names is gone.
      field?.addEventListener(
        "focusout",
        () => {
          if ($("file-status").textContent === line) $("file-status").textContent = "";
        },
        { once: true },
      );
      return false;
    }
    return inTurn(() => this.#write(kind, { as, direct }));
  }

  // The save itself, of the design as it is when its turn comes.
  async #write(kind, { as, direct }) {
    const editor = this.#editor;
    const name = suggestedName(kind, editor.doc.name, { as });
    const texts = {
      project: () => editor.projectText(projectStem(name)),
      knitout: () => knitoutText(editor.chart, { needlePitch: editor.swatch.needlePitch }),
      passes: () =>
        writtenInstructions(
          editor.chart,
          editor.swatch,
          settledFigures(this.#runs?.settled, editor.chart, editor.swatch),
        ),
    };
    $("file-status").textContent = `Saving ${name}…`;
    try {
      const answer = await saveFile(name, utf8(texts[kind]()), {
        designFile: editor.file.path ?? "",
        direct: direct && kind === "project" && !as,
      });
      if (answer.outcome === "cancelled") {
        $("file-status").textContent = "Save cancelled; nothing was written.";
        return false;
      }
      const saved = `Saved as ${answer.name}${answer.folder ? ` in ${answer.folder}` : ""}.`;
      if (kind !== "project") {
        $("file-status").textContent = saved;
        return true;
      }
      const named = projectStem(answer.name);
      // Named otherwise in the dialog: the project carries the name its file was given. "Saved"
      // shows once the file holds that name and the design on screen is called by it.
      let status = saved;
      if (named !== projectStem(name) && answer.again)
        await saveFile(answer.name, utf8(editor.projectText(named)), { again: answer.again }).catch(
          (error) => {
            status =
              `${saved.slice(0, -1)}, though the design inside it is still called ` +
              `“${projectStem(name)}”: ${refusalText(error)}`;
          },
        );
      editor.named(named, false);
      editor.file.path = answer.path;
      editor.keep();
      $("file-status").textContent = status;
      return true;
    } catch (error) {
      $("file-status").textContent = `The file could not be saved: ${refusalText(error)}`;
      return false;
    }
  }

  /**
   * Whether the design in the editor may give way to another (`doing`: what replaces it, as in
   * "opening Moss.tessalune"): at once when it has no unsaved changes; otherwise the person is
   * asked to save them, let them go, or cancel. The autosave is no save of theirs. The question
   * waits for any save dialog up now.
   */
  async mayReplace(doing) {
    // Asked when its turn comes, after any save dialog up now: of the design as it is then.
    const answer = await ask(() => {
      const { doc, file } = this.#editor;
      if (!doc.unsaved) return null;
      return {
        title: "Save your changes?",
        text:
          `“${doc.name || "Untitled swatch"}” has changes that are not saved in a file. ` +
          `Save them before ${doing}?`,
        // A design with a file of its own is saved there, with no dialog.
        choices: [
          ["save", file.path ? "Save" : "Save…"],
          ["discard", "Don’t save"],
          ["cancel", "Cancel"],
        ],
      };
    });
    if (answer === null) return true;
    if (answer === "save") return this.save("project", { direct: true });
    return answer === "discard";
  }

  /**
   * In its turn after every replacement asked for before it: asks whether the design may give way
   * (as mayReplace, with `doing`), then lets `replace()` put the other design in its place.
   * Answers whether it did.
   */
  replacing(doing, replace) {
    return this.#replacements.push(async () => {
      if (!(await this.mayReplace(doing))) return false;
      await replace();
      return true;
    });
  }

  /** A new design (undo brings the old one back). */
  async newDesign() {
    const swatch = { ...SWATCH_DEFAULTS },
      chart = presetChart("stockinette", swatch.wales, swatch.courses);
    const replaced = await this.replacing("starting a new swatch", async () => {
      await this.#editor.open({ swatch, chart }, "");
      $("file-status").textContent = "New swatch.";
    });
    if (!replaced) this.#kept();
  }

  /** Opens a project file chosen in the page's file chooser. */
  async openFile(file) {
    try {
      const path = await this.#chosenPath(file.name);
      const design = readProject(await chosenText(file));
      const replaced = await this.replacing(`opening ${file.name}`, async () => {
        await this.#editor.open(design, projectStem(file.name), { path });
        $("file-status").textContent = `Opened ${file.name}.`;
      });
      if (!replaced) this.#kept();
    } catch (error) {
      $("file-status").textContent = `${file.name} could not be opened: ${refusalText(error)}`;
    }
  }

  // Where the file just picked in the chooser under `name` lies, which the program learnt as the
  // person picked it; "" when it cannot say (the browser, an older program).
  async #chosenPath(name) {
    if (!this.#bridge) return "";
    const path = await command(this.#bridge, "chosen_file", { name }).catch(() => null);
    return typeof path === "string" ? path : "";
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
      const replaced = await this.replacing(`importing ${file.name}`, async () => {
        this.#editor.replace({ swatch, chart });
        await this.#editor.autosave();
        $("file-status").textContent = [
          `Imported ${file.name}: ${chart.wales} stitches, ${chart.courses} rows.`,
          ...warnings,
        ].join(" ");
      });
      if (!replaced) this.#kept();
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
        const replaced = await this.replacing(`opening ${name || "the file"}`, async () => {
          await this.#editor.open(design, projectStem(name), { path: String(file.path ?? "") });
          notice(`Opened ${file.path ?? "a project"}.`);
        });
        if (!replaced)
          notice(`${file.path ?? "The file"} was not opened; the design is as it was.`);
      } catch (error) {
        notice(`${file.path ?? "The file"} could not be opened: ${refusalText(error)}`, {
          lasting: true,
        });
      }
    }
  }
}
