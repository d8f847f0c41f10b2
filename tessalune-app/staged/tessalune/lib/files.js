// What the page saves: generated file names, the project document, the knitout of the plain
// swatch and its pass listing.

import { checkedSwatch } from "./swatch.js";

export const PROJECT_FORMAT = "tessalune-swatch";
export const PROJECT_VERSION = 1;

/** prefix_YYYY-MM-DDTHH-MM-SS.ext from the current time in UTC. */
export function generatedName(prefix, extension, now = new Date()) {
  return `${prefix}_${now.toISOString().slice(0, 19).replace(/[:.]/g, "-")}.${extension}`;
}

export function projectName(now = new Date()) {
  return generatedName("tessalune", "tessalune", now);
}

/** The project document of a swatch (JSON text). */
export function projectText(swatch, name = "") {
  return JSON.stringify({ format: PROJECT_FORMAT, version: PROJECT_VERSION, name, swatch: checkedSwatch(swatch) }, null, 2);
}

/** Reads a project document; throws a sentence when it is not one. */
export function readProject(text) {
  let doc;
  try {
    doc = JSON.parse(text);
  } catch (error) {
    throw new Error(`The file is not a project: ${error.message}.`);
  }
  if (doc?.format !== PROJECT_FORMAT || doc.version !== PROJECT_VERSION || typeof doc.swatch !== "object")
    throw new Error("The file is not a project of this version.");
  return { name: typeof doc.name === "string" ? doc.name : "", swatch: checkedSwatch(doc.swatch) };
}

// One pass per course, alternating direction; needles counted from 1.
function passes(swatch) {
  const out = [];
  for (let course = 0; course < swatch.courses; ++course) {
    const rightward = course % 2 === 0;
    const needles = Array.from({ length: swatch.wales }, (_, i) => (rightward ? i + 1 : swatch.wales - i));
    out.push({ course, direction: rightward ? "+" : "-", needles });
  }
  return out;
}

/** Knitout of the plain swatch on the front bed, carrier 1. */
export function knitoutText(swatch) {
  const lines = [";!knitout-2", ";;Machine: generic flat", ";;Gauge: 1", ";;Carriers: 1", ";;Position: Left",
    `; plain swatch, ${swatch.wales} wales by ${swatch.courses} courses`, "inhook 1"];
  for (const pass of passes(swatch)) {
    for (const n of pass.needles) lines.push(`knit ${pass.direction} f${n} 1`);
    if (pass.course === 0) lines.push("releasehook 1");
  }
  lines.push("outhook 1");
  return lines.join("\n") + "\n";
}

/** A text listing of the passes. */
export function passListingText(swatch) {
  const lines = [`Plain swatch: ${swatch.wales} wales, ${swatch.courses} courses, carrier 1`];
  for (const pass of passes(swatch)) {
    const first = pass.needles[0], last = pass.needles[pass.needles.length - 1];
    lines.push(`Pass ${pass.course + 1}: knit ${pass.direction === "+" ? "left to right" : "right to left"}, needles ${first} to ${last}`);
  }
  return lines.join("\n") + "\n";
}
