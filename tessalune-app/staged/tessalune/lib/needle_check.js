// The operations of a knitout text, and a needle-by-needle simulation of them that finds what
// would spoil the file on a machine: a knit or transfer on a needle holding no loop, a carrier
// used before it is brought in or never taken out, loops still on the needles at the end.
//
// A cast-on starts its loops with tucks: a tuck on an empty needle makes a loop, and a knit on an
// empty needle is a fault wherever it stands.

export const MAX_KNITOUT_CHARACTERS = 8 * 1024 * 1024;
export const MAX_KNITOUT_LINES = 500_000;
const MAX_NEEDLE = 10_000;
const MAX_RACK = 100;
const VERSION_LINE = ";!knitout-2";

/** A line that can't be read or can't be used; names the line and its operation. */
export class KnitoutLineError extends Error {
  constructor(op, what) {
    super(`Line ${op.line}: ${what}: '${op.text}'.`);
    this.line = op.line;
    this.operation = op.text;
  }
}

function readNeedle(token) {
  const m = /^([fb])(-?\d{1,6})$/.exec(token);
  if (!m || Math.abs(Number(m[2])) > MAX_NEEDLE) return null;
  const index = Number(m[2]);
  return { bed: m[1], index, name: `${m[1]}${index}` };
}

const readDirection = (token) => (token === "+" || token === "-" ? token : null);
const readRack = (token) => (/^-?\d+(\.\d+)?$/.test(token) && Math.abs(Number(token)) <= MAX_RACK ? Number(token) : null);
const readNumber = (token) => (token !== "" && Number.isFinite(Number(token)) ? Number(token) : null);
const readCarrier = (token) => (/^[1-9]\d?$/.test(token) ? Number(token) : null);

// Each operation's fields in order: [key, reader, what it is]. "carriers" takes the rest of the
// line; "carriers?" may be empty (a knit or tuck with no carrier).
const DIRECTION = ["direction", readDirection, "direction (+ or -)"];
const NEEDLE = ["needle", readNeedle, "needle (f or b and a number)"];
const NEEDLE2 = ["needle2", readNeedle, "second needle (f or b and a number)"];
const CARRIERS = ["carriers"];
const MAYBE_CARRIERS = ["carriers?"];
const NUMBER = ["number", readNumber, "number"];

const SHAPES = Object.freeze({
  in: [CARRIERS], inhook: [CARRIERS], releasehook: [CARRIERS], out: [CARRIERS], outhook: [CARRIERS],
  knit: [DIRECTION, NEEDLE, MAYBE_CARRIERS], tuck: [DIRECTION, NEEDLE, MAYBE_CARRIERS],
  miss: [DIRECTION, NEEDLE, CARRIERS], split: [DIRECTION, NEEDLE, NEEDLE2, MAYBE_CARRIERS],
  xfer: [NEEDLE, NEEDLE2], drop: [NEEDLE], rack: [["racking", readRack, `racking (a number up to ${MAX_RACK})`]],
  stitch: [NUMBER, NUMBER], pause: [],
});

function readCarriers(op, tokens, optional) {
  if (tokens.length === 0 && !optional) throw new KnitoutLineError(op, `${op.name} needs a carrier`);
  const carriers = tokens.map(readCarrier);
  const bad = carriers.indexOf(null);
  if (bad >= 0) throw new KnitoutLineError(op, `${tokens[bad]} is not a carrier (1 to 99)`);
  return carriers;
}

/** One line as an operation, or null for a blank or comment line; throws a KnitoutLineError. */
export function parseKnitoutLine(raw, line) {
  const cut = raw.indexOf(";");
  const text = (cut < 0 ? raw : raw.slice(0, cut)).trim();
  if (!text) return null;
  const tokens = text.split(/\s+/);
  const op = { line, text, name: tokens[0], carriers: [] };
  const shape = Object.hasOwn(SHAPES, op.name) ? SHAPES[op.name] : null;
  if (!shape) throw new KnitoutLineError(op, `${op.name} is not a knitout operation`);
  let k = 1;
  for (const [key, read, what] of shape) {
    if (key.startsWith("carriers")) {
      op.carriers = readCarriers(op, tokens.slice(k), key.endsWith("?"));
      k = tokens.length;
      continue;
    }
    const value = read(tokens[k++] ?? "");
    if (value === null) throw new KnitoutLineError(op, `${op.name} needs a ${what} at field ${k - 1}`);
    op[key] = value;
  }
  if (k < tokens.length) throw new KnitoutLineError(op, `${op.name} has more fields than it takes`);
  return op;
}

/**
 * The operations of a knitout text, in order; a line that can't be read comes as its
 * KnitoutLineError. Throws at once when the text is too large to be a knitting file.
 */
export function* knitoutOps(text) {
  if (typeof text !== "string") throw new Error("The knitout file is not text.");
  if (text.length > MAX_KNITOUT_CHARACTERS)
    throw new Error(`The knitout file has ${text.length} characters; at most ${MAX_KNITOUT_CHARACTERS} are read.`);
  const lines = text.split(/\r?\n/);
  if (lines.length > MAX_KNITOUT_LINES)
    throw new Error(`The knitout file has ${lines.length} lines; at most ${MAX_KNITOUT_LINES} are read.`);
  if (lines[0].trim() !== VERSION_LINE)
    yield new KnitoutLineError({ line: 1, text: lines[0].trim() }, `a knitout file starts with ${VERSION_LINE}`);
  for (let i = 0; i < lines.length; ++i) {
    try {
      const op = parseKnitoutLine(lines[i], i + 1);
      if (op) yield op;
    } catch (error) {
      if (!(error instanceof KnitoutLineError)) throw error;
      yield error;
    }
  }
}

/** Whether a transfer between two needles lines up at the racking (front minus back). */
export function facing(from, to, racking) {
  if (from.bed === to.bed) return false;
  const [front, back] = from.bed === "f" ? [from, to] : [to, from];
  return front.index - back.index === racking;
}

/** The loops on each needle, and the operation that last put loops there. */
export class NeedleBed {
  #loops = new Map();  // needle name → { count, op }

  count(needle) {
    return this.#loops.get(needle.name)?.count ?? 0;
  }

  set(needle, count, op) {
    if (count > 0) this.#loops.set(needle.name, { count, op });
    else this.#loops.delete(needle.name);
  }

  move(from, to, op) {
    this.set(to, this.count(to) + this.count(from), op);
    this.set(from, 0);
  }

  /** [needle name, { count, op }] for every needle still holding loops. */
  held() {
    return [...this.#loops];
  }
}

const loopWord = (n) => (n === 1 ? "1 loop" : `${n} loops`);

class Simulation {
  bed = new NeedleBed();
  racking = 0;
  carriersIn = new Map();  // carrier → the op that brought it in
  hooked = new Set();
  problems = [];

  fault(op, what) {
    const error = new KnitoutLineError(op, what);
    this.problems.push({ line: error.line, operation: error.operation, message: error.message });
  }

  useCarriers(op) {
    for (const c of op.carriers) if (!this.carriersIn.has(c)) this.fault(op, `carrier ${c} is used while it is not in (in or inhook first)`);
  }

  bringIn(op, hook) {
    for (const c of op.carriers) {
      if (this.carriersIn.has(c)) this.fault(op, `carrier ${c} is already in`);
      this.carriersIn.set(c, op);
      if (hook) this.hooked.add(c);
    }
  }

  release(op) {
    for (const c of op.carriers) {
      if (!this.hooked.delete(c)) this.fault(op, `carrier ${c} is not on the yarn-inserting hook`);
    }
  }

  takeOut(op) {
    for (const c of op.carriers) {
      if (!this.carriersIn.delete(c)) this.fault(op, `carrier ${c} is taken out while it is not in`);
      this.hooked.delete(c);
    }
  }

  knit(op) {
    this.useCarriers(op);
    if (this.bed.count(op.needle) === 0) this.fault(op, `knit on ${op.needle.name}, which holds no loop`);
    this.bed.set(op.needle, op.carriers.length ? 1 : 0, op);
  }

  tuck(op) {
    this.useCarriers(op);
    this.bed.set(op.needle, this.bed.count(op.needle) + (op.carriers.length ? 1 : 0), op);
  }

  transfer(op, from, to) {
    if (!facing(from, to, this.racking))
      this.fault(op, `${from.name} and ${to.name} don't face each other at rack ${this.racking}`);
    this.bed.move(from, to, op);
  }

  xfer(op) {
    if (this.bed.count(op.needle) === 0) this.fault(op, `xfer from ${op.needle.name}, which holds no loop`);
    this.transfer(op, op.needle, op.needle2);
  }

  split(op) {
    this.useCarriers(op);
    this.transfer(op, op.needle, op.needle2);
    this.bed.set(op.needle, op.carriers.length ? 1 : 0, op);
  }

  finish() {
    for (const [name, { count, op }] of this.bed.held())
      this.fault(op, `${name} still holds ${loopWord(count)} at the end: the piece needs a bind-off and its last loop dropped`);
    for (const [c, op] of this.carriersIn) this.fault(op, `carrier ${c} is never taken out (out or outhook)`);
    this.problems.sort((a, b) => a.line - b.line);
  }
}

const EFFECTS = Object.freeze({
  in: (s, op) => s.bringIn(op, false),
  inhook: (s, op) => s.bringIn(op, true),
  releasehook: (s, op) => s.release(op),
  out: (s, op) => s.takeOut(op),
  outhook: (s, op) => s.takeOut(op),
  knit: (s, op) => s.knit(op),
  tuck: (s, op) => s.tuck(op),
  miss: (s, op) => s.useCarriers(op),
  split: (s, op) => s.split(op),
  xfer: (s, op) => s.xfer(op),
  drop: (s, op) => s.bed.set(op.needle, 0),
  rack: (s, op) => { s.racking = op.racking; },
  stitch: () => {},
  pause: () => {},
});

/**
 * The problems that would keep a knitout file from knitting a whole piece, each
 * { line, operation, message }, in line order; empty when the file is usable. Throws for a text
 * too large to be read.
 */
export function checkNeedles(text) {
  const sim = new Simulation();
  for (const op of knitoutOps(text)) {
    if (op instanceof KnitoutLineError) sim.problems.push({ line: op.line, operation: op.operation, message: op.message });
    else EFFECTS[op.name](sim, op);
  }
  sim.finish();
  return sim.problems;
}
