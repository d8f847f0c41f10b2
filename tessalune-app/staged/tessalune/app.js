// The swatch page, put together: the editor, the runs, the files and the library, wired to one
// another and to the native side; the appearance, the settings and the help link belong to the
// page as a whole.

import { refusalText } from "./lib/errors.js";
import { SettingsWriter } from "./lib/settings.js";
import { LocalData, openExternal, writeSettings } from "./local_data.js";
import { AUTOSAVE_STORE, Editor } from "./editor.js";
import { Runs } from "./runs.js";
import { FilesPanel } from "./files_panel.js";
import { Library } from "./library.js";
import { $, forgetDesignLines, mountPage, notice } from "./page_ui.js";

const HELP_URL = "https://tessalune.app/help/swatch";

export class SwatchPage {
  constructor({ bridge, hostKind, settings }) {
    this.bridge = bridge;
    this.desktop = hostKind.startsWith("desktop");
    this.native = hostKind === "desktop-macos";
    this.settings = settings;
    this.local = this.desktop ? new LocalData(bridge) : null;
    this.settingsWriter = this.desktop
      ? new SettingsWriter(
          (changes) => writeSettings(bridge, changes),
          (note) => settingsNote(note),
        )
      : null;
    this.editor = new Editor({
      local: this.local,
      dropRuns: () => this.runs.designChanged(),
      opened: () => this.runs.preview?.view("front"), // another design is first seen from the front
      changed: () => forgetDesignLines(),
    });
    this.runs = new Runs({ bridge, native: this.native, editor: this.editor });
    this.files = new FilesPanel({ bridge, editor: this.editor, runs: this.runs });
    this.library = new Library({
      local: this.local,
      editor: this.editor,
      replacing: (doing, replace) => this.files.replacing(doing, replace),
    });
  }

  /** Builds the page, then the start-up calls: clear PIXEL_STORAGE, look up autosave_current, the autosave, probe_tier. */
  async start() {
    mountPage();
    this.editor.mount();
    this.runs.mount();
    this.files.mount();
    this.library.mount();
    this.#wire();
    this.#applyTheme(this.settings.theme ?? "dark");
    this.runs.startFrames();
    if (this.desktop) await this.#startLocalData();
    // Only once the autosave was read back: the window's close waits for the last edit's autosave.
    this.bridge?.whenClosing?.(() => this.editor.flush());
    if (this.native) await this.runs.probe();
    else this.runs.setUnavailable("The native simulation runs only in the desktop application.");
    if (this.desktop) await this.files.takePendingFiles();
    // The window loaded the page again after its process ended: say so, and why.
    if (this.bridge?.loadNote) notice(this.bridge.loadNote);
    document.body.dataset.ready = "yes";
  }

  async #startLocalData() {
    try {
      await this.local.clear("PIXEL_STORAGE");
      // Every start also looks up `autosave_current`, in the start-up's fixed order of calls;
      // this page keeps nothing under that key, so its answer is not used.
      await this.local.getJson(AUTOSAVE_STORE, "autosave_current").catch(() => null);
      await this.editor.restore();
      await this.library.refresh();
    } catch (error) {
      notice(`Local data: ${refusalText(error)}`, { lasting: true });
    }
  }

  setSetting(key, value) {
    if (key === "theme") this.#applyTheme(value);
    this.settingsWriter?.set(key, value);
  }

  #applyTheme(theme) {
    document.body.dataset.theme = theme;
    this.runs.preview?.setTheme(theme);
    if (this.editor.chartView?.chart) this.editor.showChart();
    $("theme").value = theme;
  }

  #wire() {
    // The side the preview shows, pressed among its buttons.
    const pressSide = (side) => {
      $("view-front").setAttribute("aria-pressed", String(side === 1));
      $("view-back").setAttribute("aria-pressed", String(side === -1));
    };
    this.runs.preview.onSide = pressSide;
    pressSide(this.runs.preview.side);
    // The window's Edit menu asks for an undo or a redo by name.
    this.bridge?.listen("edit", ({ payload }) => {
      if (payload === "undo" || payload === "redo") this.editor.stepHistory(payload);
    });
    $("theme").onchange = (e) => this.setSetting("theme", e.target.value);
    $("help").href = HELP_URL;
    $("help").onclick = (e) => {
      e.preventDefault();
      if (!this.desktop) return window.open(HELP_URL, "_blank", "noopener");
      openExternal(this.bridge, HELP_URL).catch((error) =>
        notice(`The help page could not be opened: ${refusalText(error)}`),
      );
    };
  }
}

function settingsNote(note) {
  if (note.kind === "failing")
    notice(`Settings are not being saved: ${note.text}`, { lasting: true });
  else if (note.kind === "dropped")
    notice(`A settings change was refused and dropped: ${note.text}`);
  else notice("Settings are being saved again.");
}
