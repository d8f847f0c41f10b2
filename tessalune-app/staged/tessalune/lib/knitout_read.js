// Reading knitout: a file's lines as headers and operations, and the chart a file knits.
//
// A file starts with a version line from ;!knitout-2 on, then header lines (;;Key: value), then one
// operation per line. Carriers are the names that ;;Carriers: lists; a file without that header
// names them 1, 2, 3 and so on. Lines of extensions (x-…) are passed on for the caller to ignore.

import { DEFAULT_PALETTE, KNIT, MAX_PALETTE, PURL } from "./chart.js";
import { colourName, colourOfDescription } from "./colour_names.js";
import { SWATCH_LIMITS } from "./swatch.js";

export const MAX_KNITOUT_CHARACTERS = 8 * 1024 * 1024;
export const MAX_KNITOUT_LINES = 500_000;
const MAX_NEEDLE = 10_000;
const MAX_RACK = 100;
const MAX_CARRIERS = 100;
const MAX_CARRIER_NAME = 32;
const VERSION = /^;!knitout-(\d{1,6})$/;
const FIRST_VERSION = 2;

// A file's own text in a message: a line may be any length, the message stays short.
const QUOTED_MOST = 80;
const quoted = (text) => (text.length <= QUOTED_MOST ? text : `${text.slice(0, QUOTED_MOST - 1)}…`);

/** A line that can't be read or can't be used; names the line and quotes its operation. */
export class KnitoutLineError extends Error {
  constructor(op, what) {
    super(`Line ${op.line}: ${what}: '${quoted(op.text)}'.`);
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
const readRack = (token) =>
  /^-?\d+(\.\d+)?$/.test(token) && Math.abs(Number(token)) <= MAX_RACK ? Number(token) : null;
const readNumber = (token) =>
  token !== "" && Number.isFinite(Number(token)) ? Number(token) : null;

// An operation's fields in order: [key, reader, what it is]. "carriers" takes the rest of the
// line; "carriers?" may be empty (a knit or tuck with no carrier).
const DIRECTION = ["direction", readDirection, "direction (+ or -)"];
const NEEDLE = ["needle", readNeedle, "needle (f or b and a number)"];
const NEEDLE2 = ["needle2", readNeedle, "second needle (f or b and a number)"];
const CARRIERS = ["carriers"];
const MAYBE_CARRIERS = ["carriers?"];
const NUMBER = ["number", readNumber, "number"];

const ignored = () => {};

// Each operation: its fields, and how the chart reader takes it.
const OPERATIONS = Object.freeze({
  in: { fields: [CARRIERS], read: (reader, op) => reader.bringIn(op) },
  inhook: { fields: [CARRIERS], read: (reader, op) => reader.bringIn(op) },
  releasehook: { fields: [CARRIERS], read: ignored },
  out: { fields: [CARRIERS], read: (reader, op) => reader.takeOut(op) },
  outhook: { fields: [CARRIERS], read: (reader, op) => reader.takeOut(op) },
  knit: { fields: [DIRECTION, NEEDLE, MAYBE_CARRIERS], read: (reader, op) => reader.knit(op) },
  tuck: { fields: [DIRECTION, NEEDLE, MAYBE_CARRIERS], read: (reader, op) => reader.tuck(op) },
  miss: { fields: [DIRECTION, NEEDLE, CARRIERS], read: ignored },
  amiss: { fields: [NEEDLE], read: ignored },
  split: {
    fields: [DIRECTION, NEEDLE, NEEDLE2, MAYBE_CARRIERS],
    read: (reader, op) => reader.split(op),
  },
  xfer: { fields: [NEEDLE, NEEDLE2], read: (reader, op) => reader.xfer(op) },
  drop: { fields: [NEEDLE], read: (reader, op) => reader.drop(op) },
  rack: {
    fields: [["racking", readRack, `racking (a number up to ${MAX_RACK})`]],
    read: (reader, op) => reader.rack(op),
  },
  stitch: { fields: [NUMBER, NUMBER], read: ignored },
  pause: { fields: [], read: ignored },
});

/**
 * The carriers a file may name: those its ;;Carriers: header lists, in order, or without one the
 * numbers 1 to 99. `index(name)` is the carrier's place in that order, from 0.
 */
class CarrierNames {
  #names;

  constructor(names = null) {
    this.#names = names;
  }

  has(name) {
    return this.#names ? this.#names.includes(name) : /^[1-9]\d?$/.test(name);
  }

  index(name) {
    return this.#names ? this.#names.indexOf(name) : Number(name) - 1;
  }

  get described() {
    return this.#names
      ? `one of the carriers ;;Carriers: names (${quoted(this.#names.join(" "))})`
      : "a carrier (1 to 99)";
  }
}

function readCarriers(op, tokens, optional, carriers) {
  if (tokens.length === 0 && !optional)
    throw new KnitoutLineError(op, `${op.name} needs a carrier`);
  const bad = tokens.find((t) => !carriers.has(t));
  if (bad !== undefined)
    throw new KnitoutLineError(op, `${quoted(bad)} is not ${carriers.described}`);
  return tokens;
}

/**
 * One line as an operation ({ kind: "operation", name, carriers, … }), an extension's line
 * ({ kind: "extension", name }), or null for a blank or comment line; throws a KnitoutLineError.
 */
function parseKnitoutLine(raw, line, carriers = new CarrierNames()) {
  const cut = raw.indexOf(";");
  const text = (cut < 0 ? raw : raw.slice(0, cut)).trim();
  if (!text) return null;
  const tokens = text.split(/\s+/);
  const op = { kind: "operation", line, text, name: tokens[0], carriers: [] };
  if (op.name.startsWith("x-")) return { ...op, kind: "extension" };
  const shape = Object.hasOwn(OPERATIONS, op.name) ? OPERATIONS[op.name].fields : null;
  if (!shape) throw new KnitoutLineError(op, `${quoted(op.name)} is not a knitout operation`);
  let k = 1;
  for (const [key, read, what] of shape) {
    if (key.startsWith("carriers")) {
      op.carriers = readCarriers(op, tokens.slice(k), key.endsWith("?"), carriers);
      k = tokens.length;
      continue;
    }
    const value = read(tokens[k++] ?? "");
    if (value === null)
      throw new KnitoutLineError(op, `${op.name} needs a ${what} at field ${k - 1}`);
    op[key] = value;
  }
  if (k < tokens.length) throw new KnitoutLineError(op, `${op.name} has more fields than it takes`);
  return op;
}

function readVersion(first) {
  const m = VERSION.exec(first.trim());
  if (m && Number(m[1]) >= FIRST_VERSION) return null;
  return new KnitoutLineError(
    { line: 1, text: first.trim() },
    `a knitout file starts with ;!knitout-${FIRST_VERSION} or a later version`,
  );
}

// A header line (;;Key: value) as { kind: "header", key, value }, or null for a plain comment;
// knitoutOps adds `carriers` (CarrierNames) to the ;;Carriers: header.
function readHeader(raw, line) {
  const m = /^;;([^:\s][^:]*):(.*)$/.exec(raw.trim());
  return m
    ? { kind: "header", line, text: raw.trim(), key: m[1].trim(), value: m[2].trim() }
    : null;
}

// Files this page wrote before it named its cast-on in a header carry this comment before their
// first operation; their plain pass after the tucks is the cast-on's, so they read back row for row.
const OWN_CHART_MARK = /^; Tessalune chart, \d+ wales by \d+ courses/;

function ownChartMark(raw, line) {
  return OWN_CHART_MARK.test(raw.trim())
    ? { kind: "header", line, text: raw.trim(), ...CAST_ON_HEADER }
    : null;
}

// This page writes its design's whole palette in a comment beside the yarn headers, which name
// only the carriers the rows use, so that colours no row uses come back when the file is read.
export const OWN_PALETTE_MARK = "; Tessalune palette:";
const OWN_PALETTE = new RegExp(`^${OWN_PALETTE_MARK}((?: #[0-9a-f]{6}){1,${MAX_PALETTE}})$`, "i");

function ownPalette(raw, line) {
  const m = OWN_PALETTE.exec(raw.trim());
  return m
    ? { kind: "palette", line, text: raw.trim(), colours: m[1].trim().toLowerCase().split(" ") }
    : null;
}

function carrierNames(header) {
  const names = header.value.split(/\s+/).filter(Boolean);
  const fail = (what) => {
    throw new KnitoutLineError(header, what);
  };
  if (names.length === 0) fail(";;Carriers: names no carrier");
  if (names.length > MAX_CARRIERS)
    fail(`;;Carriers: names ${names.length} carriers; at most ${MAX_CARRIERS} are read`);
  if (names.some((n) => n.length > MAX_CARRIER_NAME))
    fail(`a carrier's name is longer than ${MAX_CARRIER_NAME} characters`);
  if (new Set(names).size !== names.length) fail(";;Carriers: names a carrier twice");
  return new CarrierNames(names);
}

/**
 * The headers and operations of a knitout text, in order (headers, and this page's palette as
 * { kind: "palette", colours }, only before the first operation); a line that can't be read comes
 * as its KnitoutLineError. Throws at once when the text is too large to be a knitting file.
 */
export function* knitoutOps(text) {
  if (typeof text !== "string") throw new Error("The knitout file is not text.");
  if (text.length > MAX_KNITOUT_CHARACTERS)
    throw new Error(
      `The knitout file has ${text.length} characters; at most ${MAX_KNITOUT_CHARACTERS} are read.`,
    );
  const lines = text.split(/\r?\n/);
  if (lines.length > MAX_KNITOUT_LINES)
    throw new Error(
      `The knitout file has ${lines.length} lines; at most ${MAX_KNITOUT_LINES} are read.`,
    );
  const version = readVersion(lines[0]);
  if (version) yield version;
  let carriers = new CarrierNames(),
    headers = true;
  for (let i = version ? 0 : 1; i < lines.length; ++i) {
    try {
      const header = headers
        ? (readHeader(lines[i], i + 1) ??
          ownChartMark(lines[i], i + 1) ??
          ownPalette(lines[i], i + 1))
        : null;
      if (header) {
        if (header.key === "Carriers") carriers = header.carriers = carrierNames(header);
        yield header;
        continue;
      }
      const op = parseKnitoutLine(lines[i], i + 1, carriers);
      if (!op) continue;
      headers = false;
      yield op;
    } catch (error) {
      if (!(error instanceof KnitoutLineError)) throw error;
      yield error;
    }
  }
}

/** The loops on each needle, and the operation that last put loops there. */
export class NeedleBed {
  #loops = new Map(); // needle name → { count, op }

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

// ---- The chart a file knits ----------------------------------------------------------------

const limit = (key) => SWATCH_LIMITS.find(([name]) => name === key)[2];
const MAX_WALES = limit("wales");
const MAX_COURSES = limit("courses");

// Headers that name a yarn: ;;Yarn-C: for carrier C is read, any other is said to be ignored.
const YARN_HEADER = /^yarn\b/i;
const CARRIER_YARN = /^Yarn-(\S+)$/;
const HEXES = /#([0-9a-f]{6})\b/gi;

/**
 * The colour a yarn header names, `{ hex, name, alone }` as colourOfDescription gives it, or null.
 * Figures give the colour exactly, so they come before colour words; of several, the last is
 * taken, as a yarn's name and fibre come before its shade.
 */
function yarnColour(value) {
  const hexes = [...value.matchAll(HEXES)].map((m) => `#${m[1].toLowerCase()}`);
  if (hexes.length === 0) return colourOfDescription(value);
  const hex = hexes.at(-1);
  return { hex, name: colourName(hex), alone: hexes.length === 1 };
}

const refuse = (op, what) => {
  throw new KnitoutLineError(op, what);
};

// The header by which a file says that the pass after its cast-on's tucks only secures them: that
// pass then belongs to the cast-on, not to the chart. Any other pass that knits is a course.
export const CAST_ON_HEADER = Object.freeze({
  key: "Cast-on",
  value: "tucks, then one plain pass",
});

// The stages of reading a file, in order: START → CAST_ON (tucks, and the plain pass that secures
// them where the file says so) → COURSES → BIND_OFF (from its first racking) or DROPPED (the loops
// taken off without a bind-off: nothing more is knitted).
const START = Symbol("start");
const CAST_ON = Symbol("cast-on");
const COURSES = Symbol("courses");
const BIND_OFF = Symbol("bind-off");
const DROPPED = Symbol("dropped");

// A bind-off starts at an edge of the last course: with one knit of the edge loop, or one transfer
// of it, just before its first racking, or with a transfer across to the other bed just after it.
const RACKING_OUTSIDE_BIND_OFF =
  "racking is only read in a bind-off, which starts with one knit or one transfer of an edge loop, before its first racking or just after it";

// A list of one kind of warning: one line, or how many and the first.
const linesSaying = (ops, what) =>
  ops.length === 0
    ? []
    : [
        ops.length === 1
          ? `Line ${ops[0].line}: ${what(ops[0])}`
          : `${ops.length} lines from line ${ops[0].line}: ${what(ops[0])}`,
      ];

// Needle names in a warning, in order along the front bed, then the back: the first few, then
// how many more.
const NEEDLES_NAMED = 4;
const bedOrder = (name) => [name[0] === "f" ? 0 : 1, Number(name.slice(1))];
const alongTheBeds = (one, other) => {
  const [a, b] = [bedOrder(one), bedOrder(other)];
  return a[0] - b[0] || a[1] - b[1];
};
function needleList(names) {
  const sorted = [...names].sort(alongTheBeds);
  return sorted.length <= NEEDLES_NAMED
    ? sorted.join(", ")
    : `${sorted.slice(0, NEEDLES_NAMED).join(", ")} and ${sorted.length - NEEDLES_NAMED} more`;
}

class ChartReader {
  phase = START;
  bed = new NeedleBed();
  racking = 0;
  carriers = new CarrierNames();
  carriersIn = new Set();
  tucked = new Set();
  tuckCarrier = null;
  securingPass = false; // whether the file's header says a plain pass secures the tucks
  passes = []; // { op, carrier, direction, stitches: [{ index, bed }], castOn }
  lastXfer = null; // the last transfer since the last knit
  pendingRack = null; // a racking after the last course that the next transfer makes a bind-off's
  chainNeedle = null; // in the bind-off: the needle of the last knit when no transfer followed it
  bindOffStart = null; // the racking that started the bind-off
  sidewaysMove = null; // the bind-off's first transfer to another wale
  liveDrops = []; // drops that took live loops off without a bind-off
  emptyTransfers = []; // transfers from needles that held no loop
  yarnHeaders = []; // the headers that name a yarn (;;Yarn…), in order
  knitting = new Set(); // the carriers that knit or tuck
  ownPalette = []; // the palette this page wrote beside its yarn headers
  extensions = new Map(); // extension → { first line, count }

  header(h) {
    if (h.carriers) this.carriers = h.carriers;
    if (h.key.toLowerCase() === CAST_ON_HEADER.key.toLowerCase())
      this.securingPass = h.value.toLowerCase() === CAST_ON_HEADER.value;
    if (YARN_HEADER.test(h.key)) this.yarnHeaders.push(h);
  }

  // The colour of each carrier's yarn (carrier name → { hex, line }; hex null where the header
  // names no colour), once every header and operation is read, and what was ignored or guessed.
  // A header is read only for a carrier the file knits with, and once.
  #yarns = null;
  yarns() {
    if (this.#yarns) return this.#yarns;
    const colours = new Map(),
      warnings = [];
    for (const h of this.yarnHeaders) {
      const say = (what) => warnings.push(`Line ${h.line}: ;;${quoted(h.key)}: ${what}`);
      const carrier = CARRIER_YARN.exec(h.key)?.[1];
      if (carrier === undefined)
        say(
          "names no carrier (a yarn's header is ;;Yarn-C: with C its carrier), so it is ignored.",
        );
      else if (!this.carriers.has(carrier))
        say(`${quoted(carrier)} is not ${this.carriers.described}, so the header is ignored.`);
      else if (colours.has(carrier))
        say(
          `carrier ${quoted(carrier)}'s yarn is given on line ${colours.get(carrier).line} already, so this header is ignored.`,
        );
      else if (!this.knitting.has(carrier))
        say(`carrier ${quoted(carrier)} knits nothing in this file, so its yarn is ignored.`);
      else {
        const colour = yarnColour(h.value);
        colours.set(carrier, { hex: colour?.hex ?? null, line: h.line });
        if (!colour)
          say(
            `names no colour the page knows (a colour name such as rust, or #rrggbb), so carrier ${quoted(carrier)} keeps its default colour.`,
          );
        else if (!colour.alone)
          say(
            `'${quoted(h.value)}' is taken as ${colour.name} (${colour.hex}), the last colour it names; change the palette colour if the yarn is another.`,
          );
      }
    }
    return (this.#yarns = { colours, warnings });
  }

  palette(p) {
    this.ownPalette = p.colours;
  }

  extension(op) {
    const seen = this.extensions.get(op.name);
    if (seen) ++seen.count;
    else this.extensions.set(op.name, { line: op.line, count: 1 });
  }

  split(op) {
    this.noPendingRack();
    refuse(op, "split is not supported");
  }

  bringIn(op) {
    for (const c of op.carriers) {
      if (this.carriers.index(c) >= MAX_PALETTE)
        refuse(op, `carrier ${c} has no chart colour (the first ${MAX_PALETTE} carriers are read)`);
      this.carriersIn.add(c);
    }
  }

  takeOut(op) {
    for (const c of op.carriers) this.carriersIn.delete(c);
  }

  oneCarrier(op) {
    if (op.carriers.length !== 1)
      refuse(
        op,
        op.carriers.length
          ? `${op.name} with more than one carrier can't be read as one yarn colour`
          : `${op.name} without a carrier can't be read`,
      );
    if (!this.carriersIn.has(op.carriers[0])) refuse(op, `carrier ${op.carriers[0]} is not in`);
    this.knitting.add(op.carriers[0]);
    return op.carriers[0];
  }

  // Nothing is knitted once the loops have come off without a bind-off.
  afterDrop() {
    if (this.phase === DROPPED)
      refuse(
        this.liveDrops[0],
        `drop takes the live loop off ${this.liveDrops[0].needle.name} before the piece is finished (not in a bind-off), so its wale would unravel`,
      );
  }

  // A racking after the last course that no knit or transfer of an edge loop came just before is
  // a bind-off's only when the next stitch operation moves an edge loop across at that racking.
  noPendingRack() {
    if (this.pendingRack) refuse(this.pendingRack.op, RACKING_OUTSIDE_BIND_OFF);
  }

  tuck(op) {
    this.afterDrop();
    this.noPendingRack();
    if (this.phase !== START && this.phase !== CAST_ON)
      refuse(
        op,
        "tuck is only read in a cast-on (tucks on empty front needles before the first knit)",
      );
    const carrier = this.oneCarrier(op);
    if (op.needle.bed !== "f" || this.bed.count(op.needle) > 0)
      refuse(op, "a cast-on tucks once on each empty front needle");
    if (this.tuckCarrier !== null && carrier !== this.tuckCarrier)
      refuse(op, "a cast-on tucks with one carrier");
    this.tuckCarrier = carrier;
    this.tucked.add(op.needle.index);
    this.bed.set(op.needle, 1, op);
    this.phase = CAST_ON;
  }

  knit(op) {
    this.afterDrop();
    this.noPendingRack();
    const carrier = this.oneCarrier(op);
    if (this.phase === BIND_OFF) return this.chainKnit(op);
    // Tucks start single loops on empty needles and transfers at rack 0 only swap beds, so each
    // wale's one loop is on exactly one bed here.
    if (this.bed.count(op.needle) === 0)
      refuse(
        op,
        `${op.needle.name} holds no loop${this.phase === START ? " (the file has no cast-on)" : ""}`,
      );
    this.lastXfer = null;
    this.bed.set(op.needle, 1, op); // the new loop replaces the one it is pulled through
    this.addStitch(op, carrier, { index: op.needle.index, bed: op.needle.bed });
  }

  addStitch(op, carrier, stitch) {
    const pass = this.passes[this.passes.length - 1];
    const onward = (a, b) => (op.direction === "+" ? b > a : b < a);
    if (
      pass &&
      pass.carrier === carrier &&
      pass.direction === op.direction &&
      onward(pass.stitches.at(-1).index, stitch.index)
    )
      return void pass.stitches.push(stitch);
    if (pass?.castOn) this.checkCastOn(pass);
    const castOn = this.phase === CAST_ON && this.securingPass;
    // One pass over the limit may still be the bind-off's first knit.
    if (!castOn && this.passes.length > MAX_COURSES + 1)
      tooManyCourses(this.passes.filter((p) => !p.castOn));
    this.passes.push({ op, carrier, direction: op.direction, stitches: [stitch], castOn });
    this.phase = COURSES;
  }

  // A pass that knits every tucked needle on the front bed and nothing else.
  isPlain(pass) {
    return (
      pass.stitches.length === this.tucked.size &&
      pass.stitches.every((s) => s.bed === "f" && this.tucked.has(s.index))
    );
  }

  checkCastOn(pass) {
    if (!this.isPlain(pass))
      refuse(
        pass.op,
        "the cast-on's tucks must be followed by one plain pass over the tucked needles",
      );
  }

  // After the bind-off starts only a chain is read: each knit follows a transfer of its loop (or
  // knits the same needle again, for a tail knitted in place). Two knits in a row on two needles
  // are a course: the racking or the move to another wale before it was in the body of the piece,
  // where a chart holds neither.
  chainKnit(op) {
    if (this.chainNeedle !== null && this.chainNeedle !== op.needle.name) {
      const move = this.sidewaysMove;
      refuse(
        move ?? this.bindOffStart,
        `${move ? "a transfer to another wale" : "racking"} is only read in a bind-off, but line ${op.line} knits a course after it ('${quoted(op.text)}')`,
      );
    }
    this.chainNeedle = op.needle.name;
    this.bed.set(op.needle, 1, op);
  }

  xfer(op) {
    this.afterDrop();
    if (this.pendingRack) this.startBindOffAcross(op);
    if (this.bed.count(op.needle) === 0) this.emptyTransfers.push(op);
    if (this.phase === BIND_OFF) {
      this.chainNeedle = null;
      if (op.needle.index !== op.needle2.index) this.sidewaysMove ??= op;
      return void this.bed.move(op.needle, op.needle2, op);
    }
    if (op.needle.bed === op.needle2.bed || op.needle.index !== op.needle2.index)
      refuse(op, "outside a bind-off a transfer moves a loop to the needle facing it at rack 0");
    this.bed.move(op.needle, op.needle2, op);
    this.lastXfer = op;
  }

  // The transfer after a racking that started no bind-off yet: it starts one when it moves an edge
  // loop of the last course across to the needle facing it at that racking.
  startBindOffAcross(op) {
    const { pass } = this.pendingRack;
    const [from, to] = [op.needle, op.needle2];
    const front = from.bed === "f" ? from : to,
      back = from.bed === "f" ? to : from;
    if (
      from.bed === to.bed ||
      front.index - back.index !== this.racking ||
      !this.isEdge(pass, from.index) ||
      this.bed.count(from) === 0
    )
      this.noPendingRack();
    this.bindOffStart = this.pendingRack.op;
    this.pendingRack = null;
    this.phase = BIND_OFF;
  }

  // The first racking starts the bind-off. It began either with one knit of its first loop just
  // before (a pass of one stitch, not a course), or by moving that loop, at an edge of the last
  // course, straight onto the other bed, before the racking or just after it.
  rack(op) {
    this.afterDrop();
    this.noPendingRack();
    this.racking = op.racking;
    if (op.racking === 0 || this.phase === BIND_OFF) return;
    const pass = this.passes[this.passes.length - 1];
    const courses = this.passes.filter((p) => !p.castOn);
    if (!pass || pass.castOn)
      refuse(op, "racking is only read in a bind-off, after the last course");
    // A pass of one stitch after the first course is no course of a wider chart. On a chart one
    // wale wide every course is one stitch: there it is taken as the bind-off's knit, as this
    // page's own files knit it.
    if (pass.stitches.length === 1 && courses.length > 1) this.passes.pop();
    else if (!this.lastXfer || !this.isEdge(pass, this.lastXfer.needle.index))
      return void (this.pendingRack = { op, pass });
    this.bindOffStart = op;
    this.phase = BIND_OFF;
  }

  // Whether a needle is at an edge of the course a pass knitted.
  isEdge(pass, index) {
    return index === pass.stitches[0].index || index === pass.stitches.at(-1).index;
  }

  // A drop in the bind-off takes off the chain's last loop, the only one left. Elsewhere a drop of
  // an empty needle does nothing, and a live loop may only come off once the courses are done.
  drop(op) {
    this.noPendingRack();
    if (this.bed.count(op.needle) === 0) return;
    if (this.phase === START || this.phase === CAST_ON)
      refuse(op, "drop takes a cast-on loop off before the first course");
    const chainEnd = this.phase === BIND_OFF && this.bed.held().length === 1;
    this.bed.set(op.needle, 0);
    if (chainEnd) return;
    this.liveDrops.push(op);
    if (this.phase === COURSES) this.phase = DROPPED;
  }

  chart() {
    this.noPendingRack();
    const last = this.passes[this.passes.length - 1];
    if (last?.castOn) this.checkCastOn(last);
    const courses = this.passes.filter((p) => !p.castOn);
    if (courses.length === 0) throw new Error("The knitout file knits no courses.");
    tooManyCourses(courses);
    const span = courseSpan(courses[0]);
    for (const pass of courses) sameSpan(pass, span);
    return chartOf(
      courses.map((pass) => ({ ...pass, colour: this.carriers.index(pass.carrier) })),
      span,
      this.namedPalette(),
    );
  }

  // The colours the file gives its first carriers, then those of the palette this page wrote
  // beside them; entries it names no colour for stay empty.
  namedPalette() {
    const colours = [];
    for (const [name, { hex }] of this.yarns().colours) {
      const k = this.carriers.index(name);
      if (hex && k < MAX_PALETTE) colours[k] = hex;
    }
    this.ownPalette.forEach((hex, k) => {
      colours[k] ??= hex;
    });
    return colours;
  }

  warnings() {
    const first = this.passes.find((p) => !p.castOn);
    const left = this.bed.held();
    return [
      ...(this.tucked.size && !this.securingPass && first && this.isPlain(first)
        ? [
            `Line ${first.op.line}: the plain pass after the cast-on's tucks is read as row 1 of the chart, since it knits a row of stitches.`,
          ]
        : []),
      ...this.yarns().warnings,
      ...linesSaying(
        this.emptyTransfers,
        (op) => `xfer from ${op.needle.name}, which holds no loop: nothing moves.`,
      ),
      ...linesSaying(
        this.liveDrops,
        (op) =>
          `drop takes live loops off the needles with no bind-off, from ${op.needle.name} on: their wales would unravel from the top.`,
      ),
      ...(left.length
        ? [
            `Line ${Math.max(...left.map(([, { op }]) => op.line))}: the file ends with loops still on ${needleList(left.map(([name]) => name))}, with no bind-off to take them off: the top would unravel.`,
          ]
        : []),
      ...[...this.extensions].map(
        ([name, { line, count }]) =>
          `${count === 1 ? `Line ${line}` : `${count} lines from line ${line}`}: ${quoted(name)} ignored (an extension the chart does not hold).`,
      ),
    ];
  }
}

function tooManyCourses(courses) {
  if (courses.length > MAX_COURSES)
    refuse(courses[MAX_COURSES].op, `a chart holds at most ${MAX_COURSES} courses`);
}

function courseSpan(pass) {
  const indices = pass.stitches.map((s) => s.index);
  const low = Math.min(...indices),
    high = Math.max(...indices);
  if (high - low + 1 !== indices.length)
    refuse(pass.op, `the course skips needles between ${low} and ${high}`);
  if (indices.length > MAX_WALES) refuse(pass.op, `a chart holds at most ${MAX_WALES} wales`);
  return { low, high };
}

function sameSpan(pass, { low, high }) {
  const span = courseSpan(pass);
  if (span.low !== low || span.high !== high)
    refuse(
      pass.op,
      `the course knits needles ${span.low} to ${span.high} where the first course knits ${low} to ${high}`,
    );
}

// The palette holds every colour the courses use and every colour the file names; a file that
// names none gets the default palette, and entries it leaves out take the default's colours.
function chartOf(courses, { low, high }, named) {
  const wales = high - low + 1;
  const cells = new Array(wales * courses.length);
  courses.forEach((pass, j) => {
    for (const s of pass.stitches) cells[j * wales + s.index - low] = s.bed === "b" ? PURL : KNIT;
  });
  const colours = courses.map((pass) => pass.colour);
  const used = Math.max(named.length || DEFAULT_PALETTE.length, ...colours.map((c) => c + 1));
  const palette = Array.from(
    { length: used },
    (_, k) => named[k] ?? DEFAULT_PALETTE[k % DEFAULT_PALETTE.length],
  );
  return { wales, courses: courses.length, cells, colours, palette };
}

/**
 * The chart a knitout file knits, { chart, warnings }: each course one pass, front-bed knits as
 * knit cells and back-bed knits as purls, the carrier giving the colour and its ;;Yarn- header
 * the palette's colour. Throws an Error naming the line and operation for anything a chart can't
 * show; `warnings` name what was ignored.
 */
export function readKnitout(text) {
  const reader = new ChartReader();
  for (const op of knitoutOps(text)) {
    if (op instanceof KnitoutLineError) throw op;
    if (op.kind === "header") reader.header(op);
    else if (op.kind === "palette") reader.palette(op);
    else if (op.kind === "extension") reader.extension(op);
    else OPERATIONS[op.name].read(reader, op);
  }
  return { chart: reader.chart(), warnings: reader.warnings() };
}
