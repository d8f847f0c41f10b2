// Orientation pass: only vertices whose index has this parity act, so the two passes form a
// red-black sweep.
const uint PASS_PARITY = {{PASS_PARITY}}u;

// The quaternionItr kernel (bindings, workgroup size, main) follows here.
