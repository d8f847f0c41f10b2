// initIterate kernel body, joined after the SimParams prefix. Starts a step: keeps the start
// state in lastPos/lastVel, stores the inertial target in vel and the first guess in dx.

layout(local_size_x = 256) in;

layout(std140, set = 0, binding = 0) uniform SimParamsBlock { SimParams params; };
layout(std430, set = 1, binding = 0) buffer PosBuffer { vec4 pos[]; };
layout(std430, set = 1, binding = 1) buffer VelBuffer { vec4 vel[]; };
layout(std430, set = 1, binding = 2) buffer LastVelBuffer { vec4 lastVel[]; };
layout(std430, set = 1, binding = 3) buffer DxBuffer { vec4 dx[]; };
layout(std430, set = 1, binding = 4) buffer LastPosBuffer { vec4 lastPos[]; };
layout(std430, set = 1, binding = 5) readonly buffer MassBuffer { vec4 mass[]; };

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= params.nVerts) return;

  float h = params.h;
  vec3 g = vec3(params.gravityX, params.gravityY, params.gravityZ);
  float w = mass[i].x;
  vec3 v = vel[i].xyz;
  vec3 p = pos[i].xyz;
  vec3 lv = lastVel[i].xyz;

  vec3 d = v * h;
  vec3 y = d + g * (h * h);
  if (w > 0.0) {
    vel[i] = vec4(y, 0.0);
    float gg = dot(g, g);
    if (gg > 0.0) {
      // Only the share of gravity the vertex actually followed last step: a supported vertex
      // starts without it, a falling one with all of it.
      vec3 a = (v - lv) / params.lastH;
      float s = clamp(dot(a, g) / gg, 0.0, 1.0);
      d += g * (h * h) * s;
    }
  } else {
    // Pinned: no displacement, and vel keeps its value.
    d = vec3(0.0);
  }
  lastVel[i] = vec4(v, 0.0);
  lastPos[i] = vec4(p, w);
  dx[i] = vec4(d, 0.0);
}
