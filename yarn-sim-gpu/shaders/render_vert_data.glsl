// renderVertData kernel body, used alone. Per vertex, what the page's renderer draws: the
// position in chart units, a unit normal that follows the simulated twist, the binormal and the
// twist angle passed through (10 floats).

layout(local_size_x = 256) in;

struct RenderVertParams {
  uint nVerts;
  float chartScale;
  uint pad0;
  uint pad1;
};

layout(std140, set = 0, binding = 0) uniform RenderVertParamsBlock { RenderVertParams rv; };
layout(std430, set = 1, binding = 0) readonly buffer PosBuffer { vec4 pos[]; };
layout(std430, set = 1, binding = 1) readonly buffer VertQBuffer { vec4 vertQ[]; };
layout(std430, set = 1, binding = 2) readonly buffer VertQ0Buffer { vec4 vertQ0[]; };
layout(std430, set = 1, binding = 3) readonly buffer OwnerBuffer { uint ownerVertToSeg[]; };
layout(std430, set = 1, binding = 4) readonly buffer BaseFrameBuffer { float baseFrameN[]; };
layout(std430, set = 1, binding = 5) readonly buffer TwistBuffer { float twistAngle[]; };
layout(std430, set = 1, binding = 6) buffer VertDataBuffer { float vertDataOut[]; };

const uint NO_SEGMENT = 0xFFFFFFFFu;

// q times conj(r), quaternions (x, y, z, w).
vec4 mulConj(vec4 q, vec4 r) {
  vec3 rv3 = -r.xyz;
  return vec4(q.w * rv3 + r.w * q.xyz + cross(q.xyz, rv3), q.w * r.w - dot(q.xyz, rv3));
}

// Rotation by q; a q of another length only scales the result, which is normalised later.
vec3 rotate(vec4 q, vec3 v) {
  vec3 a = q.w * v + cross(q.xyz, v);
  return q.w * a + cross(q.xyz, a) + dot(v, q.xyz) * q.xyz;
}

vec3 tangentAt(uint v, bool next, bool prev, vec3 p) {
  vec3 t = vec3(1.0, 0.0, 0.0);
  if (next) {
    t = pos[v + 1u].xyz - p;
  } else if (prev) {
    t = p - pos[v - 1u].xyz;
  }
  float len = length(t);
  return len > 1e-10 ? t / len : vec3(1.0, 0.0, 0.0);
}

// The base normal turned by the twist since the reference, made orthogonal to t; a fixed
// perpendicular of t when nothing of it is left.
vec3 normalAt(uint v, uint k, vec3 t) {
  vec4 dq = mulConj(vertQ[k], vertQ0[k]);
  vec3 base = vec3(baseFrameN[3u * v], baseFrameN[3u * v + 1u], baseFrameN[3u * v + 2u]);
  vec3 u = rotate(dq, base);
  u -= dot(u, t) * t;
  float len = length(u);
  if (len > 1e-10) return u / len;
  vec3 perp = abs(t.x) < 0.9 ? vec3(0.0, -t.z, t.y) : vec3(t.z, 0.0, -t.x);
  return normalize(perp);
}

void main() {
  uint v = gl_GlobalInvocationID.x;
  if (v >= rv.nVerts) return;
  bool next = ownerVertToSeg[v] != NO_SEGMENT;
  bool prev = v > 0u && ownerVertToSeg[v - 1u] != NO_SEGMENT;
  vec3 p = pos[v].xyz;
  vec3 t = tangentAt(v, next, prev, p);
  // The last vertex of a yarn has no segment of its own and uses its segment's orientation.
  uint k = (!next && prev) ? v - 1u : v;
  vec3 u = normalAt(v, k, t);
  vec3 b = cross(t, u);

  uint o = 10u * v;
  vec3 scaled = p * rv.chartScale;
  vertDataOut[o] = scaled.x;
  vertDataOut[o + 1u] = scaled.y;
  vertDataOut[o + 2u] = scaled.z;
  vertDataOut[o + 3u] = u.x;
  vertDataOut[o + 4u] = u.y;
  vertDataOut[o + 5u] = u.z;
  vertDataOut[o + 6u] = b.x;
  vertDataOut[o + 7u] = b.y;
  vertDataOut[o + 8u] = b.z;
  vertDataOut[o + 9u] = twistAngle[v];
}
