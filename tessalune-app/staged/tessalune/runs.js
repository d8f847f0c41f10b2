// The runs: the settle (the stitch net relaxed on the graphics device) and the simulation of the
// yarns through its loops, one settle batch or one simulation step per displayed frame, their
// states and failures, the results they leave (kept by the design's shape) and the preview they
// draw into. What the page says of them: runs_view.js; what they cost: lib/run_stats.js; their
// time left: lib/time_left.js.

import {
  CONTACT_RAMP_STEPS,
  collisionRadiusScale,
  buildInit,
  initialOps,
  SIM_DEFAULTS,
} from "./lib/init.js";
import { courseColour } from "./lib/chart.js";
import { SETTLE, settledMap, settledSize, stitchNet } from "./lib/stitch_net.js";
import { settledTerms, yarnWarning } from "./lib/swatch.js";
import { chartLoopDepths, chartYarns } from "./lib/yarns.js";
import { writeRelaxNet } from "./lib/net.js";
import { SIM_SETTINGS, UNSTABLE_TEXT, firstNonFinite, settleProgress } from "./lib/run_rules.js";
import { RunState } from "./lib/run_states.js";
import { shownError } from "./lib/errors.js";
import { StillnessTest } from "./lib/stillness.js";
import { RunRates, runVerdict } from "./lib/run_cost.js";
import { TimeLeft } from "./lib/time_left.js";
import { measurePace, slowdown } from "./lib/machine_pace.js";
import { KeptResults, sameShape } from "./lib/kept_results.js";
import { RunStats } from "./lib/run_stats.js";
import { ask } from "./ask.js";
import { NativeSettle, NativeSimulation, probeTier } from "./native.js";
import { Preview } from "./preview.js";
import { RunsView, settleProgressText } from "./runs_view.js";
import { $ } from "./page_ui.js";

const SIM_DEFAULT_VALUES = {
  setTimestep: SIM_DEFAULTS.timestep,
  setNumIterations: SIM_DEFAULTS.iterations,
};

// The ends of a simulation whose yarns stay the result of its design.
const KEPT_SIM_STATES = new Set([RunState.STILL, RunState.FINISHED, RunState.STOPPED]);

export class Runs {
  #bridge;
  #native;
  #editor;
  #view = new RunsView();
  #goodSettings = { ...SIM_DEFAULT_VALUES }; // the simulation settings last taken, by op
  #agreed = { settle: 0, sim: 0 }; // the longest run of each kind the person agreed to wait for, in seconds
  #pace;

  /**
   * `editor` holds the design a run starts from; `native` says whether the plug-in is there;
   * `pace` measures how fast the machine works now, in units per millisecond (machine_pace.js).
   */
  constructor({ bridge, native, editor, pace = measurePace }) {
    this.#bridge = bridge;
    this.#native = native;
    this.#editor = editor;
    this.#pace = pace;
    this.tier = null;
    // The runs under way, each its own token: `this[run.kind] === run` while it is the current one.
    this.settle = null;
    this.sim = null;
    // The settle that ended on the design on screen: {nodes, swatch, chart, atRest, state,
    // progress, yarnCourses}; and the simulation that ended on it: {renderData, last, state}.
    this.settled = null;
    this.simulated = null;
    this.kept = new KeptResults(); // the ended results of the last few designs, by shape
    this.busy = false;
    this.preview = null;
    this.rates = new RunRates(); // what runs cost in this session, for the estimates before the next
    this.stats = new RunStats();
  }

  /** Fills the run bar's settings, makes the preview and wires the buttons. */
  mount() {
    this.#view.mount();
    this.preview = new Preview($("preview"));
    this.#view.wire({
      view: (which) => this.preview.view(which),
      settle: () => this.startSettle(),
      accept: () => this.acceptSettle(),
      simulate: () => this.startSimulation(),
      stop: () => this.stopSimulation(),
      setting: (id) => this.#settingChanged(id),
      committed: (id) => String(this.#goodSettings[SIM_SETTINGS.find(([key]) => key === id)[1]]),
      collisions: (enabled) => this.changeParameter("setCollisionsEnabled", enabled),
    });
    if (!this.#native) this.#view.simulatable(false);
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
      this.stats.drawn(performance.now() - start, this.preview.framesDrawn);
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
      this.#view.ready(this.tier);
    } catch (error) {
      this.setUnavailable(shownError(error).message);
    }
  }

  setUnavailable(reason) {
    this.#view.unavailable(reason);
  }

  // ----- the one guard of every await -----

  // Whether `run` is still the current run of its kind: an edit, a later start or its end may
  // have taken its place while it awaited an answer.
  #isCurrent(run) {
    return this[run.kind] === run;
  }

  // Awaits `asked()` for `run`, then hands its answer to `use`, only while `run` is still the
  // current one; a failure of either fails the run, also only then (it says nothing of another).
  async #forCurrent(run, asked, use) {
    try {
      const answer = await asked();
      if (this.#isCurrent(run)) use(answer);
    } catch (error) {
      this.#failIfCurrent(run, error);
    }
  }

  #failIfCurrent(run, error) {
    if (!this.#isCurrent(run)) return;
    this.#view.failed(run.kind, error);
    if (run.kind === "sim") this.stopSimulation(RunState.FAILED);
    else this.#endSettle(RunState.FAILED);
  }

  // ----- the settle -----

  async startSettle() {
    if (this.#refusedTyped("settle", "The settle did not start")) return;
    const asked = { swatch: this.#editor.swatch, chart: this.#editor.chart };
    const expected = await this.#cleared("settle", asked.swatch);
    if (expected === null || !sameShape(asked, this.#editor)) return;
    const { swatch, chart } = this.#editor; // in the colours it has now
    this.drop();
    this.preview.hideLoops();
    const net = stitchNet(chart, swatch);
    // The loops' depths and colours follow from the chart alone: worked out once, not per batch.
    const settle = {
      kind: "settle",
      run: new NativeSettle(this.#bridge, this.tier),
      swatch,
      chart,
      depths: chartLoopDepths(chart),
      colours: null,
      yarnCourses: null,
      progress: null,
      tolerance: net.constants.tolerance,
      firstMovement: null,
      started: false,
      since: performance.now(),
    };
    settle.timeLeft = new TimeLeft("settle", swatch, this.rates, settle.since);
    this.settle = settle;
    this.#runState("settle", RunState.STARTING);
    this.#view.expected("settle", expected);
    await this.#forCurrent(
      settle,
      () => settle.run.start(writeRelaxNet(net)),
      () => {
        settle.started = true;
        this.#runState("settle", RunState.RUNNING);
      },
    );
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
    const { nodes, swatch, chart, since, progress, yarnCourses } = this.settle;
    // An accepted settle has no time left: its progress keeps only where it ended.
    if (progress) this.#view.settleProgress(settleProgressText(progress, progress.percent));
    if (state !== RunState.ACCEPTED) this.#ranWhole("settle", swatch, since);
    const atRest = state === RunState.DONE;
    this.settled = { nodes, swatch, chart, atRest, state, progress, yarnCourses };
    this.kept.put(swatch, chart, { settled: this.settled, simulated: null });
    this.#view.simulatable(true);
    this.#endSettle(state);
    this.#showSettled();
  }

  // The settled size and gauge beside those on the needles, and the needles' outline behind the
  // fabric in the preview, so that draw-in and shortening show.
  #showSettled() {
    const { nodes, swatch, chart, atRest } = this.settled;
    const terms = settledTerms(swatch, settledSize(chart, nodes));
    this.#view.settled(terms, atRest, yarnWarning(swatch) !== "");
    this.preview.showOutline(
      swatch.wales,
      (swatch.courses * swatch.courseHeight) / swatch.needlePitch,
    );
  }

  #settleBatch() {
    const settle = this.settle;
    return this.#forCurrent(
      settle,
      () => settle.run.batch(),
      ({ result, positions }) => {
        settle.nodes = positions;
        this.stats.settleBatch();
        this.#showLoops(settle, positions);
        settle.firstMovement ??= result.displacement;
        const percent = settleProgress(settle.firstMovement, result.displacement, settle.tolerance);
        settle.progress = { ...result, percent };
        const left = settle.timeLeft.answer({
          at: performance.now(),
          done: result.frames,
          total: SETTLE.maxFrames,
          movement: result.displacement,
          tolerance: settle.tolerance,
        });
        this.#view.settleProgress(settleProgressText(result, percent, left));
        // Only the settle's own movement test makes it settled; the frame limit stops it unsettled.
        if (result.done) this.#finishSettle(result.converged ? RunState.DONE : RunState.LIMIT);
      },
    );
  }

  // The loops of `settle` as its latest batch placed them.
  #showLoops(settle, positions) {
    const { chart, swatch } = settle;
    const loops = yarnsOf(chart, swatch, positions, settle.depths);
    settle.yarnCourses = loops.yarnCourses;
    settle.colours ??= courseColours(chart, loops.yarnCourses);
    this.#view.previewShows(true);
    this.preview.showLoops(
      loops.positions,
      loops.curveLengths,
      settle.colours,
      1 / (swatch.needlePitch * 0.001),
      swatch.yarnRadius * 0.001,
      loops.normals,
    );
  }

  // ----- the simulation -----

  async startSimulation() {
    if (this.#refusedTyped("sim", "The simulation did not start")) return;
    const settled = this.settled;
    const expected = settled ? await this.#cleared("sim", settled.swatch) : null;
    if (expected === null || this.settled !== settled) return;
    this.stopSimulation();
    this.simulated = null; // the preview shows this run from here on
    this.#view.deviceStatus(); // an earlier run's failure is not this one's
    const { swatch, nodes, chart } = settled;
    const yarns = yarnsOf(chart, swatch, nodes);
    const sim = {
      kind: "sim",
      run: new NativeSimulation(this.#bridge, this.tier, (error) =>
        this.#failIfCurrent(sim, error),
      ),
      settled,
      renderData: null,
      swatch,
      steps: 0,
      radiusScale: null,
      started: false,
      since: performance.now(),
      still: new StillnessTest(1e-3 * swatch.yarnRadius * 0.001),
    };
    sim.timeLeft = new TimeLeft("sim", swatch, this.rates, sim.since);
    this.sim = sim;
    this.#startYarns(yarns, swatch, chart);
    this.#runState("sim", RunState.STARTING);
    this.#view.expected("sim", expected);
    const { init, effective } = buildInit(yarns, swatch);
    await this.#forCurrent(
      sim,
      () => sim.run.start(init),
      () => {
        for (const { op, value } of initialOps(effective, yarns, swatch)) sim.run.queue(op, value);
        // Settings changed before the start follow the first ops, as later changes would.
        for (const [id, op] of SIM_SETTINGS) {
          const value = this.#simSetting(id);
          if (value !== null && value !== SIM_DEFAULT_VALUES[op]) sim.run.queue(op, value);
        }
        sim.started = true;
        this.#runState("sim", RunState.RUNNING);
      },
    );
  }

  // The preview's tubes for `yarns` of the design `swatch` and `chart`, in place of the loops.
  #startYarns(yarns, swatch, chart) {
    const scale = 1 / (swatch.needlePitch * 0.001);
    this.preview.hideLoops();
    this.preview.startYarns(
      Array.from(yarns.curveLengths),
      swatch.yarnRadius * 0.001 * scale,
      courseColours(chart, yarns.yarnCourses),
      { normals: yarns.normals },
    );
  }

  stopSimulation(state = RunState.STOPPED) {
    if (!this.sim) return;
    const { run, last, swatch, since, settled, renderData } = this.sim;
    run.destroy();
    if (state === RunState.STILL || state === RunState.FINISHED)
      this.#ranWhole("sim", swatch, since);
    // What a simulation stopped, at rest or at its last step shows stays the result of its design.
    if (KEPT_SIM_STATES.has(state) && renderData) {
      this.simulated = { renderData, last, state };
      this.kept.put(settled.swatch, settled.chart, { settled, simulated: this.simulated });
    }
    // A stopped run has no time left: its progress keeps only where it ended.
    if (last && state) this.#view.simProgress(last, "");
    this.sim = null;
    this.#runState("sim", state);
  }

  /** Queues a parameter change of the running simulation. */
  changeParameter(op, value) {
    this.sim?.run.queue(op, value);
  }

  // A simulation setting's value as checked, or null (and the field's complaint shown).
  #simSetting(id) {
    const [, op, , check] = SIM_SETTINGS.find(([key]) => key === id);
    const value = this.#view.simSetting(id, check, this.#goodSettings[op]);
    if (value !== null) this.#goodSettings[op] = value;
    return value;
  }

  #settingChanged(id) {
    const value = this.#simSetting(id);
    if (value === null) return;
    this.#view.status("sim", "");
    this.changeParameter(SIM_SETTINGS.find(([key]) => key === id)[1], value);
  }

  #simStep() {
    const sim = this.sim;
    const scale = collisionRadiusScale(sim.steps, sim.swatch.fullness);
    if (scale !== sim.radiusScale) {
      sim.run.queue("setCollisionRadiusScale", scale);
      sim.radiusScale = scale;
    }
    const asked = performance.now();
    return this.#forCurrent(
      sim,
      () => sim.run.step(),
      (frame) => this.#stepped(sim, frame, performance.now() - asked),
    );
  }

  // A step of the simulation on screen came back, `roundTripMs` after it was asked for.
  #stepped(sim, frame, roundTripMs) {
    ++sim.steps;
    this.stats.simStep(frame, roundTripMs);
    if (frame.renderData && firstNonFinite(frame.renderData) >= 0) {
      this.stopSimulation(RunState.UNSTABLE);
      this.#view.status("sim", UNSTABLE_TEXT);
      return;
    }
    if (frame.renderData) {
      const start = performance.now();
      this.preview.updateYarns(frame.renderData);
      this.stats.updated(performance.now() - start);
      sim.renderData = frame.renderData;
    }
    sim.last = frame;
    // The yarns move while their contacts thicken: only after that may they count as still.
    const judged = sim.steps > CONTACT_RAMP_STEPS;
    const still = judged && sim.still.feed(frame.maxDisplacement);
    const nearRest = judged ? sim.still.nearRest : undefined;
    const left = sim.timeLeft.answer({
      at: performance.now(),
      done: frame.stepsCompleted,
      total: frame.totalSteps,
      nearRest,
    });
    this.#view.simProgress(frame, left);
    if (frame.stepsCompleted >= frame.totalSteps) this.stopSimulation(RunState.FINISHED);
    else if (still) this.stopSimulation(RunState.STILL);
  }

  // ----- both runs -----

  // Whether a value typed for the run was refused: then the run's status line says so, as the
  // field's does, until a run of that kind starts or the design changes.
  #refusedTyped(kind, said) {
    const refused = this.#editor.takeTyped();
    if (refused === null) return false;
    this.#view.refuse(kind, `${said}: ${refused}`, "typed");
    return true;
  }

  // The seconds a run of `kind` on `swatch` is expected to take once it may start, or null: one
  // the program cannot hold is refused with the reason, one longer than the page starts unasked
  // is asked about first.
  async #cleared(kind, swatch) {
    await this.#paceMachine(kind);
    const verdict = runVerdict(kind, swatch, {
      rates: this.rates,
      agreedSeconds: this.#agreed[kind],
    });
    if (verdict.go === "refuse") {
      this.#view.refuse(kind, verdict.text);
      return null;
    }
    this.#view.unrefuse(kind); // an earlier swatch's refusal no longer holds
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

  // Until a whole run has been timed in this session, how fast the machine works just now sets
  // the first estimates: its load may have changed since the page started.
  async #paceMachine(kind) {
    const { settle, sim } = this.rates.measured;
    if (settle || sim) return;
    this.#view.measuring(kind, true);
    try {
      this.rates.machine(slowdown(await this.#pace()));
    } finally {
      this.#view.measuring(kind, false);
    }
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
    this.simulated = null;
    this.#view.clear();
    for (const kind of ["settle", "sim"]) this.#runState(kind, null);
  }

  /**
   * The design on screen changed. Its colours alone: the runs and results go on, recoloured. Its
   * shape: every result of the old design goes (drop), and the kept result of the new one, if a
   * run ended on it, comes back.
   */
  designChanged() {
    const design = { swatch: this.#editor.swatch, chart: this.#editor.chart };
    const shown = this.settle ?? this.settled;
    if (shown && sameShape(shown, design)) {
      this.#recolour(design.chart);
      return;
    }
    this.drop();
    const kept = this.kept.get(design.swatch, design.chart);
    if (kept) this.#bringBack(kept, design);
  }

  // The runs and results on screen take the colours of `chart`, a design of the same shape.
  #recolour(chart) {
    if (this.settle) Object.assign(this.settle, { chart, colours: null });
    if (this.settled) this.settled.chart = chart;
    const yarnCourses = this.settle?.yarnCourses ?? this.settled?.yarnCourses;
    if (yarnCourses) this.preview.recolour(courseColours(chart, yarnCourses));
  }

  // A kept result of the design on screen shown again as it was when its run ended, in the
  // design's colours.
  #bringBack({ settled, simulated }, { swatch, chart }) {
    this.settled = { ...settled, swatch, chart };
    const yarns = yarnsOf(chart, swatch, settled.nodes);
    if (simulated) {
      this.#startYarns(yarns, swatch, chart);
      this.preview.updateYarns(simulated.renderData);
    } else this.#showLoops({ ...this.settled, depths: undefined }, settled.nodes);
    this.#view.previewShows(true);
    this.#view.simulatable(true);
    this.#runState("settle", settled.state);
    if (settled.progress)
      this.#view.settleProgress(settleProgressText(settled.progress, settled.progress.percent));
    this.#showSettled();
    if (!simulated) return;
    this.simulated = simulated;
    this.#runState("sim", simulated.state);
    this.#view.simProgress(simulated.last, "");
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

  // `state` null: no run of this kind speaks of the design on screen.
  #runState(kind, state) {
    this.#view.runState(kind, state, { settle: Boolean(this.settle), sim: Boolean(this.sim) });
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

// One "#rrggbb" per yarn, each from its course (`yarnCourses`) in `chart`.
function courseColours(chart, yarnCourses) {
  return Array.from(yarnCourses, (j) => courseColour(chart, j));
}
