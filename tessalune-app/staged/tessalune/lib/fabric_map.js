// The fabric's surface as a map from chart coordinates to space: x counts wales and y courses
// (stitch (i, j) sits at x = i, y = j), depth is a length along the surface's front normal. The
// settled map follows the settled stitch net.

/**
 * The fabric through a grid of `wales` × `courses` points (`at(i, j)` → [x, y, z], stitch i of
 * course j), bilinear between them and carried on linearly past the edges. The normal at a point
 * is that of the grid cell it lies in, so a loop follows its cell as the fabric curls.
 */
export function gridMap(wales, courses, at) {
  if (wales < 2 || courses < 2)
    throw new Error("A fabric map needs at least 2 wales and 2 courses.");
  const points = new Float64Array(3 * wales * courses);
  for (let j = 0; j < courses; ++j)
    for (let i = 0; i < wales; ++i) points.set(at(i, j), 3 * (j * wales + i));
  const p = (i, j, d) => points[3 * (j * wales + i) + d];
  return (x, y, depth) => {
    const i = Math.min(Math.max(Math.floor(x), 0), wales - 2),
      j = Math.min(Math.max(Math.floor(y), 0), courses - 2);
    const s = x - i,
      t = y - j;
    const out = [0, 0, 0],
      du = [0, 0, 0],
      dv = [0, 0, 0];
    for (let d = 0; d < 3; ++d) {
      const a = p(i, j, d),
        b = p(i + 1, j, d),
        c = p(i, j + 1, d),
        e = p(i + 1, j + 1, d);
      out[d] = a * (1 - s) * (1 - t) + b * s * (1 - t) + c * (1 - s) * t + e * s * t;
      du[d] = (b - a) * (1 - t) + (e - c) * t;
      dv[d] = (c - a) * (1 - s) + (e - b) * s;
    }
    const n = [
      du[1] * dv[2] - du[2] * dv[1],
      du[2] * dv[0] - du[0] * dv[2],
      du[0] * dv[1] - du[1] * dv[0],
    ];
    const len = Math.hypot(n[0], n[1], n[2]) || 1;
    return [
      out[0] + (depth * n[0]) / len,
      out[1] + (depth * n[1]) / len,
      out[2] + (depth * n[2]) / len,
    ];
  };
}
