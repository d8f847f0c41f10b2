// The runs: the settle (the stitch net relaxed on the graphics device) and the simulation of the
// yarns through its loops, one settle batch or one simulation step per displayed frame, their
// states, progress and failures, and the preview they draw into.

import { collisionRadiusScale, buildInit, initialOps, SIM_DEFAULTS } from "./lib/init.js";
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
  timeLeftText,
} from "./lib/run_rules.js";
import { RunState, stateText } from "./lib/run_states.js";
import { shownError } from "./lib/errors.js";
import { StillnessTest } from "./lib/stillness.js";
import { RunRates, durationText, runVerdict } from "./lib/run_cost.js";
import { ask } from "./ask.js";
import { NativeSettle, NativeSimulation, probeTier } from "./native.js";
import { Preview } from "./preview.js";
import { $, acceptField, refuseField } from "./page_ui.js";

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
  #meter = null; // the run being timed: {run, since, units}

  /** `editor` holds the design a run starts from; `native` says whether the plug-in is there. */
  constructor({ bridge, native, editor }) {
    this.#bridge = bridge;
    this.#native = native;
    this.#editor = editor;
    this.tier = null;
    this.settle = null;
    this.settled = null; // {nodes, swatch, chart}
    // Frames a settle may take, when lower than its net's own limit: for tests of a settle that
    // stops at its limit without waiting for one that really takes that long.
    this.settleFrameLimit = null;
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
      $("sim-status").textContent = `Graphics device ready (memory tier ${this.tier}).`;
    } catch (error) {
      this.setUnavailable(shownError(error).message);
    }
  }

  setUnavailable(reason) {
    $("settle").disabled = true;
    $("simulate").disabled = true;
    $("sim-status").textContent = `Simulation unavailable: ${reason}`;
  }

  // ----- the settle -----

  async startSettle() {
    if (this.#editor.takeTyped() !== null) return; // the field says why
    const expected = await this.#cleared("settle", this.#editor.swatch);
    if (expected === null) return;
    this.drop();
    this.preview.hideLoops();
    const { swatch, chart } = this.#editor;
    const net = stitchNet(chart, swatch);
    if (this.settleFrameLimit) net.maxFrames = Math.min(net.maxFrames, this.settleFrameLimit);
    const settle = new NativeSettle(this.#bridge, this.tier);
    // The loops' depths and colours follow from the chart alone: worked out once, not per batch.
    this.settle = {
      run: settle,
      swatch,
      chart,
      depths: chartLoopDepths(chart),
      colours: null,
      tolerance: net.constants.tolerance,
      firstMovement: null,
      started: false,
    };
    this.#runState("settle", RunState.STARTING);
    $("settle-progress").textContent = `Expected to take ${durationText(expected)}.`;
    try {
      await settle.start(writeRelaxNet(net));
      this.settle.started = true;
      this.#runState("settle", RunState.RUNNING);
    } catch (error) {
      this.#failed("settle", error);
    }
  }

  acceptSettle() {
    if (!this.settle?.nodes) return;
    this.#finishSettle(RunState.ACCEPTED);
  }

  // Ends the settle under way: its native run goes, and its state says how it ended.
  #endSettle(state) {
    this.settle.run.destroy();
    this.settle = null;
    this.#runState("settle", state);
  }

  #finishSettle(state) {
    const { nodes, swatch, chart } = this.settle;
    this.settled = { nodes, swatch, chart };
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
    $("settled-terms").textContent =
      state === RunState.DONE
        ? `Settled off the needles: ${figures}. The outline behind it in the preview is its size on the needles.`
        : `Off the needles, not yet at rest: about ${figures}. The outline behind it in the preview is its size on the needles.`;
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
      );
      settle.firstMovement ??= result.displacement;
      const percent = settleProgress(settle.firstMovement, result.displacement, settle.tolerance);
      $("settle-progress").textContent = !result.done
        ? `Settling: ${percent}% of the way to rest (${result.frames} frames).`
        : result.converged
          ? `Settled after ${result.frames} frames.`
          : settleLimitText(result.frames);
      // Only the settle's own movement test makes it settled; the frame limit stops it unsettled.
      if (result.done) this.#finishSettle(result.converged ? RunState.DONE : RunState.LIMIT);
    } catch (error) {
      if (this.settle === settle) this.#failed("settle", error);
    }
  }

  // ----- the simulation -----

  async startSimulation() {
    if (this.#editor.takeTyped() !== null) return;
    const expected = this.settled ? await this.#cleared("sim", this.settled.swatch) : null;
    if (expected === null || !this.settled) return;
    this.stopSimulation();
    const { swatch, nodes, chart } = this.settled;
    const yarns = yarnsOf(chart, swatch, nodes);
    const sim = new NativeSimulation(this.#bridge, this.tier, (error) =>
      this.#failed("sim", error),
    );
    const scale = 1 / (swatch.needlePitch * 0.001);
    this.sim = {
      run: sim,
      swatch,
      steps: 0,
      radiusScale: null,
      started: false,
      startedAt: performance.now(),
      still: new StillnessTest(1e-3 * swatch.yarnRadius * 0.001),
    };
    this.preview.hideLoops();
    this.preview.startYarns(
      Array.from(yarns.curveLengths),
      swatch.yarnRadius * 0.001 * scale,
      courseColours(chart, yarns),
    );
    this.#runState("sim", RunState.STARTING);
    $("sim-progress").textContent = `Expected to come to rest in ${durationText(expected)}.`;
    try {
      const { init, effective } = buildInit(yarns, swatch);
      await sim.start(init);
      for (const { op, value } of initialOps(effective, yarns, swatch)) sim.queue(op, value);
      // Settings changed before the start follow the first ops, as later changes would.
      for (const [id, op] of SIM_SETTINGS) {
        const value = this.#simSetting(id);
        if (value !== null && value !== SIM_DEFAULT_VALUES[op]) sim.queue(op, value);
      }
      if (this.sim?.run === sim) {
        this.sim.started = true;
        this.#runState("sim", RunState.RUNNING);
      }
    } catch (error) {
      this.#failed("sim", error);
    }
  }

  stopSimulation(state = RunState.STOPPED) {
    if (!this.sim) return;
    this.sim.run.destroy();
    // A stopped run has no time left: its progress keeps only where it ended.
    if (this.sim.last) this.#showSimProgress(this.sim.last, "");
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
      refuseField($(id), this.#goodSettings[op]);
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
        timeLeftText(
          frame.stepsCompleted,
          frame.totalSteps,
          (performance.now() - sim.startedAt) / 1000,
        ),
      );
      if (frame.stepsCompleted >= frame.totalSteps) this.stopSimulation(RunState.FINISHED);
      else if (sim.steps > 55 && sim.still.feed(frame.maxDisplacement))
        this.stopSimulation(RunState.STILL);
    } catch (error) {
      if (this.sim === sim) this.#failed("sim", error);
    }
  }

  // ----- both runs -----

  // The seconds a run of `kind` on `swatch` is expected to take once it may start, or null: one
  // the program cannot hold is refused with the reason, one longer than the page starts unasked
  // is asked about first.
  async #cleared(kind, swatch) {
    const verdict = runVerdict(kind, swatch, {
      tier: this.tier ?? "default",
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

  // Times each run from its first batch or step, the draws between them included, so that the
  // estimates follow what runs cost in this session.
  async #metered(kind, run, swatch, units, body) {
    const now = performance.now();
    if (this.#meter?.run !== run) this.#meter = { run, since: now, units: 0 };
    const meter = this.#meter;
    await body();
    meter.units += units;
    this.rates.observe(
      kind,
      swatch.wales * swatch.courses,
      (performance.now() - meter.since) / meter.units,
    );
  }

  /**
   * A changed design makes every result of the old one wrong: runs stop, their results leave
   * the preview and the status lines, and Simulate waits for the new design's settle.
   */
  drop() {
    if (this.settle) this.#endSettle(RunState.DROPPED);
    this.stopSimulation(RunState.DROPPED);
    if (!this.settled && !this.preview?.shows) return;
    this.settled = null;
    $("simulate").disabled = true;
    this.preview?.clear();
    $("preview-hint").hidden = false;
    for (const id of [
      "settle-progress",
      "settle-status",
      "settled-terms",
      "sim-progress",
      "sim-status",
    ])
      $(id).textContent = "";
  }

  // One settle batch or one simulation step per displayed frame, never two at once.
  async #tick() {
    if (this.busy) return;
    this.busy = true;
    try {
      const { settle, sim } = this;
      if (settle?.started)
        await this.#metered("settle", settle.run, settle.swatch, settle.run.frames, () =>
          this.#settleBatch(),
        );
      else if (sim?.started)
        await this.#metered("sim", sim.run, sim.swatch, 1, () => this.#simStep());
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

  #runState(which, state) {
    const text = stateText(state);
    document.body.dataset[which] = state;
    $(`${which}-state`).textContent = text;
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
    for (const [id, op] of SIM_SETTINGS)
      $(id).onchange = () => {
        const value = this.#simSetting(id);
        if (value === null) return;
        $("sim-status").textContent = "";
        this.changeParameter(op, value);
      };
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

function courseColours(chart, yarns) {
  return Array.from(yarns.yarnCourses, (j) => courseColour(chart, j));
}
