// The shell's settings and local-data store, the save endpoint and the link opener. Every
// local-data command goes through one queue; each starts after the one before has finished.

import { bytesToBase64 } from "./lib/base64.js";
import { CallQueue } from "./lib/chain.js";
import { commandFailure } from "./lib/errors.js";
import {
  decodeJson,
  encodeJson,
  readGetAnswer,
  readListAnswer,
  readSettingsAnswer,
} from "./lib/stored.js";

/** Sends one shell command; every one goes through here, so its failure arrives classified (lib/errors.js). */
export function command(bridge, key, args, options) {
  return bridge.invoke(key, args, options).catch((value) => {
    throw commandFailure(value);
  });
}

export class LocalData {
  #bridge;
  #calls = new CallQueue();

  constructor(bridge) {
    this.#bridge = bridge;
  }

  #queue(key, args, options) {
    return this.#calls.push(() => command(this.#bridge, key, args, options));
  }

  /** The bytes under store/key, or null when absent. */
  async get(store, key) {
    return readGetAnswer(await this.#queue("storage_get", { store, key }), store, key);
  }

  async getJson(store, key) {
    const bytes = await this.get(store, key);
    return bytes === null ? null : decodeJson(bytes, store, key);
  }

  putJson(store, key, value) {
    const headers = { "x-store": encodeURIComponent(store), "x-key": encodeURIComponent(key) };
    return this.#queue("storage_put", encodeJson(value), { headers });
  }

  delete(store, key) {
    return this.#queue("storage_delete", { store, key });
  }

  async list(store) {
    return readListAnswer(await this.#queue("storage_list", { store }), store);
  }

  clear(store) {
    return this.#queue("storage_clear", { store });
  }
}

/** The settings map, read once at start. */
export async function readSettings(bridge) {
  return readSettingsAnswer(await command(bridge, "storage_settings_read", {}));
}

/** One batch of settings changes; a failure carries its kind. */
export function writeSettings(bridge, changes) {
  return command(bridge, "storage_settings_write", { changes });
}

/**
 * Saves bytes through the save dialog: answers { outcome: "saved" or "cancelled", name: the file
 * chosen, path: its whole path, folder: its folder as its owner reads it ("~/designs"), again: a
 * ticket to write it once more }, or throws why the save failed (another save's dialog still
 * open, a write refused). The page server takes only saves carrying the secret that the
 * bridge hands to this launch's own pages. `designFile`, the path of the file the design was
 * saved to or opened from, lets the dialog start in that file's folder (the program honours it
 * only for a file it saved or was handed itself). `again`, the ticket a save answered, writes
 * that save's file once more without a dialog. `direct` writes the design's file itself without a
 * dialog, when the program knows that file (else the dialog asks as usual).
 */
export async function saveFile(
  filename,
  bytes,
  { designFile = "", again = "", direct = false } = {},
) {
  const secret = globalThis.__DESKTOP_BRIDGE__?.pageSecret ?? "";
  const headers = { "Content-Type": "application/json", "X-Save-Token": secret };
  if (designFile) headers["X-Design-File"] = encodeURIComponent(designFile);
  if (designFile && direct) headers["X-Save-Direct"] = "1";
  if (again) headers["X-Save-Again"] = again;
  const response = await fetch("/save-file", {
    method: "POST",
    headers,
    body: JSON.stringify({ filename, data: bytesToBase64(bytes) }),
  }).catch((error) => {
    throw commandFailure(error); // no answer came: the program did not answer the page
  });
  if (response.status === 409)
    throw new Error(`Saving ${filename} failed: another save dialog is still open.`);
  const header = (name) => {
    const value = response.headers.get(name);
    try {
      return value === null ? "" : decodeURIComponent(value);
    } catch {
      return value;
    }
  };
  if (!response.ok) {
    const why = header("X-Save-Error") || (await response.text()).trim();
    const chosen = header("X-Saved-Name") || filename;
    throw new Error(`Saving ${chosen} failed${why ? `: ${why}` : ` (${response.status})`}.`);
  }
  return {
    outcome: header("X-Save-Outcome") || "saved",
    name: header("X-Saved-Name") || filename,
    path: header("X-Saved-Path"),
    folder: header("X-Saved-Folder"),
    again: header("X-Save-Again"),
  };
}

/** Opens an outside page in the system's browser; the refusal is thrown. */
export async function openExternal(bridge, url) {
  await command(bridge, "open_external_url", { url });
}
