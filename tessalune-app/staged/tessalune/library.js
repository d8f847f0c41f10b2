// The library: each kept swatch with the day it was kept, opened or deleted from the list;
// deleting and replacing ask first, in the list itself; every action says what it did.

import { readProject } from "./lib/files.js";
import { AUTOSAVE_STORE } from "./editor.js";
import { $, guard, sayStopped } from "./page_ui.js";

const button = (textContent, className) =>
  Object.assign(document.createElement("button"), { textContent, className });

const LIBRARY_PREFIX = "swatch-library:";

export class Library {
  #local;
  #editor;
  #replacing;

  /** `local` is the store the swatches are kept in (beside the autosave); `editor` holds the
   * design; `replacing(doing, replace)` lets `replace()` put another design in its place in its
   * turn, once the design may give way, and answers whether it did. */
  constructor({ local, editor, replacing }) {
    this.#local = local;
    this.#editor = editor;
    this.#replacing = replacing;
  }

  mount() {
    const keep = () => guard(() => this.keep($("library-name").value.trim()));
    $("library-save").onclick = keep;
    $("library-name").onkeydown = (event) => {
      if (event.key !== "Enter" || event.isComposing) return;
      event.preventDefault();
      keep();
    };
  }

  /** Lists the kept swatches again. */
  async refresh() {
    const keys = (await this.#local.list(AUTOSAVE_STORE))
      .filter((k) => k.startsWith(LIBRARY_PREFIX))
      .sort();
    const entries = await Promise.all(
      keys.map(async (key) => ({
        key,
        doc: await this.#local.getJson(AUTOSAVE_STORE, key).catch(() => null),
      })),
    );
    $("library").replaceChildren(...entries.map(({ key, doc }) => this.#item(key, doc)));
  }

  /** Keeps the design under `name`; one kept under that name already is replaced once confirmed. */
  async keep(name) {
    if (!name) throw new Error("Give the swatch a name to keep it under.");
    const refused = this.#editor.takeTyped();
    if (refused !== null) {
      sayStopped($("library-status"), `Nothing was kept: ${refused}`);
      return;
    }
    const key = LIBRARY_PREFIX + name;
    const keep = async () => {
      const doc = {
        ...JSON.parse(this.#editor.projectText(name)),
        keptAt: new Date().toISOString(),
      };
      // A copy in the library is no save of the document: its file, if any, still holds what
      // it held, so the unsaved mark stays.
      await this.#local.putJson(AUTOSAVE_STORE, key, doc);
      await this.refresh();
      $("library-status").textContent = `Kept “${name}” in the library.`;
    };
    const existing = [...$("library").children].find((li) => li.dataset.key === key);
    if (existing) this.#ask(existing, `Replace the kept “${name}”?`, "Replace", keep);
    else await keep();
  }

  #item(key, doc) {
    const item = document.createElement("li");
    item.dataset.key = key;
    const name = key.slice(LIBRARY_PREFIX.length);
    const kept = typeof doc?.keptAt === "string" ? new Date(doc.keptAt) : null;
    const label = Object.assign(document.createElement("span"), {
      textContent:
        kept && !Number.isNaN(kept.getTime()) ? `${name} · ${kept.toLocaleDateString()}` : name,
      title: name,
    });
    const open = button("Open", "library-open");
    const remove = button("Delete", "library-delete");
    open.onclick = () =>
      guard(async () => {
        const design = readProject(await this.#local.getJson(AUTOSAVE_STORE, key));
        const opened = await this.#replacing(`opening “${name}”`, async () => {
          // No file holds it: it shows as unsaved until it is saved in one.
          await this.#editor.open(design, name, { inFile: false });
          // Said once the design is kept, so that a restart right after brings this one back.
          $("library-status").textContent = `Opened “${name}”.`;
        });
        if (!opened)
          $("library-status").textContent = `“${name}” was not opened; the design is as it was.`;
      });
    remove.onclick = () =>
      this.#ask(item, `Delete “${name}” from the library?`, "Delete", async () => {
        await this.#local.delete(AUTOSAVE_STORE, key);
        await this.refresh();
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
    const confirm = button(yesText, "library-confirm");
    const cancel = button("Cancel", "library-cancel");
    confirm.onclick = () =>
      guard(async () => {
        back();
        await yes();
      });
    cancel.onclick = back;
    item.replaceChildren(text, confirm, cancel);
  }
}
