// contactAccumulate kernel body, joined after the SimParams prefix and the filled collision
// packing template. Per vertex: the contact force and Hessian of the log-barrier term with
// lagged friction, from the contact list of the segment the vertex owns.
//
// A segment's list adds to both of its vertices. The share of the second vertex (vi1 = i + 1)
// goes to the neighbouring lane through workgroup memory, so each word has one writer and needs
// no read-modify-write; only the first vertex of a workgroup, which also receives the previous
// workgroup's last lane, is added to atomically.

layout(local_size_x = 256) in;

layout(std140, set = 0, binding = 0) uniform SimParamsBlock { SimParams params; };
layout(std430, set = 1, binding = 0) readonly buffer LastPosBuffer { vec4 lastPos[]; };
layout(std430, set = 1, binding = 1) readonly buffer DxPrevBuffer { vec4 dxPrev[]; };
layout(std430, set = 1, binding = 2) readonly buffer SegPackedBuffer { SegPacked segPacked[]; };
layout(std430, set = 1, binding = 3) readonly buffer NumColsBuffer { uint numCols[]; };
layout(std430, set = 1, binding = 4) readonly buffer CollisionsBuffer { uint collisions[]; };
layout(std430, set = 1, binding = 5) readonly buffer OwnerBuffer { uint ownerVertToSeg[]; };
// Float bit patterns: force xyz, Hessian diagonal xx yy zz, off-diagonal xy xz yz, 3 zeros.
layout(std430, set = 2, binding = 0) coherent buffer ContactOutBuffer { uint contactDataOut[]; };

const uint WORKGROUP = 256u;
const uint MAX_LISTED = 64u;
const uint NO_SEGMENT = 0xFFFFFFFFu;
// The plain path, which the tests compile by setting this to true and hold the fast one to, bit
// for bit: every position and displacement loaded at each pair.
const bool PLAIN_PATHS = false;

shared vec3 handF[WORKGROUP];
shared vec3 handHd[WORKGROUP];
shared vec3 handHo[WORKGROUP];

// Force, Hessian diagonal and off-diagonal of one vertex.
struct ContactSum {
  vec3 f;
  vec3 hd;
  vec3 ho;
};

vec3 currentPos(uint v) { return lastPos[v].xyz + dxPrev[v].xyz; }

// Adds one contact's share to a vertex of the owner segment with weight omega; delta is that
// vertex's previous displacement (the damping term).
void addShare(inout ContactSum acc, vec3 n, vec3 tau, float sigma, float omega, float F,
              float dH, float kf, float beta, vec3 delta) {
  float o2 = omega * omega;
  acc.f += n * (sigma * F * omega - beta * dH * o2 * dot(n, delta)) - tau * (kf * omega * sigma);
  float kn = abs(dH) * (1.0 + beta) * o2;
  float kt = kf * o2;
  vec3 nn = n * n;
  vec3 no = vec3(n.x * n.y, n.x * n.z, n.y * n.z);
  acc.hd += nn * kn + (vec3(1.0) - nn) * kt;
  acc.ho += no * kn - no * kt;
}

// A segment's end points and their previous displacements.
struct SegState {
  vec3 p0;
  vec3 p1;
  vec3 d0;
  vec3 d1;
};

SegState segState(SegPacked seg) {
  vec3 d0 = dxPrev[seg.vi0].xyz;
  vec3 d1 = dxPrev[seg.vi1].xyz;
  return SegState(lastPos[seg.vi0].xyz + d0, lastPos[seg.vi1].xyz + d1, d0, d1);
}

// One listed pair of `own`, the segment the invocation's vertex owns, whose state the
// invocation loaded once for its whole list.
void accumulateEntry(uint raw, SegPacked own, SegState ownState, float beta,
                     inout ContactSum accA, inout ContactSum accB) {
  bool ownerIsB = (raw & COLLISION_OWNER_IS_PAIR_B) != 0u;
  SegPacked other = segPacked[raw & COLLISION_SEG_MASK];
  SegPacked A = ownerIsB ? other : own;
  SegPacked B = ownerIsB ? own : other;
  SegState otherState = segState(other);
  SegState sA = ownerIsB ? otherState : ownState;
  SegState sB = ownerIsB ? ownState : otherState;
  if (PLAIN_PATHS) {
    sA = SegState(currentPos(A.vi0), currentPos(A.vi1), dxPrev[A.vi0].xyz, dxPrev[A.vi1].xyz);
    sB = SegState(currentPos(B.vi0), currentPos(B.vi1), dxPrev[B.vi0].xyz, dxPrev[B.vi1].xyz);
  }

  SegDistResult r = segSegClosest(sA.p0, sA.p1, sB.p0, sB.p1);
  if (r.dist < 1e-10) return;
  vec3 n = r.normal;

  float R = (A.radius + B.radius) * params.radiusScale;
  float phi = params.hardCoreFraction;
  float core = phi * R;
  float shell = (1.0 - phi) * R;
  float kc = params.kCollision / shell;
  float mu = sqrt(A.frictionCoeff * B.frictionCoeff);

  float d = max((r.dist - core) / shell, 1e-3);
  if (d >= 1.0) return;
  float invD = 1.0 / d;
  float lnD = log(d);
  float dH = (-3.0 + (2.0 + invD) * invD - 2.0 * lnD) * kc / shell;
  float F = -(1.0 - d) * (d - 1.0 + 2.0 * d * lnD) * invD * kc;

  // Lagged friction on the tangential part of the previous iterate's relative motion.
  vec3 u = (sA.d0 * (1.0 - r.s) + sA.d1 * r.s) - (sB.d0 * (1.0 - r.t) + sB.d1 * r.t);
  vec3 tau = u - n * dot(n, u);
  float tauLen = length(tau);
  float kf = tauLen > 1e-10 ? min(params.kFriction, mu * abs(F) / tauLen) : 0.0;

  float sigma = ownerIsB ? -1.0 : 1.0;
  float lambda = ownerIsB ? r.t : r.s;
  addShare(accA, n, tau, sigma, 1.0 - lambda, F, dH, kf, beta, ownState.d0);
  addShare(accB, n, tau, sigma, lambda, F, dH, kf, beta, ownState.d1);
}

// Float add by compare-exchange on the bit pattern; zero adds nothing.
void atomicAddFloat(uint word, float a) {
  if (a == 0.0) return;
  uint seen = contactDataOut[word];
  for (;;) {
    uint sum = floatBitsToUint(uintBitsToFloat(seen) + a);
    uint found = atomicCompSwap(contactDataOut[word], seen, sum);
    if (found == seen) break;
    seen = found;
  }
}

void atomicAddSum(uint base, ContactSum s) {
  for (uint k = 0u; k < 3u; ++k) {
    atomicAddFloat(base + k, s.f[k]);
    atomicAddFloat(base + 3u + k, s.hd[k]);
    atomicAddFloat(base + 6u + k, s.ho[k]);
  }
}

// Only this invocation writes these words, so plain stores suffice.
void storeSum(uint base, ContactSum s) {
  for (uint k = 0u; k < 3u; ++k) {
    contactDataOut[base + k] = floatBitsToUint(s.f[k]);
    contactDataOut[base + 3u + k] = floatBitsToUint(s.hd[k]);
    contactDataOut[base + 6u + k] = floatBitsToUint(s.ho[k]);
  }
}

void main() {
  uint i = gl_GlobalInvocationID.x;
  uint l = gl_LocalInvocationID.x;
  uint nV = params.nVerts;
  ContactSum accA = ContactSum(vec3(0.0), vec3(0.0), vec3(0.0));
  ContactSum accB = ContactSum(vec3(0.0), vec3(0.0), vec3(0.0));
  bool hasList = false;
  uint nextVert = 0u;

  if (i < nV) {
    uint S = ownerVertToSeg[i];
    uint cnt = S != NO_SEGMENT ? min(numCols[i], MAX_LISTED) : 0u;
    if (cnt > 0u) {
      hasList = true;
      SegPacked own = segPacked[S];
      nextVert = own.vi1;
      SegState ownState = segState(own);
      float beta = params.damping / params.h;
      for (uint c = 0u; c < cnt; ++c)
        accumulateEntry(collisions[c * nV + i], own, ownState, beta, accA, accB);
    }
  }

  // Every lane reaches the barrier, also those past the end (they hand over zeros).
  handF[l] = accB.f;
  handHd[l] = accB.hd;
  handHo[l] = accB.ho;
  memoryBarrierShared();
  barrier();
  if (i >= nV) return;

  ContactSum total = accA;
  if (l > 0u) {
    total.f += handF[l - 1u];
    total.hd += handHd[l - 1u];
    total.ho += handHo[l - 1u];
  }
  if (l != 0u) storeSum(12u * i, total);
  // One atomic section for both lanes that need it (CPU devices run it for every vector of
  // lanes, taken or not): lane 0 adds its total, the last lane its second vertex's share.
  bool first = l == 0u;
  if (first || (l == WORKGROUP - 1u && hasList))
    atomicAddSum(first ? 12u * i : 12u * nextVert, first ? total : accB);
}
