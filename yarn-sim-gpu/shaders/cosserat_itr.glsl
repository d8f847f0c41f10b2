// cosseratItr kernel body, joined after the SimParams prefix. One Jacobi Newton iteration per
// vertex: inertia, the stretch-shear strain of the adjacent segments and the accumulated contact
// terms, each vertex solving its own 3x3 system with its neighbours at the previous iterate.

layout(local_size_x = 256) in;

layout(std140, set = 0, binding = 0) uniform SimParamsBlock { SimParams params; };
layout(std430, set = 1, binding = 0) buffer DxBuffer { vec4 dx[]; };
layout(std430, set = 1, binding = 1) readonly buffer DxPrevBuffer { vec4 dxPrev[]; };
layout(std430, set = 1, binding = 2) readonly buffer LastPosBuffer { vec4 lastPos[]; };
layout(std430, set = 1, binding = 3) readonly buffer VelBuffer { vec4 vel[]; };
layout(std430, set = 1, binding = 4) readonly buffer VertSegAdjBuffer { vec4 vertSegAdj[]; };
layout(std430, set = 1, binding = 5) readonly buffer SegPackedBuffer { SegPacked segPacked[]; };
layout(std430, set = 1, binding = 6) readonly buffer VertQBuffer { vec4 vertQ[]; };
// Per vertex: (fx, fy, fz, hxx), (hyy, hzz, hxy, hxz), (hyz, 0, 0, 0).
layout(std430, set = 2, binding = 0) readonly buffer ContactBuffer { vec4 contactData[]; };

// The step after the solve: the tighter of the global cap and the stored contact limit.
vec3 limitStep(uint i, vec3 x) {
  if (params.useStepLimit == 0u) return x;
  float limit = params.stepCap;
  float stored = vel[i].w;
  if (stored > 0.0 && (limit <= 0.0 || stored < limit)) limit = stored;
  float len = length(x);
  if (limit > 0.0 && len > limit) x = x * limit / len;
  return x;
}

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= params.nVerts) return;
  vec4 lp = lastPos[i];
  vec3 x = lp.xyz;
  float w = lp.w;
  if (w <= 0.0) return;  // pinned: dx stays as initIterate left it (0)

  float h = params.h;
  float beta = params.damping / h;
  vec3 delta = dxPrev[i].xyz;
  float m = 1.0 / (w * h * h);
  vec3 hd = vec3(m);  // Hessian diagonal xx, yy, zz
  vec3 ho = vec3(0);  // Hessian off-diagonal xy, xz, yz
  vec3 f = (vel[i].xyz - delta) * m;  // inertia towards the target y held in vel

  for (uint k = 0u; k < 4u; ++k) {
    vec4 entry = vertSegAdj[4u * i + k];
    if (entry.x < 0.0) break;
    bool isVi1 = entry.y > 0.5;
    SegPacked seg = segPacked[uint(entry.x)];
    uint o = isVi1 ? seg.vi0 : seg.vi1;
    float sigma = isVi1 ? -1.0 : 1.0;
    vec4 q = vertQ[isVi1 ? o : i];
    float L = seg.restLen;
    vec3 c = ((lastPos[o].xyz - x) + (dxPrev[o].xyz - delta)) * (sigma / L) -
             quat_rotate(q, vec3(1.0, 0.0, 0.0));
    float ks = abs(seg.kss) / L;
    float kd = ks / L;
    f += c * (sigma * ks) - delta * (beta * kd);
    hd += vec3(kd + beta * kd);
  }

  vec4 c0 = contactData[3u * i];
  vec4 c1 = contactData[3u * i + 1u];
  vec4 c2 = contactData[3u * i + 2u];
  f += c0.xyz;
  hd += vec3(c0.w, c1.x, c1.y);
  ho += vec3(c1.z, c1.w, c2.x);

  mat3 inv = inverse3x3(hd.x, hd.y, hd.z, ho.x, ho.y, ho.z);
  vec3 step = inv * f * params.accelerationRatio;
  dx[i] = vec4(limitStep(i, delta + step), 0.0);
}
