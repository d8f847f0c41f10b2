// Errors from the native side, as the page shows them.

export const ERROR_LABELS = [
  "Browser",
  "Graphics device",
  "Chart",
  "Yarn",
  "Fabric",
  "Settings",
  "App",
];
export const ERROR_ACTIONS = ["report", "reload", "new-device", "update-browser"];

export class NativeError extends Error {
  constructor(message, fields = {}) {
    super(message);
    this.name = "NativeError";
    Object.assign(this, fields);
  }
}

/** The page's error for a refusal of a simulation or settle command. */
export function pluginError(value) {
  if (value instanceof Error) return value;
  if (value !== null && typeof value === "object" && !Array.isArray(value)) {
    if (typeof value.message !== "string")
      return new NativeError(
        `The native simulation failed without a message: ${JSON.stringify(value)}.`,
      );
    return new NativeError(value.message, {
      simLabel: value.simLabel,
      simAction: value.simAction,
      simCondition: value.simCondition,
      simValues: value.simValues,
    });
  }
  return new NativeError(String(value));
}

/**
 * What kind of failure a native command's error is: `transient` when no answer of the command
 * came through (the request failed, or what came back was not the bridge's answer), so the same
 * call may succeed later; `refused` when the command, or the bridge for it, answered with a refusal.
 */
export const FAILURE = Object.freeze({ TRANSIENT: "transient", REFUSED: "refused" });

export class CommandError extends Error {
  constructor(message, kind, options) {
    super(message, options);
    this.name = "CommandError";
    this.kind = kind;
  }
}

/**
 * The page's error for what a bridge call failed with. The bridge rejects with the answer's JSON
 * value (the shell's commands answer texts); anything thrown on the way there is an Error: the
 * fetch's network error, or a parse error for a reply that is not the bridge's JSON (a server
 * error from outside the command).
 */
export function commandFailure(value) {
  if (value instanceof CommandError) return value;
  if (value instanceof Error)
    return new CommandError(value.message, FAILURE.TRANSIENT, { cause: value });
  return new CommandError(refusalText(value), FAILURE.REFUSED);
}

/** The plain text of any refusal (shell commands answer texts); the browser's own failures in plain words. */
export function refusalText(value) {
  if (typeof value === "string") return value;
  if (value instanceof Error || value instanceof DOMException) return plainReason(value);
  return JSON.stringify(value);
}

// Failures of the web view's own machinery (reading a chosen file, parsing text, reaching the
// program), whose messages are written for programmers, each known by its condition word (the
// failure's name, or the kind a command's failure was given where it was caught): [test, what the
// page says instead]. The page throws no SyntaxError of its own.
const PLAIN_REASONS = [
  [(e) => e.kind === FAILURE.TRANSIENT, "The program did not answer the page. Please try again."],
  [
    (e) => e.name === "NotFoundError",
    "The file is no longer where it was chosen (it may have been moved, renamed or deleted).",
  ],
  [
    (e) => e.name === "NotReadableError",
    "The file could not be read (it may be open in another program, or you may not be allowed to read it).",
  ],
  [
    (e) => e.name === "SecurityError" || e.name === "NotAllowedError",
    "The program was not allowed to read the file.",
  ],
  [(e) => e.name === "AbortError", "Reading the file was stopped before it ended."],
  [(e) => e.name === "QuotaExceededError", "There is no room left on this computer to keep it."],
  [
    (e) => e.name === "SyntaxError",
    "Its text is not in the expected form (it may be another kind of file, or damaged).",
  ],
];

/** An error's message, or plain words in place of a raw failure of the web view. */
export function plainReason(error) {
  const plain = PLAIN_REASONS.find(([matches]) => matches(error));
  return plain ? plain[1] : error.message;
}

/** What the page shows for an error: a known label and action, else an application error to report. */
export function shownError(error) {
  const known = ERROR_LABELS.includes(error?.simLabel) && ERROR_ACTIONS.includes(error?.simAction);
  return {
    label: known ? error.simLabel : "App",
    action: known ? error.simAction : "report",
    message: refusalText(error),
  };
}
