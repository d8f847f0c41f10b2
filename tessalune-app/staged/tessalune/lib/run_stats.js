// What the runs and the preview cost, for the benchmarks: the simulation's own time, the steps'
// round trips as the page saw them, the tube updates and the draws. Read by the benchmark tools
// and tests as the runs' `stats`; nothing on the page depends on them.

export class RunStats {
  settleBatches = 0;
  simFrames = 0;
  simChunkMs = 0; // the simulation's own time, against the page's
  roundTripMs = 0;
  updateMs = 0;
  renderMs = 0;
  lastFrame = null;
  framesDrawn = 0;

  /** A settle batch arrived. */
  settleBatch() {
    ++this.settleBatches;
  }

  /** A simulation step `frame` arrived, `roundTripMs` after it was asked for. */
  simStep(frame, roundTripMs) {
    this.roundTripMs += roundTripMs;
    ++this.simFrames;
    this.simChunkMs += frame.chunkMs;
    this.lastFrame = {
      seq: frame.seq,
      stepsCompleted: frame.stepsCompleted,
      chunkMs: frame.chunkMs,
      nVerts: frame.nVerts,
      payloadKind: frame.payloadKind,
    };
  }

  /** The yarns' tubes took `ms` to update. */
  updated(ms) {
    this.updateMs += ms;
  }

  /** A frame took `ms` to draw; the preview has drawn `framesDrawn` in all. */
  drawn(ms, framesDrawn) {
    this.renderMs += ms;
    this.framesDrawn = framesDrawn;
  }
}
