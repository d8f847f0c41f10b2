// The frame's largest squared node displacement. Non-negative float bit patterns order as
// unsigned integers, so the integer maximum is the float maximum.
layout(local_size_x = 64) in;

void main() {
  if (stopped()) return;
  uint i = gl_GlobalInvocationID.x;
  if (i >= params.node_count) return;
  vec3 d = pos[i].xyz - prev[i].xyz;
  atomicMax(status[S_MAX_DISP], floatBitsToUint(dot(d, d)));
}
