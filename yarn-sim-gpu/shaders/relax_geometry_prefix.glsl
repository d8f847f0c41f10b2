// Geometry shared by the contact kernels and the solver: nearest points on a quad, the spatial
// hash of node cells, and the per-node contact exclusions.

struct Closest {
  float dist;
  vec3 normal;   // unit direction from the quad to the point; zero on the quad
  vec4 weights;  // each corner's share of the nearest point: bl, br, tr, tl
};

// Barycentric weights of the point of triangle (a, b, c) nearest q; the region tests run in a
// fixed order with fixed comparisons, so ties resolve the same way everywhere.
vec3 closest_on_triangle(vec3 q, vec3 a, vec3 b, vec3 c) {
  vec3 ab = b - a;
  vec3 ac = c - a;
  float d1 = dot(ab, q - a);
  float d2 = dot(ac, q - a);
  if (d1 <= 0.0 && d2 <= 0.0) return vec3(1.0, 0.0, 0.0);
  float d3 = dot(ab, q - b);
  float d4 = dot(ac, q - b);
  if (d3 >= 0.0 && d4 <= d3) return vec3(0.0, 1.0, 0.0);
  float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
    float v = d1 / (d1 - d3);
    return vec3(1.0 - v, v, 0.0);
  }
  float d5 = dot(ab, q - c);
  float d6 = dot(ac, q - c);
  if (d6 >= 0.0 && d5 <= d6) return vec3(0.0, 0.0, 1.0);
  float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
    float w = d2 / (d2 - d6);
    return vec3(1.0 - w, 0.0, w);
  }
  float va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
    float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return vec3(0.0, 1.0 - w, w);
  }
  float s = 1.0 / (va + vb + vc);
  float v = vb * s;
  float w = vc * s;
  return vec3(1.0 - v - w, v, w);
}

uvec4 quad_corners(uint q) {
  uint base = params.topo_quads + 4u * q;
  return uvec4(topo[base], topo[base + 1u], topo[base + 2u], topo[base + 3u]);
}

// Nearest point over the quad's triangles (bl, br, tr) and (bl, tr, tl); the first wins a tie.
// A wedge (bl and br one node) is its triangle (bl, tr, tl) alone.
Closest quad_closest(uvec4 corners, vec3 p) {
  vec3 bl = at(corners.x);
  vec3 br = at(corners.y);
  vec3 tr = at(corners.z);
  vec3 tl = at(corners.w);
  vec3 w2 = closest_on_triangle(p, bl, tr, tl);
  vec3 d = p - (bl * w2.x + tr * w2.y + tl * w2.z);
  Closest hit;
  hit.dist = length(d);
  hit.weights = vec4(w2.x, 0.0, w2.y, w2.z);
  if (corners.x != corners.y) {
    vec3 w1 = closest_on_triangle(p, bl, br, tr);
    vec3 d1 = p - (bl * w1.x + br * w1.y + tr * w1.z);
    float dist1 = length(d1);
    if (dist1 <= hit.dist) {
      d = d1;
      hit.dist = dist1;
      hit.weights = vec4(w1, 0.0);
    }
  }
  hit.normal = hit.dist > 1e-12 ? d / hit.dist : vec3(0.0);
  return hit;
}

// floor(v / reach) as an integer, saturated in float first: float-to-int conversion is
// undefined out of range and for NaN, which maps to 0.
int cell_axis(float v) {
  float f = floor(v / params.contact_reach);
  if (isnan(f)) return 0;
  return int(clamp(f, -2147483648.0, 2147483520.0));
}

ivec3 cell_of(vec3 p) {
  return ivec3(cell_axis(p.x), cell_axis(p.y), cell_axis(p.z));
}

uint bucket(ivec3 cell) {
  uvec3 u = uvec3(cell);
  return ((u.x * 73856093u) ^ (u.y * 19349663u) ^ (u.z * 83492791u)) & (params.cells - 1u);
}

// Binary search of node i's sorted exclusion list for v.
bool excluded(uint i, uint v) {
  uint lo = topo[params.topo_excluded_starts + i];
  uint hi = topo[params.topo_excluded_starts + i + 1u];
  while (lo < hi) {
    uint mid = (lo + hi) / 2u;
    uint item = topo[params.topo_excluded_items + mid];
    if (item == v) return true;
    if (item < v) {
      lo = mid + 1u;
    } else {
      hi = mid;
    }
  }
  return false;
}
