// buildAabbs kernel body, joined after the SimParams prefix. One box per segment around its
// predicted end points, grown on every side by half the detection range, so that two boxes
// overlap whenever their segments come within the detection range of each other.

layout(local_size_x = 256) in;

layout(std140, set = 0, binding = 0) uniform SimParamsBlock { SimParams params; };
layout(std430, set = 1, binding = 0) readonly buffer ScratchPosBuffer { vec4 scratchPos[]; };
layout(std430, set = 1, binding = 1) readonly buffer SegPackedBuffer { SegPacked segPacked[]; };
// Two vec4 per segment: (min x, y, z, 0), then (max x, y, z, 0).
layout(std430, set = 1, binding = 2) buffer AabbBuffer { vec4 aabbBuf[]; };

void main() {
  uint s = gl_GlobalInvocationID.x;
  if (s >= params.nSegs) return;
  SegPacked seg = segPacked[s];
  vec3 p0 = scratchPos[seg.vi0].xyz;
  vec3 p1 = scratchPos[seg.vi1].xyz;
  float margin =
      0.5 * (2.0 * params.contactRadius + params.barrierThickness) * params.detectionScaler;
  aabbBuf[2u * s] = vec4(min(p0, p1) - margin, 0.0);
  aabbBuf[2u * s + 1u] = vec4(max(p0, p1) + margin, 0.0);
}
