// What the page says when something fails: the web view's raw failures come out as plain words
// with their reason; the page's own sentences and the native side's messages pass unchanged.
import test from "node:test";
import assert from "node:assert/strict";

import {
  commandFailure,
  pluginError,
  refusalText,
  shownError,
} from "../staged/tessalune/lib/errors.js";
import { readProject } from "../staged/tessalune/lib/files.js";

// A failure as the web view raises it: a DOMException or an Error of the given name and message.
const dom = (message, name) => new DOMException(message, name);
const named = (Kind, message) => new Kind(message);

const RAW = [
  // [what the web view threw, words the page shows instead]
  [
    dom("The object can not be found here.", "NotFoundError"),
    /no longer where it was chosen \(it may have been moved, renamed or deleted\)/,
  ],
  [
    dom("The I/O read operation failed.", "NotReadableError"),
    /could not be read \(it may be open in another program, or you may not be allowed/,
  ],
  [dom("The operation is insecure.", "SecurityError"), /not allowed to read the file/],
  [dom("The operation was aborted.", "AbortError"), /stopped before it ended/],
  [dom("The quota has been exceeded.", "QuotaExceededError"), /no room left/],
  [
    named(SyntaxError, 'JSON Parse error: Unexpected identifier "hello"'),
    /not in the expected form \(it may be another kind of file, or damaged\)/,
  ],
  [
    named(SyntaxError, "Unexpected token 'h', \"hello\" is not valid JSON"),
    /not in the expected form/,
  ],
  // A request that got no answer (the fetch's network failure, a reply that is not the bridge's).
  [commandFailure(named(TypeError, "Load failed")), /did not answer the page/],
  [commandFailure(named(TypeError, "Failed to fetch")), /did not answer the page/],
  [
    commandFailure(named(SyntaxError, "JSON Parse error: Unexpected EOF")),
    /did not answer the page/,
  ],
];

test("error words: the web view's raw failures become plain words with their reason", () => {
  for (const [raw, words] of RAW) {
    const text = refusalText(raw);
    assert.match(text, words, `${raw.name}: ${raw.message}`);
    assert.ok(!text.includes(raw.message), `"${text}" still carries the raw "${raw.message}"`);
  }
});

test("error words: the page's sentences, the shell's refusals and the plug-in's messages pass unchanged", () => {
  const kept = [
    "Stitches (wales) is 0; it must be a whole number from 2 to 200.",
    new Error("The knitout file knits no courses."),
    new TypeError(
      "A Float64Array cannot be sent to the simulation; only Float32Array and Uint32Array can.",
    ),
  ];
  for (const value of kept)
    assert.equal(refusalText(value), typeof value === "string" ? value : value.message);
  const plugin = pluginError({
    message: "The fabric is too large for this graphics device to settle.",
    simLabel: "Fabric",
    simAction: "new-device",
  });
  assert.equal(
    shownError(plugin).message,
    "The fabric is too large for this graphics device to settle.",
  );
  assert.equal(refusalText({ code: 3 }), '{"code":3}');
});

test("error words: a file that is no project says so without the parser's words", () => {
  for (const text of ["hello", '{"format": ', "", "\u0000\u0001binary"]) {
    assert.throws(
      () => readProject(text),
      (error) => {
        assert.match(
          error.message,
          /^The file is not a Tessalune project; its text is not in the project form/,
        );
        assert.doesNotMatch(error.message, /JSON|Parse|token|identifier/i);
        return true;
      },
    );
  }
  assert.throws(
    () => readProject({ format: "tessalune-swatch", version: 99, swatch: {} }),
    /written by a newer version/,
  );
});

test("error words: a creation refused at the plug-in's bound shows its sentence and what to do", () => {
  const message =
    "There are already 8 live simulations, the most at once; destroy one before creating another.";
  const refused = pluginError({
    message,
    simAction: "report",
    simLabel: "App",
  });
  assert.deepEqual(shownError(refused), { label: "App", action: "report", message });
});
