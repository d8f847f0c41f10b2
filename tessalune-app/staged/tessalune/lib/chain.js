// Calls sent one at a time. A CallQueue starts each call after the one before has finished,
// whatever its outcome (the local-data commands). A Chain is the calls of one simulation or
// settle: the first refusal sticks, and the final call is always sent.

export class CallQueue {
  #tail = Promise.resolve();

  /** Queues `send` (returns a promise): it starts once everything queued before has finished. */
  push(send) {
    const run = this.#tail.then(send);
    this.#tail = run.then(noop, noop);
    return run;
  }

  /** Resolves once everything queued so far has finished. */
  idle() {
    return this.#tail;
  }
}

export class Chain {
  #queue = new CallQueue();
  #refusal = null;

  /** The first refusal of this object, or null. */
  get refusal() {
    return this.#refusal;
  }

  /** Queues `send` (returns a promise); once refused, fails with the refusal and sends nothing. */
  call(send) {
    if (this.#refusal) return Promise.reject(this.#refusal.error);
    return this.#queue.push(() => {
      if (this.#refusal) throw this.#refusal.error;
      return Promise.resolve()
        .then(send)
        .catch((error) => {
          if (!this.#refusal) this.#refusal = { error };
          throw error;
        });
    });
  }

  /** Queues the object's last call (destroy): sent after everything before it, refused or not. */
  final(send) {
    return this.#queue.push(send);
  }

  /** Resolves once everything queued so far has finished. */
  idle() {
    return this.#queue.idle();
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
