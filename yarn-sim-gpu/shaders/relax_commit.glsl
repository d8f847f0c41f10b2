// Moves the current colour's solved positions into pos, for the next colour to read.
layout(local_size_x = 64) in;

void main() {
  if (stopped()) return;
  uint i = colour_node();
  if (i == NONE) return;
  pos[i] = xnew[i];
}
