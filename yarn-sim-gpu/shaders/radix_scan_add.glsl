// radixScanAdd kernel body, after the radix parameters prefix: adds each block's offset to its
// entries, which turns the histogram into the first output position of every (digit,
// workgroup).

layout(local_size_x = 256) in;

layout(std430, set = 1, binding = 0) buffer DataBuffer { uint data[]; };
layout(std430, set = 1, binding = 1) readonly buffer BlockSumsBuffer { uint blockSums[]; };

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < p.histLen) data[i] += blockSums[gl_WorkGroupID.x];
}
