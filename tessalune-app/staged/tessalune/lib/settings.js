// Settings writes, coalesced: one write in flight at a time; changes made meanwhile go out
// together; a transient failure (no answer came through) puts its changes back and retries after
// a pause; a write the command refused is dropped and reported, since sending the same batch
// again would be refused again and block every later change.

import { FAILURE, refusalText } from "./errors.js";

export const SETTINGS_RETRY_MS = 2000;

export class SettingsWriter {
  #send;
  #timers;
  #report;
  #waiting = new Map();
  #inFlight = false;
  #retryTimer = null;
  #failing = false;

  /**
   * `send(changes)` writes a batch and fails with an error whose `kind` is a FAILURE (only a
   * transient one is retried); `report({kind, text})` hears "failing", "saving" again and
   * "dropped" changes; `timers` is {set, clear} (setTimeout by default).
   */
  constructor(send, report = () => {}, timers = { set: setTimeout, clear: clearTimeout }) {
    this.#send = send;
    this.#report = report;
    this.#timers = timers;
  }

  /** Records one change (value null removes the key); an empty key is refused here. */
  set(key, value) {
    if (typeof key !== "string" || key === "") throw new Error("A setting key must not be empty.");
    if (value !== null && typeof value !== "string")
      throw new Error(`The setting ${key} must be a text or null.`);
    this.#waiting.delete(key); // the latest change of a key goes last
    this.#waiting.set(key, value);
    if (!this.#inFlight && this.#retryTimer === null) this.#start();
  }

  get busy() {
    return this.#inFlight || this.#waiting.size > 0;
  }

  #start() {
    const changes = [...this.#waiting].map(([key, value]) => ({ key, value }));
    this.#waiting.clear();
    this.#inFlight = true;
    Promise.resolve()
      .then(() => this.#send(changes))
      .then(
        () => this.#written(),
        (error) => this.#refused(changes, error),
      );
  }

  #written() {
    this.#inFlight = false;
    if (this.#failing) {
      this.#failing = false;
      this.#report({ kind: "saving" });
    }
    if (this.#waiting.size > 0) this.#start();
  }

  #refused(changes, error) {
    this.#inFlight = false;
    if (error?.kind !== FAILURE.TRANSIENT) {
      this.#report({ kind: "dropped", text: refusalText(error), keys: changes.map((c) => c.key) });
      if (this.#waiting.size > 0) this.#start();
      return;
    }
    const newer = this.#waiting;
    this.#waiting = new Map(changes.map((c) => [c.key, c.value]));
    for (const [key, value] of newer) {
      this.#waiting.delete(key);
      this.#waiting.set(key, value);
    }
    this.#failing = true;
    this.#report({ kind: "failing", text: refusalText(error) });
    this.#retryTimer = this.#timers.set(() => {
      this.#retryTimer = null;
      if (!this.#inFlight && this.#waiting.size > 0) this.#start();
    }, SETTINGS_RETRY_MS);
  }
}
