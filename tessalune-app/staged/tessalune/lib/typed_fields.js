// What is typed into the page's fields and not yet taken into the design (or the run settings).
// An action that reads them (a save, an export, a run, a keep) takes it first, and goes no
// further when it was refused: also when the press that started the action is what took it, by
// moving the focus out of the field, so that the field already shows its old value again when
// the action starts. Pure: the page tells it of presses, refusals and what the fields show.

export class TypedFields {
  #fields = new Map(); // field → { take, committed }
  #refusal = null; // the text of a refusal during the press under way

  /**
   * A field whose typing `take()` takes into the design (a refusal is reported to `refused`),
   * and which shows `committed()` when nothing typed waits in it. A field not made known here
   * holds typing while it differs from the text it had when the focus came to it.
   */
  field(element, { take, committed }) {
    this.#fields.set(element, { take, committed });
  }

  /** A key or a button is pressed, or a click is over: an earlier refusal stops nothing after. */
  pressed() {
    this.#refusal = null;
  }

  /** A typed value was refused (`text` says why). */
  refused(text) {
    this.#refusal = text;
  }

  /** Whether `element` holds typing not taken yet (`focusText`: its text when it got the focus,
   * for a field not made known). */
  holdsTyping(element, focusText) {
    const field = this.#fields.get(element);
    const committed = field ? field.committed() : focusText;
    return committed !== undefined && element.value !== committed;
  }

  /**
   * Before an action reads the fields: takes what waits in `focused` (the element with the
   * focus, if any). Answers null, or the text of the refusal that stops the action.
   */
  take(focused) {
    const field = this.#fields.get(focused);
    if (field && this.holdsTyping(focused)) field.take();
    return this.#refusal;
  }
}
