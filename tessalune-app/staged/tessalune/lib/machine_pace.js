// How fast this computer works right now, from a short piece of fixed work timed in a few slices:
// the first estimate of a run, before any whole run has been timed in this session, follows the
// machine as it is (another program busy on every core makes a run several times slower) instead
// of a reference machine at an assumed load. The work is a sort of numbers in the engine's own
// code, so that its pace doesn't hang on how far the page's script has been compiled yet.

// The fixed work: sorting this many numbers once is one unit (a tenth of a millisecond or so).
const SORTED = 2048;
// The measurement: this many slices of work of this many milliseconds, with a pause for the page
// between them, so that it never holds the page for longer than one slice; in all, a few tens of
// milliseconds, long enough to take in the system's turns between busy programs. The first slice
// is not counted: a program that has waited (the page, for the button) is let run ahead of the
// busy ones for a few milliseconds when it wakes, and so seems to work on an idle machine.
export const PACE_SLICES = 5;
export const PACE_SLICE_MS = 10;

// Units per millisecond on the reference machine at rest (the run rates' machine: run_cost.js), in
// the real program: 23 to 38 with nothing or one other job on its 8 cores, 15 to 19 with two,
// 3.5 to 5 (a few readings up to 10) with 40 busy programs beside them. Runs took about as long
// (12 x 10 settles: 8.0 and 10.3 s) at the first two.
export const IDLE_UNITS_PER_MS = 16;

/** The fixed work: one call does one unit. */
export function sortWork() {
  let seed = 1;
  const numbers = Float64Array.from({ length: SORTED }, () => {
    seed = (seed * 16807) % 2147483647;
    return seed;
  });
  const scratch = new Float64Array(SORTED);
  return () => {
    scratch.set(numbers);
    scratch.sort();
  };
}

/**
 * Times `work` (a function doing one unit) over `slices` slices of `sliceMs` by the clock `now`
 * (milliseconds), awaiting `pause()` between them; resolves to units per millisecond over the
 * slices' time after the first (the pauses left out). `slices` is at least 2.
 */
export async function measurePace({
  work = sortWork(),
  now = () => performance.now(),
  pause = () => new Promise((resolve) => setTimeout(resolve, 0)),
  slices = PACE_SLICES,
  sliceMs = PACE_SLICE_MS,
} = {}) {
  let units = 0,
    spent = 0;
  for (let slice = 0; slice < slices; ++slice) {
    if (slice > 0) await pause();
    const start = now();
    let at = start,
      done = 0;
    do {
      work();
      ++done;
      at = now();
    } while (at - start < sliceMs);
    if (slice === 0) continue; // the wake-up's head start
    units += done;
    spent += at - start;
  }
  return units / spent;
}

/**
 * How many times slower than the reference machine at rest this one works now, from a pace of
 * `unitsPerMs`; null for no sound measurement.
 */
export function slowdown(unitsPerMs) {
  return unitsPerMs > 0 && Number.isFinite(unitsPerMs) ? IDLE_UNITS_PER_MS / unitsPerMs : null;
}
