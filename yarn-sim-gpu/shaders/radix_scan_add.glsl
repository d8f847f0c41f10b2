// radixScanAdd kernel body, used alone: adds each block's offset to its entries, which turns
// the histogram into the first output position of every (digit, workgroup).

layout(local_size_x = 256) in;

struct RadixParams {
  uint n;
  uint shift;
  uint numWG;
  uint histLen;
};

layout(std140, set = 0, binding = 0) uniform RadixParamsBlock { RadixParams p; };
layout(std430, set = 1, binding = 0) buffer DataBuffer { uint data[]; };
layout(std430, set = 1, binding = 1) readonly buffer BlockSumsBuffer { uint blockSums[]; };

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < p.histLen) data[i] += blockSums[gl_WorkGroupID.x];
}
