// What every part of the page shares: its elements by id, the page put in place of the start-up
// panel, and the notice line.

import { refusalText } from "./lib/errors.js";
import { TypedFields } from "./lib/typed_fields.js";

export const $ = (id) => document.getElementById(id);

// The lines that say what became of the design (saved, opened, imported, kept, refused): once
// it changes they may no longer be true of it.
const DESIGN_LINES = ["file-status", "library-status"];

/** Empties the lines that spoke of the design as it was. */
export function forgetDesignLines() {
  for (const id of DESIGN_LINES) {
    const line = $(id);
    if (line) line.textContent = "";
  }
}

const typed = new TypedFields();
const focusTexts = new WeakMap(); // a text field's text when the focus came to it

const TEXT_KINDS = ["text", "search", "number"];
const isTextField = (element) =>
  element instanceof HTMLTextAreaElement ||
  (element instanceof HTMLInputElement && TEXT_KINDS.includes(element.type));

/** Replaces the start-up panel with the page (the template in index.html). */
export function mountPage() {
  document.body.replaceChildren($("page").content.cloneNode(true));
  document.addEventListener("focusout", (e) => restoreRefused(e.target));
  document.addEventListener("focusin", ({ target }) => {
    if (isTextField(target)) focusTexts.set(target, target.value);
  });
  document.addEventListener("change", ({ target }) => {
    if (focusTexts.has(target)) focusTexts.set(target, target.value);
  });
  // A press starts afresh, before its own handlers (and the focus it moves) run; a click's end
  // too, after them.
  for (const type of ["pointerdown", "keydown"])
    document.addEventListener(type, () => typed.pressed(), true);
  document.addEventListener("click", () => typed.pressed());
  document.addEventListener("pointerdown", () => (pressing = true), true);
  // Over once its click, if any, has been handled (it follows in the same task).
  for (const type of ["pointerup", "pointercancel"])
    document.addEventListener(type, () => setTimeout(pressOver), true);
}

let pressing = false; // whether a pointer press is under way
const afterPress = []; // what waits for the press to be over

function pressOver() {
  pressing = false;
  for (const then of afterPress.splice(0)) then();
}

/**
 * Makes `input` a field whose typing `take()` takes (reporting a refusal through refuseField),
 * and which shows `committed()` when nothing typed waits in it.
 */
export function typedField(input, { take, committed }) {
  typed.field(input, { take, committed });
}

/**
 * Takes what is typed and not taken yet, before an action reads the design or the run settings:
 * a save, a shortcut or a run may come before the field is left or Enter pressed, or the press
 * that started the action may be what took it. Answers null, or the text of the refusal that
 * stops the action (its field says so too).
 */
export function takeTyped() {
  return typed.take(document.activeElement);
}

/** Whether `element` is a text field holding typing not taken yet: its own text undo applies. */
export function holdsTyping(element) {
  return isTextField(element) && typed.holdsTyping(element, focusTexts.get(element));
}

/**
 * Marks `input`'s value as refused (`why`: the refusal's text): it stays for the person to mend
 * while the field has the focus, and goes back to `lastGood` when the field is left. Mended in
 * time, the mark goes.
 */
export function refuseField(input, lastGood, why) {
  input.setAttribute("aria-invalid", "true");
  input.dataset.lastGood = String(lastGood);
  input.dataset.refusal = why;
  typed.refused(why);
  if (document.activeElement !== input) restoreRefused(input);
}

/** Clears the refused mark of `input` (its value was taken). */
export function acceptField(input) {
  input.removeAttribute("aria-invalid");
  delete input.dataset.lastGood;
  delete input.dataset.refusal;
}

// A refused value still in the field when it is left is refused again by the press that left
// it: the action that press starts must not go on with the old value.
function restoreRefused(input) {
  if (!(input instanceof HTMLInputElement) || input.dataset.lastGood === undefined) return;
  if (input.value !== input.dataset.lastGood) typed.refused(input.dataset.refusal);
  input.value = input.dataset.lastGood;
  acceptField(input);
}

/** Says in `line` why an action did not go ahead, brought into view: the person looks for it
 * there, beside what they pressed. */
export function sayStopped(line, text) {
  line.textContent = text;
  line.scrollIntoView({ block: "nearest" });
}

/**
 * Empties `line` but keeps the room it took, so that what stands below it stays in place (a
 * chart being painted, say).
 */
export function emptyKeepingRoom(line) {
  const height = line.textContent ? line.offsetHeight : 0;
  if (height) {
    line.style.minHeight = `${height}px`;
    line.dataset.room = "kept";
  }
  line.textContent = "";
}

/**
 * Shows `text` in `line` without giving up the room it took: a line that speaks as a field is
 * left may do so during the press of a button below it, which must not move under the pointer.
 * Longer than its room then, it takes more only once the press is over.
 */
export function sayKeepingRoom(line, text) {
  const height = line.offsetHeight;
  line.textContent = text;
  if (line.offsetHeight < height) {
    line.style.minHeight = `${height}px`;
    line.dataset.room = "kept";
  }
  if (!pressing || line.offsetHeight <= height) return;
  Object.assign(line.style, { maxHeight: `${height}px`, overflow: "hidden" });
  afterPress.push(() => Object.assign(line.style, { maxHeight: "", overflow: "" }));
}

/** Shows `text` in `line`, which takes the room it needs (no more the room kept for it). */
export function showInLine(line, text) {
  line.style.minHeight = "";
  delete line.dataset.room;
  line.textContent = text;
}

// How long a passing notice stands: long enough to read it twice.
const noticeMs = (text) => Math.min(20000, 5000 + 60 * text.length);
let noticeTimer = 0;

/**
 * Shows `text` in the notice line until it is clicked, and unless it is `lasting` (a failure
 * that goes on) for a few seconds only: it stands over the foot of the side panel.
 */
export function notice(text, { lasting = false } = {}) {
  const line = $("notice");
  line.textContent = text;
  line.title = "Click to dismiss";
  line.onclick = () => {
    line.textContent = "";
  };
  clearTimeout(noticeTimer);
  if (!lasting)
    noticeTimer = setTimeout(() => {
      if (line.textContent === text) line.textContent = "";
    }, noticeMs(text));
}

/** Runs `body`; a failure becomes a notice. */
export async function guard(body) {
  try {
    await body();
  } catch (error) {
    notice(refusalText(error));
  }
}

/** The file chosen in a file input, handed to `use`; the input is emptied so that the same file can be chosen again. */
export function onFileChosen(input, use) {
  input.onchange = (e) => {
    const [file] = e.target.files;
    e.target.value = "";
    if (file) use(file);
  };
}
