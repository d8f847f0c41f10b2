// The runs: the settle (the stitch net relaxed on the graphics device) and the simulation of the
// yarns through its loops, one settle batch or one simulation step per displayed frame, their
// states, progress and failures, and the preview they draw into.

import {
  CONTACT_RAMP_STEPS,
  collisionRadiusScale,
  buildInit,
  initialOps,
  SIM_DEFAULTS,
} from "./lib/init.js";
import { courseColour } from "./lib/chart.js";
import { settledMap, settledSize, stitchNet } from "./lib/stitch_net.js";
import { settledTerms } from "./lib/swatch.js";
import { chartLoopDepths, chartYarns } from "./lib/yarns.js";
import { writeRelaxNet } from "./lib/net.js";
import {
  MAX_TIMESTEP,
  SIM_SETTINGS,
  UNSTABLE_TEXT,
  firstNonFinite,
  settleLimitText,
  settleProgress,
} from "./lib/run_rules.js";
import { RunState, stateText } from "./lib/run_states.js";
import { shownError } from "./lib/errors.js";
import { StillnessTest } from "./lib/stillness.js";
import { RunRates, durationText, runVerdict, timeLeftText } from "./lib/run_cost.js";
import { ask } from "./ask.js";
import { NativeSettle, NativeSimulation, probeTier } from "./native.js";
import { Preview } from "./preview.js";
import {
  $,
  acceptField,
  emptyKeepingRoom,
  refuseField,
  showInLine,
  typedField,
} from "./page_ui.js";

const SIM_DEFAULT_VALUES = {
  setTimestep: SIM_DEFAULTS.timestep,
  setNumIterations: SIM_DEFAULTS.iterations,
};

export class Runs {
  #bridge;
  #native;
  #editor;
  #goodSettings = { ...SIM_DEFAULT_VALUES }; // the simulation settings last taken, by op
  #agreed = { settle: 0, sim: 0 }; // the longest run of each kind the person agreed to wait for, in seconds
  #device = ""; // what the simulation's status line says of the graphics device while no run speaks there

  /** `editor` holds the design a run starts from; `native` says whether the plug-in is there. */
  constructor({ bridge, native, editor }) {
    this.#bridge = bridge;
    this.#native = native;
    this.#editor = editor;
    this.tier = null;
    this.settle = null;
    this.settled = null; // {nodes, swatch, chart, atRest}
    this.sim = null;
    this.busy = false;
    this.preview = null;
    this.rates = new RunRates(); // what runs cost in this session, for the estimates before the next
    // What the runs and the preview cost, for the benchmarks: the simulation's own time, the
    // steps' round trips as the page saw them, the tube updates and the draws.
    this.stats = {
      settleBatches: 0,
      simFrames: 0,
      simChunkMs: 0,
      roundTripMs: 0,
      updateMs: 0,
      renderMs: 0,
      lastFrame: null,
      framesDrawn: 0,
    };
  }

  /** Fills the run bar's settings, makes the preview and wires the buttons. */
  mount() {
    Object.assign($("param-timestep"), { max: MAX_TIMESTEP, defaultValue: SIM_DEFAULTS.timestep });
    $("param-iterations").defaultValue = SIM_DEFAULTS.iterations;
    this.preview = new Preview($("preview"));
    this.#wire();
  }

  // Per frame: the next step or settle batch is asked for first, then what changed before this
  // frame is drawn in a task of its own, once the request has left, so that the native side
  // works while the page draws. Nothing changed, nothing drawn. A frame starts at every display
  // refresh and as soon as an answer has arrived, so that a step never waits for the next
  // refresh (on a software renderer that wait cost a third of the steps).
  startFrames() {
    const draw = () => {
      if (!this.preview.due) return; // already drawn by a frame scheduled beside this one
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
  }

  /** Asks the plug-in for its memory tier; without one, the runs are unavailable. */
  async probe() {
    try {
      this.tier = await probeTier(this.#bridge);
      $("settle").disabled = false;
      this.#showDevice(`Graphics device ready (memory tier ${this.tier}).`);
    } catch (error) {
      this.setUnavailable(shownError(error).message);
    }
  }

  setUnavailable(reason) {
    $("settle").disabled = true;
    $("simulate").disabled = true;
    this.#showDevice(`Simulation unavailable: ${reason}`);
  }

  #showDevice(text) {
    this.#device = text;
    $("sim-status").textContent = text;
  }

  // ----- the settle -----

  // Every await below may return to a page where the design changed or another run took this
  // one's place: only the run that is still the current one acts on what it awaited.
  async startSettle() {
    if (this.#refusedTyped("settle", "The settle did not start")) return;
    const { swatch, chart } = this.#editor;
    const expected = await this.#cleared("settle", swatch);
    if (expected === null || !this.#onScreen(swatch, chart)) return;
    this.drop();
    this.preview.hideLoops();
    const net = stitchNet(chart, swatch);
    // The loops' depths and colours follow from the chart alone: worked out once, not per batch.
    const settle = {
      run: new NativeSettle(this.#bridge, this.tier),
      swatch,
      chart,
      depths: chartLoopDepths(chart),
      colours: null,
      tolerance: net.constants.tolerance,
      firstMovement: null,
      started: false,
      since: performance.now(),
    };
    this.settle = settle;
    this.#runState("settle", RunState.STARTING);
    $("settle-progress").textContent = `Expected to take ${durationText(expected)}.`;
    try {
      await settle.run.start(writeRelaxNet(net));
      if (this.settle !== settle) return;
      settle.started = true;
      this.#runState("settle", RunState.RUNNING);
    } catch (error) {
      if (this.settle === settle) this.#failed("settle", error);
    }
  }

  acceptSettle() {
    if (!this.settle?.nodes) return;
    this.#finishSettle(RunState.ACCEPTED);
  }

  // Ends the settle under way: its native run goes, and its state says how it ended (nothing,
  // for one the design's change made meaningless).
  #endSettle(state) {
    this.settle.run.destroy();
    this.settle = null;
    this.#runState("settle", state);
  }

  #finishSettle(state) {
    const { nodes, swatch, chart, since } = this.settle;
    if (state !== RunState.ACCEPTED) this.#ranWhole("settle", swatch, since);
    this.settled = { nodes, swatch, chart, atRest: state === RunState.DONE };
    $("simulate").disabled = false;
    this.#endSettle(state);
    this.#showSettled(state);
  }

  // The settled size and gauge beside those on the needles, and the needles' outline behind the
  // fabric in the preview, so that draw-in and shortening show.
  #showSettled(state) {
    const { nodes, swatch, chart } = this.settled;
    const t = settledTerms(swatch, settledSize(chart, nodes));
    const figures = `${t.widthCm} × ${t.heightCm} cm, gauge ${t.stitchesPer10cm} stitches and ${t.rowsPer10cm} rows per 10 cm`;
    showInLine(
      $("settled-terms"),
      state === RunState.DONE
        ? `Settled off the needles: ${figures}. The outline behind it in the preview is its size on the needles.`
        : `Off the needles, not yet at rest: about ${figures}. The outline behind it in the preview is its size on the needles.`,
    );
    this.preview.showOutline(
      swatch.wales,
      (swatch.courses * swatch.courseHeight) / swatch.needlePitch,
    );
  }

  async #settleBatch() {
    const settle = this.settle;
    try {
      const { result, positions } = await settle.run.batch();
      if (this.settle !== settle) return;
      settle.nodes = positions;
      ++this.stats.settleBatches;
      $("preview-hint").hidden = true;
      const loops = yarnsOf(settle.chart, settle.swatch, positions, settle.depths);
      settle.colours ??= courseColours(settle.chart, loops);
      this.preview.showLoops(
        loops.positions,
        loops.curveLengths,
        settle.colours,
        1 / (settle.swatch.needlePitch * 0.001),
        settle.swatch.yarnRadius * 0.001,
        loops.normals,
      );
      settle.firstMovement ??= result.displacement;
      const percent = settleProgress(settle.firstMovement, result.displacement, settle.tolerance);
      $("settle-progress").textContent = !result.done
        ? `Settling: ${percent}% of the way to rest (${framesText(result.frames)}).`
        : result.converged
          ? `Settled after ${framesText(result.frames)}.`
          : settleLimitText(result.frames);
      // Only the settle's own movement test makes it settled; the frame limit stops it unsettled.
      if (result.done) this.#finishSettle(result.converged ? RunState.DONE : RunState.LIMIT);
    } catch (error) {
      if (this.settle === settle) this.#failed("settle", error);
    }
  }

  // ----- the simulation -----

  async startSimulation() {
    if (this.#refusedTyped("sim", "The simulation did not start")) return;
    const settled = this.settled;
    const expected = settled ? await this.#cleared("sim", settled.swatch) : null;
    if (expected === null || this.settled !== settled) return;
    this.stopSimulation();
    $("sim-status").textContent = this.#device; // an earlier run's failure is not this one's
    const { swatch, nodes, chart } = settled;
    const yarns = yarnsOf(chart, swatch, nodes);
    // A failure of a simulation that another has replaced (or that was dropped) says nothing of
    // the one on screen.
    const run = new NativeSimulation(this.#bridge, this.tier, (error) => {
      if (this.sim?.run === run) this.#failed("sim", error);
    });
    const scale = 1 / (swatch.needlePitch * 0.001);
    const sim = {
      run,
      swatch,
      steps: 0,
      radiusScale: null,
      started: false,
      since: performance.now(),
      still: new StillnessTest(1e-3 * swatch.yarnRadius * 0.001),
    };
    this.sim = sim;
    this.preview.hideLoops();
    this.preview.startYarns(
      Array.from(yarns.curveLengths),
      swatch.yarnRadius * 0.001 * scale,
      courseColours(chart, yarns),
      { normals: yarns.normals },
    );
    this.#runState("sim", RunState.STARTING);
    $("sim-progress").textContent = `Expected to come to rest in ${durationText(expected)}.`;
    try {
      const { init, effective } = buildInit(yarns, swatch);
      await run.start(init);
      if (this.sim !== sim) return;
      for (const { op, value } of initialOps(effective, yarns, swatch)) run.queue(op, value);
      // Settings changed before the start follow the first ops, as later changes would.
      for (const [id, op] of SIM_SETTINGS) {
        const value = this.#simSetting(id);
        if (value !== null && value !== SIM_DEFAULT_VALUES[op]) run.queue(op, value);
      }
      sim.started = true;
      this.#runState("sim", RunState.RUNNING);
    } catch (error) {
      if (this.sim === sim) this.#failed("sim", error);
    }
  }

  stopSimulation(state = RunState.STOPPED) {
    if (!this.sim) return;
    const { run, last, swatch, since } = this.sim;
    run.destroy();
    if (state === RunState.STILL || state === RunState.FINISHED)
      this.#ranWhole("sim", swatch, since);
    // A stopped run has no time left: its progress keeps only where it ended.
    if (last && state) this.#showSimProgress(last, "");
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
    const [, op, , check] = SIM_SETTINGS.find(([key]) => key === id);
    try {
      const value = check($(id).value.trim());
      acceptField($(id));
      this.#goodSettings[op] = value;
      return value;
    } catch (error) {
      refuseField($(id), this.#goodSettings[op], error.message);
      $("sim-status").textContent = `${error.message} It stays at ${this.#goodSettings[op]}.`;
      return null;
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
      this.stats.simChunkMs += frame.chunkMs; // the simulation's own time, against the page's
      this.stats.lastFrame = {
        seq: frame.seq,
        stepsCompleted: frame.stepsCompleted,
        chunkMs: frame.chunkMs,
        nVerts: frame.nVerts,
        payloadKind: frame.payloadKind,
      };
      if (frame.renderData && firstNonFinite(frame.renderData) >= 0) {
        this.stopSimulation(RunState.UNSTABLE);
        $("sim-status").textContent = UNSTABLE_TEXT;
        return;
      }
      if (frame.renderData) {
        const start = performance.now();
        this.preview.updateYarns(frame.renderData);
        this.stats.updateMs += performance.now() - start;
      }
      sim.last = frame;
      this.#showSimProgress(
        frame,
        timeLeftText("sim", sim.swatch, this.rates, {
          done: frame.stepsCompleted,
          total: frame.totalSteps,
          seconds: (performance.now() - sim.since) / 1000,
        }),
      );
      // The yarns move while their contacts thicken: only after that may they count as still.
      if (frame.stepsCompleted >= frame.totalSteps) this.stopSimulation(RunState.FINISHED);
      else if (sim.steps > CONTACT_RAMP_STEPS && sim.still.feed(frame.maxDisplacement))
        this.stopSimulation(RunState.STILL);
    } catch (error) {
      if (this.sim === sim) this.#failed("sim", error);
    }
  }

  // ----- both runs -----

  // Whether a value typed for the run was refused: then the run's status line says so, as the
  // field's does, until a run of that kind starts or the design changes.
  #refusedTyped(kind, said) {
    const refused = this.#editor.takeTyped();
    if (refused === null) return false;
    const status = $(`${kind}-status`);
    status.textContent = `${said}: ${refused}`;
    status.dataset.refusal = "typed";
    return true;
  }

  // The seconds a run of `kind` on `swatch` is expected to take once it may start, or null: one
  // the program cannot hold is refused with the reason, one longer than the page starts unasked
  // is asked about first.
  async #cleared(kind, swatch) {
    const verdict = runVerdict(kind, swatch, {
      rates: this.rates,
      agreedSeconds: this.#agreed[kind],
    });
    const status = $(`${kind}-status`);
    if (verdict.go === "refuse") {
      status.textContent = verdict.text;
      status.dataset.refusal = "size";
      return null;
    }
    if (status.dataset.refusal) {
      // an earlier swatch's refusal no longer holds
      status.textContent = "";
      delete status.dataset.refusal;
    }
    if (verdict.go === "ask") {
      const answer = await ask({
        title: verdict.title,
        text: verdict.text,
        choices: [
          ["start", "Start"],
          ["cancel", "Cancel"],
        ],
      });
      if (answer !== "start") return null;
      this.#agreed[kind] = Math.max(this.#agreed[kind], verdict.seconds);
    }
    return verdict.seconds;
  }

  // A run that went to its own end, from its start: what whole runs take in this session sets
  // the estimates of the next ones (a run cut short says little of that).
  #ranWhole(kind, swatch, since) {
    this.rates.observe(kind, swatch, (performance.now() - since) / 1000);
  }

  /**
   * A changed design makes every result of the old one wrong: runs stop, their results leave
   * the preview, every run's state, progress and status line goes (they spoke of the old
   * design), and Simulate waits for the new design's settle.
   */
  drop() {
    if (this.settle) this.#endSettle(null);
    this.stopSimulation(null);
    if (this.settled || this.preview?.shows) this.preview?.clear();
    this.settled = null;
    $("simulate").disabled = true;
    $("preview-hint").hidden = false;
    for (const id of ["settle-progress", "settle-status", "sim-progress"]) $(id).textContent = "";
    // The settled size stands above the chart: its room stays, so that the chart stays in place
    // under the edit that cleared it.
    emptyKeepingRoom($("settled-terms"));
    $("sim-status").textContent = this.#device;
    for (const kind of ["settle", "sim"]) {
      this.#runState(kind, null);
      delete $(`${kind}-status`).dataset.refusal;
    }
  }

  // Whether the editor still shows the design of `swatch` and `chart`.
  #onScreen(swatch, chart) {
    return this.#editor.swatch === swatch && this.#editor.chart === chart;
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

  #failed(which, error) {
    const shown = shownError(error);
    $(`${which}-status`).textContent = `${shown.label}: ${shown.message} (${shown.action})`;
    if (which === "sim") this.stopSimulation(RunState.FAILED);
    else if (this.settle) this.#endSettle(RunState.FAILED);
  }

  // `state` null: no run of this kind speaks of the design on screen.
  #runState(which, state) {
    if (state === null) delete document.body.dataset[which];
    else document.body.dataset[which] = state;
    $(`${which}-state`).textContent = state === null ? "" : stateText(state);
    $("accept").disabled = !this.settle;
    $("stop").disabled = !this.sim;
  }

  #wire() {
    for (const which of ["front", "back", "reset"])
      $(`view-${which}`).onclick = () => this.preview.view(which);
    $("settle").onclick = () => this.startSettle();
    $("accept").onclick = () => this.acceptSettle();
    $("simulate").onclick = () => this.startSimulation();
    $("stop").onclick = () => this.stopSimulation();
    for (const [id, op] of SIM_SETTINGS) {
      const take = () => {
        const value = this.#simSetting(id);
        if (value === null) return;
        $("sim-status").textContent = "";
        this.changeParameter(op, value);
      };
      $(id).onchange = take;
      typedField($(id), { take, committed: () => String(this.#goodSettings[op]) });
    }
    $("param-collisions").onchange = (e) =>
      this.changeParameter("setCollisionsEnabled", e.target.checked);
    if (!this.#native) $("simulate").disabled = true;
  }
}

// The yarns through the loops of `nodes`, in metres (`depths`: the chart's loop depths, when known).
function yarnsOf(chart, swatch, nodes, depths) {
  const mm = 0.001;
  return chartYarns(
    chart,
    settledMap(chart, nodes),
    {
      yarnRadius: swatch.yarnRadius * mm,
      pitch: swatch.needlePitch * mm,
      courseHeight: swatch.courseHeight * mm,
    },
    depths,
  );
}

function framesText(frames) {
  return `${frames} frame${frames === 1 ? "" : "s"}`;
}

function courseColours(chart, yarns) {
  return Array.from(yarns.yarnCourses, (j) => courseColour(chart, j));
}
