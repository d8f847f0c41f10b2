// Per-object call chains: each call of one simulation or settle is sent only after the one
// before it has finished; the first refusal sticks, and the final call is always sent.

export class Chain {
  #tail = Promise.resolve();
  #refusal = null;

  /** The first refusal of this object, or null. */
  get refusal() {
    return this.#refusal;
  }

  /** Queues `send` (returns a promise); once refused, fails with the refusal and sends nothing. */
  call(send) {
    if (this.#refusal) return Promise.reject(this.#refusal.error);
    const run = this.#tail.then(() => {
      if (this.#refusal) throw this.#refusal.error;
      return Promise.resolve().then(send).catch((error) => {
        if (!this.#refusal) this.#refusal = { error };
        throw error;
      });
    });
    this.#tail = run.then(noop, noop);
    return run;
  }

  /** Queues the object's last call (destroy): sent after everything before it, refused or not. */
  final(send) {
    const run = this.#tail.then(send);
    this.#tail = run.then(noop, noop);
    return run;
  }

  /** Resolves once everything queued so far has finished. */
  idle() {
    return this.#tail;
  }
}

function noop() {}

/** A queue of ops: everything queued in one turn goes out together through `flush(ops)`. */
export class OpQueue {
  #ops = [];
  #scheduled = false;
  #send;
  #schedule;

  constructor(send, schedule = (task) => queueMicrotask(task)) {
    this.#send = send;
    this.#schedule = schedule;
  }

  /** Queues one op; the batch leaves at the end of the current turn. */
  push(op, value) {
    this.#ops.push({ op, value });
    if (!this.#scheduled) {
      this.#scheduled = true;
      this.#schedule(() => {
        this.#scheduled = false;
        this.flush()?.catch(noop);
      });
    }
  }

  /** Sends the waiting ops now (null when none wait). */
  flush() {
    if (this.#ops.length === 0) return null;
    const ops = this.#ops;
    this.#ops = [];
    return this.#send(ops);
  }

  get waiting() {
    return this.#ops.length;
  }
}
