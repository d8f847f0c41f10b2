// What the page shows of its runs: the run bar's buttons, each run's state, progress and status
// lines, the settled size above the chart and the simulation's settings, in the words a designer
// reads. The runs (runs.js) say what happened; this puts it on the page.

import { SIM_DEFAULTS } from "./lib/init.js";
import { MAX_TIMESTEP, SIM_SETTINGS, settleLimitText } from "./lib/run_rules.js";
import { stateText } from "./lib/run_states.js";
import { shownError } from "./lib/errors.js";
import { durationText } from "./lib/run_cost.js";
import {
  $,
  acceptField,
  emptyKeepingRoom,
  refuseField,
  sayKeepingRoom,
  showInLine,
  typedField,
} from "./page_ui.js";

const KINDS = ["settle", "sim"];

export class RunsView {
  #device = ""; // what the simulation's status line says of the graphics device while no run speaks there

  /** Fills the run bar's settings. */
  mount() {
    Object.assign($("param-timestep"), { max: MAX_TIMESTEP, defaultValue: SIM_DEFAULTS.timestep });
    $("param-iterations").defaultValue = SIM_DEFAULTS.iterations;
  }

  /**
   * Wires the run bar: `on` holds settle, accept, simulate, stop, view(which), setting(id) and
   * collisions(enabled), each called when its control is used, and committed(id), the text of
   * the simulation setting `id` in force (typing that differs from it is taken before a run).
   */
  wire(on) {
    for (const which of ["front", "back", "reset"])
      $(`view-${which}`).onclick = () => on.view(which);
    $("settle").onclick = on.settle;
    $("accept").onclick = on.accept;
    $("simulate").onclick = on.simulate;
    $("stop").onclick = on.stop;
    for (const [id] of SIM_SETTINGS) {
      $(id).onchange = () => on.setting(id);
      typedField($(id), { take: () => on.setting(id), committed: () => on.committed(id) });
    }
    $("param-collisions").onchange = (e) => on.collisions(e.target.checked);
  }

  /** The graphics device is ready at `tier`: runs may start. */
  ready(tier) {
    $("settle").disabled = false;
    this.#showDevice(`Graphics device ready (memory tier ${tier}).`);
  }

  /** No run can go, for `reason`. */
  unavailable(reason) {
    $("settle").disabled = true;
    $("simulate").disabled = true;
    this.#showDevice(`Simulation unavailable: ${reason}`);
  }

  #showDevice(text) {
    this.#device = text;
    $("sim-status").textContent = text;
  }

  /**
   * Whether the button that starts a run of `kind` is busy taking the machine's pace, before the
   * run starts or its question opens.
   */
  measuring(kind, yes) {
    const button = $(kind === "settle" ? "settle" : "simulate");
    if (yes) button.setAttribute("aria-busy", "true");
    else button.removeAttribute("aria-busy");
  }

  /** Whether Simulate can be pressed. */
  simulatable(yes) {
    $("simulate").disabled = !yes;
  }

  /**
   * The state of the run of `kind` ("settle", "sim"); null: no run of that kind speaks of the
   * design on screen. `live` says which runs are under way, for Accept and Stop.
   */
  runState(kind, state, live) {
    if (state === null) delete document.body.dataset[kind];
    else document.body.dataset[kind] = state;
    $(`${kind}-state`).textContent = state === null ? "" : stateText(state);
    $("accept").disabled = !live.settle;
    $("stop").disabled = !live.sim;
  }

  /** Before a run of `kind` answers: how long it is expected to take. */
  expected(kind, seconds) {
    $(`${kind}-progress`).textContent =
      kind === "settle"
        ? `Expected to take ${durationText(seconds)}.`
        : `Expected to come to rest in ${durationText(seconds)}.`;
  }

  /** The settle's progress line. */
  settleProgress(text) {
    $("settle-progress").textContent = text;
  }

  /** The simulation's progress line at `frame`, with `left` (what it has left; "" for none). */
  simProgress(frame, left) {
    $("sim-progress").textContent =
      `Step ${frame.stepsCompleted} of ${frame.totalSteps}${left ? `, ${left}` : ""}; yarns touching at ${frame.nContacts} places.`;
  }

  /** The run of `kind` failed with `error`. */
  failed(kind, error) {
    const shown = shownError(error);
    this.status(kind, `${shown.label}: ${shown.message} (${shown.action})`);
  }

  /**
   * The status line of `kind` says `text`. It keeps its room: a setting taken as its field is
   * left may speak here during the press of a button in the run bar, which must not move.
   */
  status(kind, text) {
    sayKeepingRoom($(`${kind}-status`), text);
  }

  /** The simulation's status line speaks of the graphics device again (a new run starts). */
  deviceStatus() {
    $("sim-status").textContent = this.#device;
  }

  /**
   * A run of `kind` is refused, in `text`, for its size or for a value typed for it (`why`,
   * "size" or "typed"): the line says so until a later start or a change of the design.
   */
  refuse(kind, text, why = "size") {
    const status = $(`${kind}-status`);
    status.textContent = text;
    status.dataset.refusal = why;
  }

  /** An earlier refusal of `kind` no longer holds. */
  unrefuse(kind) {
    const status = $(`${kind}-status`);
    if (!status.dataset.refusal) return;
    status.textContent = "";
    delete status.dataset.refusal;
  }

  /**
   * The settled size and gauge (`terms` of settledTerms) beside those on the needles, at rest or
   * not (`atRest`), and what of them not to trust with a yarn whose loops would jam (`jams`).
   */
  settled(terms, atRest, jams) {
    const figures = `${terms.widthCm} × ${terms.heightCm} cm, gauge ${terms.stitchesPer10cm} stitches and ${terms.rowsPer10cm} rows per 10 cm`;
    // Loops that would jam settle all the same, into a fabric no needles would make.
    const caveat = jams
      ? " These figures are not to be trusted: the yarn is too thick for these stitches, so its loops would jam."
      : "";
    showInLine(
      $("settled-terms"),
      (atRest
        ? `Settled off the needles: ${figures}. The outline behind it in the preview is its size on the needles.`
        : `Off the needles, not yet at rest: about ${figures}. The outline behind it in the preview is its size on the needles.`) +
        caveat,
    );
  }

  /** Whether the preview shows something; the hint stands over it while it doesn't. */
  previewShows(yes) {
    $("preview-hint").hidden = yes;
  }

  /**
   * Nothing said of an earlier design stays: every run's state, progress and status line goes,
   * and Simulate waits for a settle.
   */
  clear() {
    $("simulate").disabled = true;
    $("preview-hint").hidden = false;
    for (const id of ["settle-progress", "settle-status", "sim-progress"]) $(id).textContent = "";
    // The settled size stands above the chart: its room stays, so that the chart stays in place
    // under the edit that cleared it.
    emptyKeepingRoom($("settled-terms"));
    $("sim-status").textContent = this.#device;
    for (const kind of KINDS) delete $(`${kind}-status`).dataset.refusal;
  }

  /**
   * The simulation setting `id` as typed, checked by `check`: its value, or null with the field
   * marked and the reason shown (it goes back to `lastGood`).
   */
  simSetting(id, check, lastGood) {
    try {
      const value = check($(id).value.trim());
      acceptField($(id));
      return value;
    } catch (error) {
      refuseField($(id), lastGood, error.message);
      this.status("sim", `${error.message} It stays at ${lastGood}.`);
      return null;
    }
  }
}

/** A settle's progress line, from its latest batch; `left`, what it has left ("" for nothing said). */
export function settleProgressText({ done, converged, frames }, percent, left = "") {
  if (!done)
    return `Settling: ${percent}% of the way to rest (${framesText(frames)})${left ? `, ${left}` : ""}.`;
  return converged ? `Settled after ${framesText(frames)}.` : settleLimitText(frames);
}

function framesText(frames) {
  return `${frames} frame${frames === 1 ? "" : "s"}`;
}
