// Every node joins the list of its bucket, at the frame's start positions.
layout(local_size_x = 64) in;

void main() {
  if (stopped()) return;
  uint i = gl_GlobalInvocationID.x;
  if (i >= params.node_count) return;
  uint head = atomicExchange(contact[bucket(cell_of(at(i)))], i);
  contact[params.next_in_cell + i] = head;
}
