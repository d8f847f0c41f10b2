// Per frame, before the gather: empty the cell table and every contact list head. The
// next-in-cell words need no clearing: relaxGridFill writes every one.
layout(local_size_x = 64) in;

void main() {
  if (stopped()) return;
  uint id = gl_GlobalInvocationID.x;
  if (id == 0u) status[S_CONTACTS] = 0u;
  if (id < params.cells) contact[id] = NONE;
  if (id < params.node_count) contact[params.node_heads + id] = NONE;
  if (id < params.gather_quads) contact[params.quad_heads + id] = NONE;
}
