// Readers of the simulation's binary answers: the step frame and the 20-byte settle result.

export const FRAME_HEADER_BYTES = 80;
export const RELAX_RESULT_BYTES = 20;
export const PAYLOAD_RENDER = 1;
export const PAYLOAD_POSITIONS = 6;

function asBuffer(answer, what) {
  if (answer instanceof ArrayBuffer) return answer;
  throw new Error(`${what} is not a byte buffer.`);
}

/** Floats implied by a frame's header, or null for an unknown payload kind. */
export function framePayloadFloats(kind, nVerts, nSegs) {
  if (kind === PAYLOAD_RENDER) return 10 * nVerts;
  if (kind === PAYLOAD_POSITIONS) return 3 * nVerts + 4 * nSegs;
  return null;
}

/** Decodes a step frame; throws the refusal texts for short or mismatched frames. */
export function readStepFrame(answer) {
  const buffer = asBuffer(answer, "The simulation's result");
  if (buffer.byteLength < FRAME_HEADER_BYTES)
    throw new Error(
      `The simulation's result is ${buffer.byteLength} bytes, shorter than its header.`,
    );
  const view = new DataView(buffer);
  const word = (i) => view.getUint32(4 * i, true);
  const real = (i) => view.getFloat64(40 + 8 * i, true);
  const frame = {
    seq: word(0),
    stepsCompleted: word(1),
    totalSteps: word(2),
    nVerts: word(3),
    nSegs: word(4),
    converged: word(5) !== 0,
    lbvhStackDropEntries: word(6),
    lbvhRefitIncompleteEntries: word(7),
    payloadKind: word(8),
    energy: real(0),
    maxDisplacement: real(1),
    nContacts: real(2),
    collisionOverflowEntries: real(3),
    chunkMs: real(4),
  };
  const floats = framePayloadFloats(frame.payloadKind, frame.nVerts, frame.nSegs);
  if (floats === null)
    throw new Error(
      `The simulation's result has contents of an unknown kind (${frame.payloadKind}).`,
    );
  const expected = FRAME_HEADER_BYTES + 4 * floats;
  if (buffer.byteLength !== expected)
    throw new Error(
      `The simulation's result is ${buffer.byteLength} bytes, and its header describes ${expected}.`,
    );
  if (frame.payloadKind === PAYLOAD_RENDER) {
    frame.renderData = new Float32Array(buffer, FRAME_HEADER_BYTES, floats);
  } else {
    frame.positions = new Float32Array(buffer, FRAME_HEADER_BYTES, 3 * frame.nVerts);
    frame.orientations = new Float32Array(
      buffer,
      FRAME_HEADER_BYTES + 12 * frame.nVerts,
      4 * frame.nSegs,
    );
  }
  return frame;
}

/** Decodes the answer of relax_step. */
export function readRelaxResult(answer) {
  const buffer = asBuffer(answer, "A batch of relax frames");
  if (buffer.byteLength !== RELAX_RESULT_BYTES)
    throw new Error(
      `A batch of relax frames returned ${buffer.byteLength} bytes; it should be ${RELAX_RESULT_BYTES}.`,
    );
  const view = new DataView(buffer);
  return {
    frames: view.getUint32(0, true),
    done: view.getUint32(4, true) !== 0,
    converged: view.getUint32(8, true) !== 0,
    displacement: view.getFloat32(12, true),
    mostContacts: view.getUint32(16, true),
  };
}

/** Decodes a raw float answer (rest lengths, relax positions). */
export function readFloats(answer, what) {
  const buffer = asBuffer(answer, what);
  if (buffer.byteLength % 4 !== 0)
    throw new Error(`${what} is ${buffer.byteLength} bytes, not whole 4-byte values.`);
  return new Float32Array(buffer.slice(0));
}

/** The frames of the next settle batch, from the time the last one took. */
export function nextRelaxFrames(milliseconds, framesAdded) {
  const perFrame = milliseconds / Math.max(1, framesAdded);
  if (!(perFrame > 0)) return 64;
  return Math.min(64, Math.max(1, Math.floor(50 / perFrame)));
}
