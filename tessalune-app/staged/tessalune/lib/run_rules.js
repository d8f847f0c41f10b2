// What the page tells a designer about its runs, and what it lets through to them: the simulation
// settings it accepts, the settle's progress by its movement, and the test for a frame that has
// gone numerically wrong. The run states and their words: run_states.js.

// The simulation settings the page sends: [input id, op, label, check]. A check answers the value
// to send or throws a sentence naming the field by its label.
const positiveUpTo = (label, high) => (raw) => {
  const v = Number(raw);
  if (!Number.isFinite(v) || v <= 0 || v > high)
    throw new Error(
      `${label} must be a number above 0 and at most ${high}; it is ${raw === "" ? "empty" : raw}.`,
    );
  return v;
};
const wholeIn = (label, low, high) => (raw) => {
  const v = Number(raw);
  if (raw === "" || !Number.isInteger(v) || v < low || v > high)
    throw new Error(
      `${label} must be a whole number from ${low} to ${high}; it is ${raw === "" ? "empty" : raw}.`,
    );
  return v;
};
// Longer steps than this let the yarns pass through each other or blow up at the page's
// stiffnesses: five times the default.
export const MAX_TIMESTEP = 0.002;
export const SIM_SETTINGS = [
  ["param-timestep", "setTimestep", "Time step (s)", positiveUpTo("Time step (s)", MAX_TIMESTEP)],
  [
    "param-iterations",
    "setNumIterations",
    "Iterations per step",
    wholeIn("Iterations per step", 1, 32),
  ],
];

/** How far a settle has come, 0 to 100, from its first and latest movement against the tolerance (all squared lengths). */
export function settleProgress(first, latest, tolerance) {
  if (!(latest > tolerance)) return 100;
  if (!(first > latest)) return 0;
  const share = Math.log(first / latest) / Math.log(first / tolerance);
  return Math.max(0, Math.min(99, Math.floor(100 * share)));
}

/** Index of the first value that is not a finite number, or −1. */
export function firstNonFinite(values) {
  for (let i = 0; i < values.length; ++i) if (!Number.isFinite(values[i])) return i;
  return -1;
}

export const UNSTABLE_TEXT =
  "The simulation became unstable (a yarn position is no longer a number), so it was stopped. Lower the time step or raise the iterations per step, then simulate again.";

/** What a settle that ran to its frame limit while the fabric still moved tells the designer. */
export function settleLimitText(frames) {
  return (
    `The fabric was still moving when the settle reached its limit of ${frames} frames, so its shape and ` +
    "size are close but not final. You can simulate it as it lies; a swatch with fewer stitches settles sooner."
  );
}
