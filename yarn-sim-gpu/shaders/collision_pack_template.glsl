// Collision word: bit 31 = the list's owner is pair B; then {{DIST_BITS}} bits of quantized
// distance; then {{SEG_BITS}} bits of the other segment's number.
const uint COLLISION_OWNER_IS_PAIR_B = 0x80000000u;
const uint COLLISION_SEG_MASK = {{SEG_MASK}}u;
const uint COLLISION_DISTANCE_MASK = {{DIST_MASK}}u;
const uint COLLISION_DISTANCE_SHIFT = {{DIST_SHIFT}}u;
const float COLLISION_DISTANCE_SCALE = {{DIST_SCALE}}.0;

// Halves round to even. The ratio is clamped in float first, a NaN to 0, so the conversion to
// uint stays in range.
uint packCollision(uint segment, float distance, float range, bool ownerIsB) {
  float x = distance / range;
  if (!(x >= 0.0)) x = 0.0;
  x = min(x, 1.0);
  uint q = uint(roundEven(x * COLLISION_DISTANCE_SCALE));
  uint side = ownerIsB ? COLLISION_OWNER_IS_PAIR_B : 0u;
  return side | (q << COLLISION_DISTANCE_SHIFT) | (segment & COLLISION_SEG_MASK);
}

float unpackCollisionDistance(uint word, float range) {
  float q = float((word >> COLLISION_DISTANCE_SHIFT) & COLLISION_DISTANCE_MASK);
  return q * range / COLLISION_DISTANCE_SCALE;
}
