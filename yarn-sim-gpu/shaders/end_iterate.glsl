// endIterate kernel body, joined after the SimParams prefix. Ends a step: the velocity from the
// step's displacement with exponential drag, then the new position.

layout(local_size_x = 256) in;

layout(std140, set = 0, binding = 0) uniform SimParamsBlock { SimParams params; };
layout(std430, set = 1, binding = 0) buffer PosBuffer { vec4 pos[]; };
layout(std430, set = 1, binding = 1) buffer VelBuffer { vec4 vel[]; };
layout(std430, set = 1, binding = 2) readonly buffer DxBuffer { vec4 dx[]; };
layout(std430, set = 1, binding = 3) readonly buffer MassBuffer { vec4 mass[]; };

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= params.nVerts) return;
  vec3 delta = dx[i].xyz;
  float h = params.h;
  if (mass[i].x > 0.0) vel[i] = vec4(delta / h * exp(-params.drag * h), 0.0);
  pos[i] = vec4(pos[i].xyz + delta, 0.0);
}
