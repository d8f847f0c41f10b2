// One invocation: counts the frame and decides whether the relaxation stops.
layout(local_size_x = 1) in;

void main() {
  if (stopped()) return;
  uint frames = atomicAdd(status[S_FRAMES], 1u) + 1u;
  float displacement = uintBitsToFloat(status[S_MAX_DISP]);
  if (displacement < params.tolerance) {
    status[S_CONVERGED] = 1u;
    status[S_DONE] = 1u;
  } else if (frames >= params.max_frames) {
    status[S_DONE] = 1u;
  }
}
