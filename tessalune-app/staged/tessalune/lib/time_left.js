// What a settle or a simulation under way has left, as its progress line says it: its units still
// to go (a settle's frames by how fast it comes to rest, a simulation's steps up to those it is
// expected to take: run_cost.js) at its own recent pace.
// The pace is taken over a window of its latest answers, not its last one, so that a slow step
// or a busy moment of the machine sways it little; and the time shown counts down by the clock
// unless the estimate leaves it by more than noise, so that it neither climbs step after step nor
// stands still. Pure: the runs hand it each answer and the time it came.

import { durationText, runSeconds, runUnits } from "./run_cost.js";

// The pace is the run's over at least this many seconds of its latest answers, or over this share
// of its time so far once that is longer: the longer the run, the steadier its line.
const WINDOW_SECONDS = 15;
const WINDOW_SHARE = 0.25;
// How much the estimate before the run counts for in its pace: as much as this many seconds of
// the run itself. Its own pace takes over within its first seconds (a loaded machine may run
// many times slower than expected), and the first figures are not wild.
const ESTIMATE_WEIGHT_SECONDS = 2;
// What a run's units take at the least, of the time the whole run was expected to take.
const START_SHARE = 0.25;
// The time shown keeps counting down while the estimate lies within this factor of it, either
// way, or within a few seconds of it near the end; beyond, the run has sped up or slowed down for
// real, and the estimate is shown.
const NOISE = 1.25;
const SLACK_SECONDS = 5;
// A settle's rate of coming to rest is taken over its latest frames: this share of those it has
// done, and at least this many. Settles recorded on this machine (web-tests/run_traces) came to
// rest at a steady rate at 10 rows, ever more slowly at 20 (the last tenth of the way took 40 per
// cent of the frames): their frames left at the latest rate, taken this many times over, were
// within a factor of 1.8 of those they took.
const RATE_SHARE = 0.25;
// The first frames move the most, and then ever less: the rate counts from this share of the
// frames expected on.
const RATE_FROM = 0.35;
const RATE_FRAMES = 20;
const TAIL = 1.5;
// Below this many seconds, or this share of the units a run is expected to take, the line says
// only that the run is almost done: runs of a size come to rest some per cent of their units
// apart (a simulation of 12 x 10 stitches after 1,636 to 1,750 steps, 1,700 expected), so that
// a figure there would be one the run may well not keep.
export const ALMOST_DONE_SECONDS = 10;
export const ALMOST_DONE_SHARE = 0.08;
export const ALMOST_DONE_TEXT = "almost done";

export class TimeLeft {
  #units; // the units the run is expected to take
  #since; // when the run started, in milliseconds
  #expected; // the seconds the whole run was expected to take
  #estimated = null; // seconds per unit once it answered, before its own pace shows
  #first = null; // when the run first answered, in milliseconds
  #answers = []; // [milliseconds, units done, a settle's way still to rest] of every answer
  #shown = null; // { seconds, at }: the time last shown, and when
  #almost = false; // whether it was last said to be almost done

  /**
   * A run of `kind` on `swatch` started at `since` (milliseconds), expected to go at `rates`
   * (run_cost.js) until it shows its own pace.
   */
  constructor(kind, swatch, rates, since) {
    this.#units = runUnits(kind, swatch);
    this.#since = since;
    this.#expected = runSeconds(kind, swatch, rates);
  }

  /**
   * The run answered at `at` (milliseconds) having done `done` of its `total` units: what it has
   * left, "about 1 min 20 s left" or "almost done". A settle gives its latest `movement` and the
   * `tolerance` it comes to rest at (settle batches' squared lengths). A simulation past the steps
   * it is expected to take, where no time can be told, says how near rest it is instead ("the
   * yarns 80% of the way to rest", from `nearRest`, 0 to 100; "" without one); "" once at its last
   * unit. Its pace counts from its first answer on: its start and first unit carry the device's
   * setting up.
   */
  answer({ at, done, total, movement, tolerance, nearRest }) {
    if (!(done < total)) return "";
    // How far the settle still has to come, on a log scale: 0 at rest.
    const rest = movement > 0 && tolerance > 0 ? Math.log(movement / tolerance) : undefined;
    this.#answers.push([at, done, rest]);
    const left = this.#unitsLeft(done, total);
    if (left === null)
      return nearRest === undefined ? "" : `the yarns ${nearRest}% of the way to rest`;
    const seconds = this.#shownSeconds(at, left * this.#perUnit(at, done));
    // Once almost done, it stays so unless the run falls well behind: no "about 10 s" between.
    const almost = this.#almost ? 2 * ALMOST_DONE_SECONDS : ALMOST_DONE_SECONDS;
    this.#almost = seconds < almost || left < ALMOST_DONE_SHARE * this.#units;
    return this.#almost ? ALMOST_DONE_TEXT : `${durationText(seconds)} left`;
  }

  // Seconds per unit over the window of answers ending with the latest, the estimate weighed in.
  #perUnit(at, done) {
    this.#first ??= at;
    // The estimate is of a whole run, its start with it (the device setting up, often many
    // seconds): its units share what is left of it once the start is over.
    this.#estimated ??=
      Math.max(this.#expected - (at - this.#since) / 1000, START_SHARE * this.#expected) /
      this.#units;
    const window = 1000 * Math.max(WINDOW_SECONDS, (WINDOW_SHARE * (at - this.#first)) / 1000);
    // The answer the window starts from: the last one at least a window old.
    const answers = this.#answers;
    let i = answers.length - 1;
    while (i > 0 && at - answers[i][0] < window) --i;
    const [since, from] = answers[i];
    const seconds = (at - since) / 1000,
      units = done - from;
    return (
      (ESTIMATE_WEIGHT_SECONDS + seconds) / (ESTIMATE_WEIGHT_SECONDS / this.#estimated + units)
    );
  }

  // The units still to go, or null past those expected. A settle's movement falls toward rest on
  // a log scale at a rate that slows as it nears it: once it falls over its latest frames, its
  // frames left follow from that rate, taken TAIL times as long (a settle of more rows or an
  // unusual stitch may take far more or fewer frames than expected), within the frame limit.
  #unitsLeft(done, total) {
    const expected = Math.min(total, this.#units);
    const byExpected = done < expected ? expected - done : null;
    const answers = this.#answers;
    const [, , rest] = answers.at(-1);
    if (rest === undefined || done < RATE_FROM * expected) return byExpected;
    let i = answers.length - 1;
    while (i > 0 && done - answers[i][1] < Math.max(RATE_FRAMES, RATE_SHARE * done)) --i;
    const [, from, fromRest] = answers[i];
    if (!(fromRest > rest)) return byExpected;
    return Math.min(total - done, (TAIL * rest * (done - from)) / (fromRest - rest));
  }

  // The seconds to show at `at` for an estimate of `estimate`: the time shown before, counted down
  // since, while the estimate stays near it.
  #shownSeconds(at, estimate) {
    const counted = this.#shown
      ? this.#shown.seconds - (at - this.#shown.at) / 1000
      : Number.POSITIVE_INFINITY;
    const near =
      (estimate >= counted / NOISE && estimate <= NOISE * counted) ||
      Math.abs(estimate - counted) <= SLACK_SECONDS;
    if (near) return counted;
    this.#shown = { seconds: estimate, at };
    return estimate;
  }
}
