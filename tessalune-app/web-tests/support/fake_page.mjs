// Just enough of a web page for the page's run code under node: elements by id that keep their
// text, flags and data; the body's data; dialogs that can be answered; a preview that records
// what it was asked to show; and a plug-in bridge whose answers a test holds back, refuses or
// lets through. Page modules that draw with the outside library are imported after
// installFakePage() (it lets node find that library).

import { register } from "node:module";

class FakeElement {
  constructor(tag, id = "") {
    this.tagName = tag.toUpperCase();
    this.id = id;
    this.textContent = "";
    this.value = "";
    this.disabled = false;
    this.hidden = false;
    this.dataset = {};
    this.style = {};
    this.children = [];
    this.attributes = {};
    this.listeners = {};
    this.parent = null;
  }
  get firstChild() {
    return this.children[0] ?? null;
  }
  append(...nodes) {
    for (const node of nodes) {
      node.parent = this;
      this.children.push(node);
    }
  }
  replaceChildren(...nodes) {
    this.children = [];
    this.append(...nodes);
  }
  remove() {
    if (!this.parent) return;
    this.parent.children = this.parent.children.filter((n) => n !== this);
    this.parent = null;
  }
  setAttribute(name, value) {
    this.attributes[name] = String(value);
  }
  removeAttribute(name) {
    delete this.attributes[name];
  }
  addEventListener(type, listener) {
    (this.listeners[type] ??= []).push(listener);
  }
  focus() {
    globalThis.document.activeElement = this;
  }
  showModal() {
    globalThis.document.dialogs.push(this);
  }
  close() {
    const { dialogs } = globalThis.document;
    dialogs.splice(dialogs.indexOf(this), 1);
  }
}

let registered = false;

/**
 * Installs a fresh fake document and animation frames that never come on their own; the first
 * time, node's route to three.js too.
 */
export function installFakePage() {
  const elements = new Map();
  const body = new FakeElement("body");
  globalThis.document = {
    body,
    dialogs: [],
    activeElement: null,
    getElementById(id) {
      if (!elements.has(id)) elements.set(id, new FakeElement("div", id));
      return elements.get(id);
    },
    createElement: (tag) => new FakeElement(tag),
    addEventListener() {},
    querySelectorAll: () => [],
  };
  globalThis.HTMLInputElement = FakeElement;
  globalThis.requestAnimationFrame = () => 0;
  if (!registered) register("./three_resolve.mjs", import.meta.url);
  registered = true;
}

/** The texts of elements `ids`, by id. */
export function texts(...ids) {
  return Object.fromEntries(
    ids.map((id) => [id, globalThis.document.getElementById(id).textContent]),
  );
}

/** Answers the open question with the choice `value` ("start", "cancel"); its title and text. */
export function answerQuestion(value) {
  const dialog = globalThis.document.dialogs.at(-1);
  if (!dialog) throw new Error("no question is open");
  const [heading, text, buttons] = dialog.children;
  buttons.children.find((b) => b.dataset.choice === value).onclick();
  return { title: heading.textContent, text: text.textContent };
}

/** A preview that keeps what it is asked to show. */
export class FakePreview {
  loops = null;
  yarns = null;
  outline = null;
  colours = null; // the colours last given, one per yarn
  due = false;
  framesDrawn = 0;
  get shows() {
    return Boolean(this.loops || this.yarns);
  }
  showLoops(positions, curveLengths, colours) {
    this.loops = positions;
    this.colours = colours;
  }
  hideLoops() {
    this.loops = null;
  }
  startYarns(curveLengths, radius, colours) {
    this.yarns = { curveLengths, renderData: null };
    this.colours = colours;
  }
  recolour(colours) {
    if (this.shows) this.colours = colours;
  }
  updateYarns(renderData) {
    if (this.yarns) this.yarns.renderData = renderData;
  }
  showOutline(width, height) {
    this.outline = { width, height };
  }
  clear() {
    this.loops = this.yarns = this.outline = this.colours = null;
  }
  render() {}
  view() {}
  setTheme() {}
}

/** A promise with its resolve and reject at hand. */
export function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Waits until the tasks queued so far (and their microtasks) have run. */
export const settleTasks = (times = 1) =>
  Array.from({ length: times }).reduce(
    (p) => p.then(() => new Promise((r) => setTimeout(r, 0))),
    Promise.resolve(),
  );

/**
 * The simulation plug-in as the page's bridge sees it. Every command is logged as
 * "name" or "name#id"; `hold(name)` makes the next call of `name` wait for the test (its
 * deferred answer is returned), `refuse(name, message)` makes the next one fail. Other calls
 * answer at once: a settle at rest after `settleFrames` frames, a simulation still from its
 * first step.
 */
export class FakeBridge {
  log = [];
  #next = 1;
  #held = new Map();
  #refused = new Map();
  settleFrames = 3; // a settle's frames to its end
  settleConverges = true; // whether it ends at rest (or at its frame limit)
  #nodes = new Map(); // settle id → nodes of its net
  #frames = new Map(); // settle id → frames so far
  #steps = new Map(); // simulation id → steps so far

  hold(name) {
    const answer = deferred();
    this.#held.set(name, answer);
    return answer;
  }

  refuse(name, message) {
    this.#refused.set(name, message);
  }

  async invoke(key, args) {
    const name = key.replace("plugin:yarn-sim|", "");
    this.log.push(args?.id === undefined ? name : `${name}#${args.id}`);
    if (this.#refused.has(name)) {
      const message = this.#refused.get(name);
      this.#refused.delete(name);
      throw { message, simLabel: "Fabric", simAction: "report" };
    }
    const held = this.#held.get(name);
    if (held) {
      this.#held.delete(name);
      return held.promise;
    }
    return this.#answer(name, args);
  }

  #answer(name, args) {
    switch (name) {
      case "probe_tier":
        return "default";
      case "relax_create": {
        const id = this.#next++;
        // The net's node count, the second word of its header (after "TQNET").
        this.#nodes.set(id, new DataView(args.buffer, args.byteOffset).getUint32(9, true));
        return { id, tier: "default" };
      }
      case "create":
        return { id: this.#next++, tier: "default" };
      case "relax_step": {
        const frames = (this.#frames.get(args.id) ?? 0) + args.frames;
        this.#frames.set(args.id, frames);
        const done = frames >= this.settleFrames;
        return relaxResult(frames, done, done && this.settleConverges);
      }
      case "relax_positions":
        return new Float32Array(4 * this.#nodes.get(args.id)).buffer;
      case "rest_lengths":
        return new Float32Array(4).buffer;
      case "step": {
        const steps = (this.#steps.get(args.id) ?? 0) + 1;
        this.#steps.set(args.id, steps);
        return stepFrame(steps);
      }
      default:
        return null;
    }
  }
}

/** A relax_step answer: `frames` so far, done (and at rest) or not. */
export function relaxResult(frames, done, converged = done) {
  const view = new DataView(new ArrayBuffer(20));
  view.setUint32(0, frames, true);
  view.setUint32(4, done ? 1 : 0, true);
  view.setUint32(8, converged ? 1 : 0, true);
  view.setFloat32(12, done ? 0 : 1e-3, true);
  return view.buffer;
}

// A step frame with no vertices, at rest: `steps` completed of 5,000.
function stepFrame(steps) {
  const view = new DataView(new ArrayBuffer(80));
  view.setUint32(4, steps, true);
  view.setUint32(8, 5000, true);
  view.setUint32(32, 1, true); // render data, of no vertices
  return view.buffer;
}
