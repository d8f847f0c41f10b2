// Undo and redo of design edits: the design as it is and the states before and after it. A
// drag that paints many cells is one edit: its later cells merge into the state it started.

export class History {
  constructor(present, limit = 200) {
    this.present = present;
    this.past = [];
    this.future = [];
    this.limit = limit;
  }

  /** A new state after an edit; `merge` folds it into the edit before (the same stroke). */
  record(state, { merge = false } = {}) {
    if (!merge || this.past.length === 0) {
      this.past.push(this.present);
      if (this.past.length > this.limit) this.past.shift();
    }
    this.present = state;
    this.future = [];
  }

  /** Starts afresh from `state` (a design opened): nothing to undo. */
  reset(state) {
    this.present = state;
    this.past = [];
    this.future = [];
  }

  get canUndo() {
    return this.past.length > 0;
  }
  get canRedo() {
    return this.future.length > 0;
  }

  /** The state before the last edit, now the present, or null when there is none. */
  undo() {
    if (!this.canUndo) return null;
    this.future.push(this.present);
    this.present = this.past.pop();
    return this.present;
  }

  /** The state the last undo left, now the present again, or null. */
  redo() {
    if (!this.canRedo) return null;
    this.past.push(this.present);
    this.present = this.future.pop();
    return this.present;
  }
}
