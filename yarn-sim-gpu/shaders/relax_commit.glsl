// Moves the current colour's solved positions into pos, for the next colour to read.
layout(local_size_x = 64) in;

void main() {
  if (stopped()) return;
  uint t = gl_GlobalInvocationID.x;
  uint start = colour.range_start;
  if (t >= colour.range_end - start) return;
  uint i = topo[params.topo_colour_order + start + t];
  pos[i] = xnew[i];
}
