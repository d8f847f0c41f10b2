// Errors from the native side, as the page shows them.

export const ERROR_LABELS = ["Browser", "Graphics device", "Chart", "Yarn", "Fabric", "Settings", "App"];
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
      return new NativeError(`The native simulation failed without a message: ${JSON.stringify(value)}.`);
    return new NativeError(value.message, {
      simLabel: value.simLabel, simAction: value.simAction, simCondition: value.simCondition, simValues: value.simValues,
    });
  }
  return new NativeError(String(value));
}

/** The plain text of any refusal (shell commands answer texts). */
export function refusalText(value) {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  return JSON.stringify(value);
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
