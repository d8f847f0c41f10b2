// A needle-by-needle simulation of a knitout file that finds what would spoil it on a machine: a
// knit or transfer on a needle holding no loop, a carrier used before it is brought in or never
// taken out, a pass that starts beyond where its carrier stands, a live loop dropped before the
// bind-off's last loop, loops still on the needles at the end.
//
// A cast-on starts its loops with tucks: a tuck on an empty needle makes a loop, and a knit on an
// empty needle is a fault wherever it stands.

import {
  KnitoutLineError,
  NeedleBed,
  knitoutOps,
} from "../../staged/tessalune/lib/knitout_read.js";

/** Whether a transfer between two needles lines up at the racking (front minus back). */
export function facing(from, to, racking) {
  if (from.bed === to.bed) return false;
  const [front, back] = from.bed === "f" ? [from, to] : [to, from];
  return front.index - back.index === racking;
}

const loopWord = (n) => (n === 1 ? "1 loop" : `${n} loops`);

class Simulation {
  bed = new NeedleBed();
  racking = 0;
  carriersIn = new Map(); // carrier → the op that brought it in
  hooked = new Set();
  standing = new Map(); // carrier → { at: the needle position it last passed, direction, needle }
  problems = [];

  fault(op, what) {
    const error = new KnitoutLineError(op, what);
    this.problems.push({ line: error.line, operation: error.operation, message: error.message });
  }

  useCarriers(op) {
    for (const c of op.carriers)
      if (!this.carriersIn.has(c))
        this.fault(op, `carrier ${c} is used while it is not in (in or inhook first)`);
  }

  // Where a needle stands along the front bed: the back bed is shifted by the racking.
  position(needle) {
    return needle.bed === "f" ? needle.index : needle.index + this.racking;
  }

  // A pass forms its stitches in order from where its carriers stand: a carrier that last went
  // rightward past needle n can go on rightward from n, or turn back leftward from n; it would
  // have to be dragged without knitting to reach a needle beyond n for a leftward stitch.
  moveCarriers(op) {
    const at = this.position(op.needle);
    for (const c of op.carriers) {
      const last = this.standing.get(c);
      const behind =
        last &&
        (op.direction === "+"
          ? at < last.at || (at === last.at && last.direction === "+")
          : at > last.at || (at === last.at && last.direction === "-"));
      if (behind)
        this.fault(
          op,
          `the pass starts beyond where carrier ${c} stands (it last passed ${last.needle} going ${last.direction})`,
        );
      this.standing.set(c, { at, direction: op.direction, needle: op.needle.name });
    }
  }

  bringIn(op, hook) {
    for (const c of op.carriers) {
      if (this.carriersIn.has(c)) this.fault(op, `carrier ${c} is already in`);
      this.carriersIn.set(c, op);
      this.standing.delete(c);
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
      if (!this.carriersIn.delete(c))
        this.fault(op, `carrier ${c} is taken out while it is not in`);
      this.hooked.delete(c);
      this.standing.delete(c);
    }
  }

  knit(op) {
    this.useCarriers(op);
    this.moveCarriers(op);
    if (this.bed.count(op.needle) === 0)
      this.fault(op, `knit on ${op.needle.name}, which holds no loop`);
    this.bed.set(op.needle, op.carriers.length ? 1 : 0, op);
  }

  tuck(op) {
    this.useCarriers(op);
    this.moveCarriers(op);
    this.bed.set(op.needle, this.bed.count(op.needle) + (op.carriers.length ? 1 : 0), op);
  }

  miss(op) {
    this.useCarriers(op);
    this.moveCarriers(op);
  }

  transfer(op, from, to) {
    if (!facing(from, to, this.racking))
      this.fault(op, `${from.name} and ${to.name} don't face each other at rack ${this.racking}`);
    this.bed.move(from, to, op);
  }

  xfer(op) {
    if (this.bed.count(op.needle) === 0)
      this.fault(op, `xfer from ${op.needle.name}, which holds no loop`);
    this.transfer(op, op.needle, op.needle2);
  }

  split(op) {
    this.useCarriers(op);
    this.moveCarriers(op);
    this.transfer(op, op.needle, op.needle2);
    this.bed.set(op.needle, op.carriers.length ? 1 : 0, op);
  }

  // The bind-off ends by dropping the chain's last loop, the only one left on the needles; any
  // other live loop dropped runs down its wale.
  drop(op) {
    const held = this.bed.held().length;
    if (this.bed.count(op.needle) > 0 && held > 1)
      this.fault(
        op,
        `drop of the live loop on ${op.needle.name} outside the bind-off, while ${held - 1} other needles hold loops: its wale unravels`,
      );
    this.bed.set(op.needle, 0);
  }

  finish() {
    for (const [name, { count, op }] of this.bed.held())
      this.fault(
        op,
        `${name} still holds ${loopWord(count)} at the end: the piece needs a bind-off and its last loop dropped`,
      );
    for (const [c, op] of this.carriersIn)
      this.fault(op, `carrier ${c} is never taken out (out or outhook)`);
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
  miss: (s, op) => s.miss(op),
  amiss: () => {},
  split: (s, op) => s.split(op),
  xfer: (s, op) => s.xfer(op),
  drop: (s, op) => s.drop(op),
  rack: (s, op) => {
    s.racking = op.racking;
  },
  stitch: () => {},
  pause: () => {},
});

/**
 * The problems that would keep a knitout file from knitting a whole piece, each
 * { line, operation, message }, in line order; empty when the file is usable. Headers and
 * extensions' lines change nothing here. Throws for a text too large to be read.
 */
export function checkNeedles(text) {
  const sim = new Simulation();
  for (const op of knitoutOps(text)) {
    if (op instanceof KnitoutLineError)
      sim.problems.push({ line: op.line, operation: op.operation, message: op.message });
    else if (op.kind === "operation") EFFECTS[op.name](sim, op);
  }
  sim.finish();
  return sim.problems;
}
