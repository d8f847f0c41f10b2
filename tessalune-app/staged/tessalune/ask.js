// A question the page asks before it does something that cannot be taken back lightly: a modal
// dialog of its own, in the page's colours, worked entirely from the keyboard (the first choice
// has the focus, Tab moves between the choices, Escape cancels).

/**
 * Asks `text` under the heading `title`; `choices` are [value, label] pairs, the first one the
 * default. Resolves to the value of the choice taken, or `cancelValue` when the dialog is closed
 * with Escape. `question` may also be a function that gives it when its turn comes, so that it
 * speaks of things as they are then; one that gives null asks nothing, and resolves to null.
 */
export function ask(question) {
  return inTurn(() => {
    const asked = typeof question === "function" ? question() : question;
    return asked === null ? null : show(asked);
  });
}

/**
 * Runs `work()` once no question and no other such work is under way, and holds everything asked
 * after it until its promise settles: a save dialog takes its turn this way, so that no question
 * shows while it is up. Resolves as `work()` does.
 */
export function inTurn(work) {
  const done = turn.then(work);
  turn = done.catch(() => {});
  return done;
}

// One at a time: a second question (a file handed over while the first is open) waits.
let turn = Promise.resolve();

function show({ title, text, choices, cancelValue = "cancel" }) {
  const dialog = Object.assign(document.createElement("dialog"), { id: "ask", className: "ask" });
  const heading = Object.assign(document.createElement("h2"), {
    id: "ask-title",
    textContent: title,
  });
  const body = Object.assign(document.createElement("p"), { id: "ask-text", textContent: text });
  dialog.setAttribute("aria-labelledby", "ask-title");
  dialog.setAttribute("aria-describedby", "ask-text");
  const buttons = Object.assign(document.createElement("div"), { className: "ask-choices" });
  return new Promise((resolve) => {
    const answer = (value) => {
      dialog.close();
      dialog.remove();
      resolve(value);
    };
    for (const [value, label] of choices) {
      const button = Object.assign(document.createElement("button"), {
        type: "button",
        textContent: label,
      });
      button.dataset.choice = value;
      button.onclick = () => answer(value);
      buttons.append(button);
    }
    dialog.addEventListener("cancel", (e) => {
      e.preventDefault();
      answer(cancelValue);
    });
    dialog.append(heading, body, buttons);
    (document.getElementById("app") ?? document.body).append(dialog);
    dialog.showModal();
    buttons.firstChild.focus();
  });
}
