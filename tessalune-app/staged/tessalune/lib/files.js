// What the page saves: generated file names and the project document (the swatch and its
// chart). Projects written before charts existed open as stockinette.

import { checkedSwatch } from "./swatch.js";
import { checkedChart } from "./chart.js";

export const PROJECT_FORMAT = "tessalune-swatch";
export const PROJECT_VERSION = 2;
const READABLE_VERSIONS = [1, 2];

/** prefix_YYYY-MM-DDTHH-MM-SS.ext from the current time in UTC. */
export function generatedName(prefix, extension, now = new Date()) {
  return `${prefix}_${now.toISOString().slice(0, 19).replace(/[:.]/g, "-")}.${extension}`;
}

export function projectName(now = new Date()) {
  return generatedName("tessalune", "tessalune", now);
}

// What each kind of saved file is called: after the design, or by a time stamp while it has no
// name.
const SAVED_KINDS = {
  project: { prefix: "tessalune", after: "", extension: "tessalune" },
  knitout: { prefix: "tessalune_swatch", after: "", extension: "k" },
  passes: { prefix: "tessalune_instructions", after: " instructions", extension: "txt" },
};

/** The name the save dialog suggests for a `kind` of file ("project", "knitout", "passes") of the
 * design named `name` ("" while untitled); `as`: a project saved under another name. */
export function suggestedName(kind, name, { as = false, now = new Date() } = {}) {
  const { prefix, after, extension } = SAVED_KINDS[kind];
  if (!name) return generatedName(prefix, extension, now);
  return `${name}${as && kind === "project" ? " copy" : after}.${extension}`;
}

/** The design's name that a saved project file's name gives ("cuff" for "cuff.tessalune"). */
export function projectStem(fileName) {
  return fileName.replace(/\.tessalune$/i, "");
}

/** The project document of a swatch and its chart (JSON text). */
export function projectText(swatch, chart, name = "") {
  const checked = checkedSwatch(swatch);
  return JSON.stringify(
    {
      format: PROJECT_FORMAT,
      version: PROJECT_VERSION,
      name,
      swatch: checked,
      chart: checkedChart(chart, checked.wales, checked.courses),
    },
    null,
    2,
  );
}

/** Reads a project document (text or parsed); throws a sentence when it is not one. */
export function readProject(input) {
  let doc = input;
  if (typeof input === "string") {
    try {
      doc = JSON.parse(input);
    } catch {
      throw new Error(
        "The file is not a Tessalune project; its text is not in the project form (it may be another kind of file, or damaged).",
      );
    }
  }
  if (
    doc?.format !== PROJECT_FORMAT ||
    !READABLE_VERSIONS.includes(doc.version) ||
    typeof doc.swatch !== "object"
  )
    throw new Error(
      "The file is not a Tessalune project, or it was written by a newer version of Tessalune.",
    );
  const swatch = checkedSwatch(doc.swatch);
  return {
    name: typeof doc.name === "string" ? doc.name : "",
    swatch,
    chart: checkedChart(doc.chart, swatch.wales, swatch.courses),
  };
}
