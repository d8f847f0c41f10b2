// Orientation pass: only vertices whose index has this parity act, so the two passes form a
// red-black sweep.
const uint PASS_PARITY = {{PASS_PARITY}}u;

layout(local_size_x = 256) in;

layout(std140, set = 0, binding = 0) uniform SimParamsBlock { SimParams params; };
layout(std430, set = 1, binding = 0) readonly buffer DxBuffer { vec4 dx[]; };
layout(std430, set = 1, binding = 1) readonly buffer LastPosBuffer { vec4 lastPos[]; };
layout(std430, set = 1, binding = 2) readonly buffer ScalarsBuffer { vec4 perVertScalars[]; };
layout(std430, set = 1, binding = 3) buffer VertQBuffer { vec4 vertQ[]; };
layout(std430, set = 1, binding = 4) readonly buffer VertQRestsBuffer { vec4 vertQRests[]; };

const uint FLAG_SEGMENT_ENDS = 1u;
const uint FLAG_OWNS_SEGMENT = 2u;
const uint FLAG_BEND_NEXT = 4u;
const uint FLAG_OWNS_NONE = 8u;

// Quaternions are (x, y, z, w), w the scalar part.
vec4 quatMul(vec4 a, vec4 b) {
  return vec4(a.w * b.xyz + b.w * a.xyz + cross(a.xyz, b.xyz), a.w * b.w - dot(a.xyz, b.xyz));
}

vec4 quatConj(vec4 q) { return vec4(-q.xyz, q.w); }

// A rest rotation counts with the sign that keeps it in the same hemisphere as the current
// relative rotation (q and -q are the same rotation).
float hemisphere(vec4 rel, vec4 rest) { return dot(rel, rest) > 0.0 ? 1.0 : -1.0; }

// The rotation taking +X onto the edge by the half-way vector; (0, 0, 1, 0) for an edge along -X.
vec4 alignToEdge(vec3 e) {
  vec3 dn = e / length(e);
  vec3 hv = vec3(1.0, 0.0, 0.0) + dn;
  float hl = length(hv);
  if (!(hl > 1e-10)) return vec4(0.0, 0.0, 1.0, 0.0);
  vec3 hn = hv / hl;
  return normalize(vec4(0.0, -hn.z, hn.y, hn.x));
}

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= params.nVerts || (i & 1u) != PASS_PARITY) return;
  vec4 scalars = perVertScalars[i];
  uint flags = uint(scalars.x);
  if ((flags & FLAG_OWNS_NONE) != 0u || (flags & FLAG_OWNS_SEGMENT) == 0u) return;

  vec3 e = (lastPos[i + 1u].xyz - lastPos[i].xyz) + (dx[i + 1u].xyz - dx[i].xyz);
  vec3 v = e * (-2.0 * scalars.z / scalars.y);
  vec4 b = vec4(0.0);
  vec4 q0 = vertQ[i];
  if ((flags & FLAG_SEGMENT_ENDS) != 0u) {
    vec4 qr = vertQRests[i - 1u];
    vec4 qp = vertQ[i - 1u];
    b += hemisphere(quatMul(quatConj(qp), q0), qr) * quatMul(qp, qr);
  }
  if ((flags & FLAG_BEND_NEXT) != 0u) {
    vec4 qr = vertQRests[i];
    vec4 qn = vertQ[i + 1u];
    b += hemisphere(quatMul(quatConj(q0), qn), qr) * quatMul(qn, quatConj(qr));
  }

  if (length(b) < 1e-12) {
    // No bend, or bends that cancel: follow the edge.
    vertQ[i] = alignToEdge(e);
    return;
  }
  float lambda = length(v) + length(b);
  vertQ[i] = normalize(quatMul(quatMul(vec4(v, 0.0), b), vec4(1.0, 0.0, 0.0, 0.0)) + lambda * b);
}
