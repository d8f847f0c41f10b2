// The relax-net writer: the stitch net as the little-endian "TQNET" version 1 bytes that
// relax_create takes as its body.

export const NET_MAGIC = "TQNET";
export const NET_VERSION = 1;
export const NET_HEADER_BYTES = 109;

// The fifteen constants in file order.
export const NET_CONSTANTS = [
  "k_stretch",
  "k_shear",
  "k_wale",
  "k_area",
  "k_contact",
  "k_stack",
  "k_limit",
  "stretch_limit",
  "compress_floor",
  "thickness_ref",
  "shear_width",
  "row_height",
  "h",
  "lift_speed",
  "tolerance",
];

/** Byte length of a net with these element counts. */
export function relaxNetByteLength({ N, S, Q, T, K }) {
  return NET_HEADER_BYTES + 4 * (5 * N + 3 * S + 6 * Q + 5 * T + 6 * K);
}

// Per-element arrays in file order: [field, kind, values per element, counted by].
const ARRAYS = [
  ["positions", "f32", 3, "N"],
  ["masses", "f32", 1, "N"],
  ["nodeThicknesses", "f32", 1, "N"],
  ["springs", "u32", 2, "S"],
  ["springRests", "f32", 1, "S"],
  ["quads", "u32", 4, "Q"],
  ["restAreas", "f32", 1, "Q"],
  ["quadThicknesses", "f32", 1, "Q"],
  ["struts", "u32", 3, "T"],
  ["restBends", "f32", 1, "T"],
  ["strutBendStiffnesses", "f32", 1, "T"],
  ["stacks", "u32", 5, "K"],
  ["stackOffsets", "f32", 1, "K"],
];

/** Element counts of a net; throws when its arrays disagree with each other. */
export function netCounts(net) {
  const counts = {
    N: net.positions.length / 3,
    S: net.springs.length / 2,
    Q: net.quads.length / 4,
    T: net.struts.length / 3,
    K: net.stacks.length / 5,
  };
  for (const [field, , per, by] of ARRAYS) {
    if (net[field].length !== per * counts[by] || !Number.isInteger(counts[by]))
      throw new Error(
        `relax net: ${field} holds ${net[field].length} values for ${counts[by]} elements`,
      );
  }
  return counts;
}

/**
 * Writes the net: `net` holds flat arrays (positions x,y,z per node, springs a,b per spring, ...),
 * the prefix counts, `constants` by name, `sweeps` and `maxFrames`. Returns a Uint8Array.
 */
export function writeRelaxNet(net) {
  const counts = netCounts(net);
  const bytes = new Uint8Array(relaxNetByteLength(counts));
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < NET_MAGIC.length; ++i) bytes[i] = NET_MAGIC.charCodeAt(i);
  let at = 5;
  const u32 = (v) => {
    view.setUint32(at, v, true);
    at += 4;
  };
  const f32 = (v) => {
    view.setFloat32(at, v, true);
    at += 4;
  };
  u32(NET_VERSION);
  for (const c of ["N", "S", "Q", "T", "K"]) u32(counts[c]);
  u32(net.limitedSprings ?? 0);
  u32(net.flooredSprings ?? 0);
  u32(net.clothQuads ?? 0);
  for (const name of NET_CONSTANTS) {
    if (typeof net.constants[name] !== "number")
      throw new Error(`relax net: constant ${name} is not set`);
    f32(net.constants[name]);
  }
  u32(net.sweeps);
  u32(net.maxFrames);
  for (const [field, kind] of ARRAYS) for (const v of net[field]) (kind === "u32" ? u32 : f32)(v);
  if (at !== bytes.length) throw new Error(`relax net: wrote ${at} bytes of ${bytes.length}`);
  return bytes;
}
