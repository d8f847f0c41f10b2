// The page's own stop test for a running simulation: the yarn counts as still once the largest
// displacement of a step stays below a threshold for several steps in a row.

export class StillnessTest {
  #threshold;
  #needed;
  #run = 0;

  constructor(threshold, needed = 10) {
    this.#threshold = threshold;
    this.#needed = needed;
  }

  /** Feeds one frame's max_displacement; true once the yarn is still. */
  feed(maxDisplacement) {
    this.#run = maxDisplacement < this.#threshold ? this.#run + 1 : 0;
    return this.#run >= this.#needed;
  }
}
