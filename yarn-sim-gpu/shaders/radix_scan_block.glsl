// radixScanBlock kernel body, after the radix parameters prefix: exclusive scan of the histogram
// within each block of 256 entries, and each block's total for the scan of the block sums.

layout(local_size_x = 256) in;

layout(std430, set = 1, binding = 0) buffer DataBuffer { uint data[]; };
layout(std430, set = 1, binding = 1) buffer BlockSumsBuffer { uint blockSums[]; };

shared uint scanned[256];

void main() {
  uint lane = gl_LocalInvocationID.x;
  uint b = gl_WorkGroupID.x;
  uint i = b * 256u + lane;
  scanned[lane] = i < p.histLen ? data[i] : 0u;
  // Inclusive scan by doubling; every read is fenced off from the writes around it.
  for (uint offset = 1u; offset < 256u; offset <<= 1u) {
    barrier();
    uint before = lane >= offset ? scanned[lane - offset] : 0u;
    barrier();
    scanned[lane] += before;
  }
  barrier();
  if (i < p.histLen) data[i] = lane == 0u ? 0u : scanned[lane - 1u];
  if (lane == 255u) blockSums[b] = scanned[255];
}
