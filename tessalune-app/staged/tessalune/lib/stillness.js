// The page's own stop test for a running simulation: the yarn counts as still once the largest
// displacement of a step stays below a threshold for several steps in a row. How near rest the
// yarns are follows from the same steps: the largest displacement of the last few, on a log scale
// from the first one fed (0 %) to the threshold (100 %), as a settle's progress is measured.

export class StillnessTest {
  #threshold;
  #needed;
  #run = 0;
  #first = null; // the first displacement fed
  #recent = []; // the last `needed` displacements

  constructor(threshold, needed = 10) {
    this.#threshold = threshold;
    this.#needed = needed;
  }

  /** Feeds one frame's max_displacement; true once the yarn is still. */
  feed(maxDisplacement) {
    this.#first ??= maxDisplacement;
    this.#recent.push(maxDisplacement);
    if (this.#recent.length > this.#needed) this.#recent.shift();
    this.#run = maxDisplacement < this.#threshold ? this.#run + 1 : 0;
    return this.#run >= this.#needed;
  }

  /**
   * How near rest the yarns are, 0 to 100: 100 once still, at most 99 before; 0 while they move as
   * much as at first (or nothing was fed, or a displacement is no number).
   */
  get nearRest() {
    if (this.#run >= this.#needed) return 100;
    const latest = Math.max(...this.#recent);
    if (Number.isNaN(latest)) return 0;
    if (!(latest >= this.#threshold)) return this.#recent.length ? 99 : 0;
    if (!(this.#first > latest)) return 0;
    const share = Math.log(this.#first / latest) / Math.log(this.#first / this.#threshold);
    return Math.max(0, Math.min(99, Math.floor(100 * share)));
  }
}
