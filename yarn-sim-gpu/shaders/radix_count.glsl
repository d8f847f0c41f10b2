// radixCount kernel body, after the radix parameters prefix: per-workgroup counts of one 4-bit
// digit of the keys, written digit-major (all workgroups' counts of digit 0, then of digit 1,
// ...).

layout(local_size_x = 256) in;

layout(std430, set = 1, binding = 0) readonly buffer KeysBuffer { uint keys[]; };
layout(std430, set = 1, binding = 1) buffer HistBuffer { uint hist[]; };

shared uint digitCounts[16];

void main() {
  uint lane = gl_LocalInvocationID.x;
  uint w = gl_WorkGroupID.x;
  uint i = w * 256u + lane;
  if (lane < 16u) digitCounts[lane] = 0u;
  barrier();
  if (i < p.n) atomicAdd(digitCounts[(keys[i] >> p.shift) & 15u], 1u);
  barrier();
  if (lane < 16u) hist[lane * p.numWG + w] = digitCounts[lane];
}
