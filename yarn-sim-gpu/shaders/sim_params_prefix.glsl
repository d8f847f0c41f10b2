// Shared declarations of the yarn solver kernels. A kernel binds the parameters at group 0
// binding 0 as
//   layout(std140, set = 0, binding = 0) uniform SimParamsBlock { SimParams params; };
// Uniform blocks hold scalars only; the host mirrors each member for member (shaders::SimParams).

struct SimParams {
  float h;
  float lastH;
  float gravityX;
  float gravityY;
  float gravityZ;
  float damping;
  float drag;
  float contactRadius;
  float barrierThickness;
  float kCollision;
  float kFriction;
  float accelerationRatio;
  uint nVerts;
  uint nSegs;
  uint nAngles;
  uint numIterations;
  uint useStepLimit;
  uint detectionPeriod;
  float frictionCoeff;
  float detectionScaler;
  float hardCoreFraction;
  float stepCap;
  float radiusScale;
  uint _pad0;
};

// Eight words per segment; kss holds the stiffness times the rest length.
struct SegPacked {
  float kss;
  float restLen;
  float radius;
  float frictionCoeff;
  uint vi0;
  uint vi1;
  uint rodId;
  uint _pad3;
};

struct SegDistResult {
  float s;
  float t;
  float dist;
  float _pad;
  vec3 normal;
};

// Rotates v by the unit quaternion q = (x, y, z, w), w the scalar part.
vec3 quat_rotate(vec4 q, vec3 v) {
  vec3 t = 2.0 * cross(q.xyz, v);
  return v + q.w * t + cross(q.xyz, t);
}

// One parallel-case candidate: replaces the best only when strictly closer.
void segSegCandidate(vec3 a0, vec3 dA, vec3 b0, vec3 dB, float cs, float ct,
                     inout float best, inout float s, inout float t) {
  vec3 d = (a0 + dA * cs) - (b0 + dB * ct);
  float d2 = dot(d, d);
  if (d2 < best) {
    best = d2;
    s = cs;
    t = ct;
  }
}

// Closest points of the segments a0-a1 (parameter s) and b0-b1 (parameter t). The epsilon is
// absolute, so short segments (a*e below it) take the four-candidate branch.
SegDistResult segSegClosest(vec3 a0, vec3 a1, vec3 b0, vec3 b1) {
  const float eps = 1e-10;
  vec3 dA = a1 - a0;
  vec3 dB = b1 - b0;
  vec3 r = a0 - b0;
  float a = dot(dA, dA);
  float e = dot(dB, dB);
  float f = dot(dB, r);
  float s = 0.0;
  float t = 0.0;
  if (a <= eps && e <= eps) {
    s = 0.0;
    t = 0.0;
  } else if (a <= eps) {
    t = clamp(f / e, 0.0, 1.0);
  } else {
    float c = dot(dA, r);
    if (e <= eps) {
      s = clamp(-c / a, 0.0, 1.0);
    } else {
      float b = dot(dA, dB);
      float denom = a * e - b * b;
      if (abs(denom) > eps) {
        s = clamp((b * f - c * e) / denom, 0.0, 1.0);
        t = (b * s + f) / e;
        if (t < 0.0) {
          t = 0.0;
          s = clamp(-c / a, 0.0, 1.0);
        } else if (t > 1.0) {
          t = 1.0;
          s = clamp((b - c) / a, 0.0, 1.0);
        }
      } else {
        float best = 3.402823e38;
        segSegCandidate(a0, dA, b0, dB, 0.0, clamp(f, 0.0, e) / e, best, s, t);
        segSegCandidate(a0, dA, b0, dB, 1.0, clamp(b + f, 0.0, e) / e, best, s, t);
        segSegCandidate(a0, dA, b0, dB, clamp(-c / a, 0.0, 1.0), 0.0, best, s, t);
        segSegCandidate(a0, dA, b0, dB, clamp((b - c) / a, 0.0, 1.0), 1.0, best, s, t);
      }
    }
  }
  vec3 diff = (a0 + dA * s) - (b0 + dB * t);
  float dist = length(diff);
  vec3 normal = dist > eps ? diff / dist : vec3(0.0, 0.0, 1.0);
  return SegDistResult(s, t, dist, 0.0, normal);
}

// Inverse of the symmetric 3x3 matrix by cofactors. No determinant guard: callers keep the
// matrix positive definite.
mat3 inverse3x3(float m00, float m11, float m22, float m01, float m02, float m12) {
  float c00 = m11 * m22 - m12 * m12;
  float c01 = m02 * m12 - m01 * m22;
  float c02 = m01 * m12 - m02 * m11;
  float c11 = m00 * m22 - m02 * m02;
  float c12 = m01 * m02 - m00 * m12;
  float c22 = m00 * m11 - m01 * m01;
  float invDet = 1.0 / (m00 * c00 + m01 * c01 + m02 * c02);
  return mat3(vec3(c00, c01, c02) * invDet, vec3(c01, c11, c12) * invDet,
              vec3(c02, c12, c22) * invDet);
}
