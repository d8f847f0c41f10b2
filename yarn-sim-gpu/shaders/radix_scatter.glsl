// radixScatter kernel body, used alone: moves each key and its value to its place for this
// digit. Within a workgroup the rank is the number of earlier lanes with the same digit, so
// equal digits keep their order and the least-significant-digit sort stays stable.

layout(local_size_x = 256) in;

struct RadixParams {
  uint n;
  uint shift;
  uint numWG;
  uint histLen;
};

layout(std140, set = 0, binding = 0) uniform RadixParamsBlock { RadixParams p; };
layout(std430, set = 1, binding = 0) readonly buffer KeysInBuffer { uint keysIn[]; };
layout(std430, set = 1, binding = 1) readonly buffer ValsInBuffer { uint valsIn[]; };
layout(std430, set = 1, binding = 2) buffer KeysOutBuffer { uint keysOut[]; };
layout(std430, set = 1, binding = 3) buffer ValsOutBuffer { uint valsOut[]; };
layout(std430, set = 1, binding = 4) readonly buffer HistBuffer { uint hist[]; };

// 16 is no digit: lanes past the keys never match a real one.
const uint NO_DIGIT = 16u;

shared uint laneDigits[256];

void main() {
  uint lane = gl_LocalInvocationID.x;
  uint w = gl_WorkGroupID.x;
  uint i = w * 256u + lane;
  uint key = 0u;
  uint digit = NO_DIGIT;
  if (i < p.n) {
    key = keysIn[i];
    digit = (key >> p.shift) & 15u;
  }
  laneDigits[lane] = digit;
  barrier();
  if (i >= p.n) return;
  uint rank = 0u;
  for (uint k = 0u; k < lane; ++k) {
    if (laneDigits[k] == digit) ++rank;
  }
  uint dest = hist[digit * p.numWG + w] + rank;
  keysOut[dest] = key;
  valsOut[dest] = valsIn[i];
}
