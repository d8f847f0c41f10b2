// predictPos kernel body, joined after the SimParams prefix. The predicted positions the
// collision detection works on; w carries the inverse mass.

layout(local_size_x = 256) in;

layout(std140, set = 0, binding = 0) uniform SimParamsBlock { SimParams params; };
layout(std430, set = 1, binding = 0) readonly buffer LastPosBuffer { vec4 lastPos[]; };
layout(std430, set = 1, binding = 1) readonly buffer DxBuffer { vec4 dx[]; };
layout(std430, set = 1, binding = 2) buffer ScratchPosBuffer { vec4 scratchPos[]; };

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= params.nVerts) return;
  vec4 lp = lastPos[i];
  scratchPos[i] = vec4(lp.xyz + dx[i].xyz, lp.w);
}
