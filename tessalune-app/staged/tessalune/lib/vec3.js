// Small helpers on 3-vectors held as [x, y, z].

export const add = (a, b) => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
export const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
export const scale = (a, s) => [a[0] * s, a[1] * s, a[2] * s];
export const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
export const cross = (a, b) => [
  a[1] * b[2] - a[2] * b[1],
  a[2] * b[0] - a[0] * b[2],
  a[0] * b[1] - a[1] * b[0],
];
export const norm = (a) => Math.hypot(a[0], a[1], a[2]);
/** The vector from the point at offset `a` of a flat coordinate array to the one at offset `b`. */
export const between = (flat, a, b) => [
  flat[b] - flat[a],
  flat[b + 1] - flat[a + 1],
  flat[b + 2] - flat[a + 2],
];

/** `a` scaled to length 1, or null when it is no longer than `least`. */
export function unit(a, least = 0) {
  const n = norm(a);
  return n > least ? scale(a, 1 / n) : null;
}
