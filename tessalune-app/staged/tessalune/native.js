// The simulation plug-in from the page: the tier probe, one chained session per simulation and
// per settle.

import { Chain, OpQueue } from "./lib/chain.js";
import { pluginError } from "./lib/errors.js";
import { nextRelaxFrames, readFloats, readRelaxResult, readStepFrame } from "./lib/frames.js";

/** Sends one plug-in command; a refusal becomes the page's error. */
export function pluginCall(bridge, command, args, options) {
  return bridge.invoke(`plugin:yarn-sim|${command}`, args, options).catch((value) => {
    throw pluginError(value);
  });
}

/** The memory tier of every later create and relax_create. */
export async function probeTier(bridge) {
  const tier = await pluginCall(bridge, "probe_tier", {});
  if (tier !== "default" && tier !== "mid")
    throw pluginError(`The graphics device's memory tier ${JSON.stringify(tier)} is unknown.`);
  return tier;
}

/** One yarn simulation: create, rest lengths, batched applies, steps, destroy. */
export class NativeSimulation {
  #bridge;
  #tier;
  #chain = new Chain();
  #ops;
  #onFailure;
  #destroyed = false;
  id = null;

  constructor(bridge, tier, onFailure = () => {}) {
    this.#bridge = bridge;
    this.#tier = tier;
    this.#onFailure = onFailure;
    this.#ops = new OpQueue((ops) => this.#call("apply", () => ({ id: this.id, ops })));
  }

  #call(command, args) {
    if (this.#destroyed) return Promise.reject(destroyedError());
    const run = this.#chain.call(() => pluginCall(this.#bridge, command, args()));
    run.catch((error) => this.#onFailure(error));
    return run;
  }

  /** create, then rest_lengths (checked; the page keeps no use for them); resolves with the Created answer. */
  async start(init) {
    const created = await this.#call("create", () => ({ init, tier: this.#tier }));
    this.id = created?.id ?? null; // a simulation at the wrong tier is still destroyed
    if (created?.tier !== this.#tier)
      throw pluginError(
        `The simulation started at memory tier ${created?.tier}, although tier ${this.#tier} was asked for.`,
      );
    readFloats(await this.#call("rest_lengths", () => ({ id: this.id })), "The rest lengths");
    return created;
  }

  /** Queues a parameter change; changes of one turn leave in one apply. */
  queue(op, value) {
    this.#ops.push(op, value);
  }

  /** One step (chunk 1) after any waiting ops; resolves with the decoded frame. */
  async step() {
    this.#ops.flush();
    return readStepFrame(await this.#call("step", () => ({ id: this.id, chunk: 1 })));
  }

  /** destroy, after everything queued before it, even after a refusal; nothing is sent after it. */
  destroy() {
    this.#ops.flush();
    this.#destroyed = true;
    return this.#chain
      .final(() => (this.id === null ? null : pluginCall(this.#bridge, "destroy", { id: this.id })))
      .catch(() => null);
  }
}

/** One settle: relax_create, batches of relax_step and relax_positions, relax_destroy. */
export class NativeSettle {
  #bridge;
  #tier;
  #chain = new Chain();
  #framesSoFar = 0;
  #destroyed = false;
  id = null;
  frames = 1; // the next batch's frame count

  constructor(bridge, tier) {
    this.#bridge = bridge;
    this.#tier = tier;
  }

  #call(command, args, options) {
    if (this.#destroyed) return Promise.reject(destroyedError());
    return this.#chain.call(() => pluginCall(this.#bridge, command, args(), options));
  }

  /** relax_create with the net's bytes; resolves with RelaxCreated. */
  async start(netBytes) {
    const created = await this.#call("relax_create", () => netBytes, {
      headers: { tier: this.#tier },
    });
    this.id = created?.id ?? null; // a settle at the wrong tier is still destroyed
    if (created?.tier !== this.#tier)
      throw pluginError(
        `The fabric's relax started at memory tier ${created?.tier}, although tier ${this.#tier} was asked for.`,
      );
    return created;
  }

  /** One batch: relax_step, then relax_positions; sizes the next batch from the time it took. */
  async batch(now = () => performance.now()) {
    const started = now();
    const result = readRelaxResult(
      await this.#call("relax_step", () => ({ id: this.id, frames: this.frames })),
    );
    const positions = readFloats(
      await this.#call("relax_positions", () => ({ id: this.id })),
      "The settled positions",
    );
    const added = result.frames - this.#framesSoFar;
    this.#framesSoFar = result.frames;
    this.frames = nextRelaxFrames(now() - started, added);
    return { result, positions };
  }

  /** relax_destroy, after everything queued before it; nothing is sent after it. */
  destroy() {
    this.#destroyed = true;
    return this.#chain
      .final(() =>
        this.id === null ? null : pluginCall(this.#bridge, "relax_destroy", { id: this.id }),
      )
      .catch(() => null);
  }
}

// What a call on a simulation or settle already destroyed fails with, unsent.
function destroyedError() {
  return new Error("The run was already ended.");
}
