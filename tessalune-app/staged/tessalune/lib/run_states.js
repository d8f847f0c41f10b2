// The states of a settle or simulation run, each with the plain words the page shows for it. The
// state's value is also what `document.body.dataset.settle` and `.sim` hold; neither holds one,
// and no words show, while no run of that kind has gone on the design on screen.

const STATES = {
  STARTING: ["starting", "Starting…"],
  RUNNING: ["running", "Running"],
  DONE: ["done", "Settled"],
  LIMIT: ["limit", "Stopped at its frame limit, not yet at rest"],
  ACCEPTED: ["accepted", "Accepted before it settled"],
  FAILED: ["failed", "Failed"],
  STOPPED: ["stopped", "Stopped"],
  FINISHED: ["finished", "Finished: every step done"],
  STILL: ["still", "Finished: the yarns came to rest"],
  UNSTABLE: ["unstable", "Stopped: the simulation became unstable"],
};

export const RunState = Object.freeze(
  Object.fromEntries(Object.entries(STATES).map(([name, [value]]) => [name, value])),
);

export const RUN_STATE_TEXT = Object.freeze(Object.fromEntries(Object.values(STATES)));

/** The plain words of a run state; a state not listed here is a fault of the caller. */
export function stateText(state) {
  if (!Object.hasOwn(RUN_STATE_TEXT, state))
    throw new Error(`${JSON.stringify(state)} is not a run state.`);
  return RUN_STATE_TEXT[state];
}
