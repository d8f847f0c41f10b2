// clearBuffer kernel body, used alone: fills the first `count` words of a buffer with `value`.

layout(local_size_x = 256) in;

struct ClearParams {
  uint count;
  uint value;
  uint _pad0;
  uint _pad1;
};

layout(std430, set = 0, binding = 0) buffer ClearBuffer { uint buf[]; };
layout(std140, set = 0, binding = 1) uniform ClearParamsBlock { ClearParams clearParams; };

void main() {
  uint k = gl_GlobalInvocationID.x;
  if (k < clearParams.count) buf[k] = clearParams.value;
}
