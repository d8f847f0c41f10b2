// The fabric on the needles as a fabric map (lib/fabric_map.js's form): x counts wales, y courses,
// depth lies along z. `pitch` and `courseHeight` are the stitch's width and height (metres).

export function flatMap(pitch, courseHeight) {
  return (x, y, depth) => [x * pitch, y * courseHeight, depth];
}
