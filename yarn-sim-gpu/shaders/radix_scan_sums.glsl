// radixScanSums kernel body, after the radix parameters prefix, one workgroup: exclusive scan of
// the block totals in place. One workgroup covers 256 blocks, that is histograms of up to 65,536
// entries.

layout(local_size_x = 256) in;

layout(std430, set = 1, binding = 0) buffer BlockSumsBuffer { uint blockSums[]; };

shared uint scanned[256];

void main() {
  uint lane = gl_LocalInvocationID.x;
  uint numBlocks = (p.histLen + 255u) / 256u;
  scanned[lane] = lane < numBlocks ? blockSums[lane] : 0u;
  for (uint offset = 1u; offset < 256u; offset <<= 1u) {
    barrier();
    uint before = lane >= offset ? scanned[lane - offset] : 0u;
    barrier();
    scanned[lane] += before;
  }
  barrier();
  blockSums[lane] = lane == 0u ? 0u : scanned[lane - 1u];
}
