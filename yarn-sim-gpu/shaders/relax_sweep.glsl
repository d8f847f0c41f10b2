// The solver: one Newton step of one node of the current colour on its own 3×3 problem:
// inertia toward the frame's start, the Gauss-Newton terms of every element the node belongs to
// and of its contacts, then a closed-form solve with a singularity test and a step cap.
layout(local_size_x = 64) in;

vec3 grad_sum;  // the node's gradient
mat3 hess_sum;  // its Hessian, symmetric

void rank1(vec3 d, float s, float k) {
  grad_sum += s * d;
  hess_sum += k * outerProduct(d, d);
}

void identity(float k) {
  hess_sum += k * mat3(1.0);
}

// A stretch along u whose tangential block is clamped at zero.
void pull(vec3 u, float dist, float first, float second) {
  rank1(u, first, second);
  float tau = max(first / dist, 0.0);
  identity(tau);
  rank1(u, 0.0, -tau);
}

void spring_terms(uint i, vec3 xi, uint s) {
  uint a = topo[params.topo_springs + 2u * s];
  uint b = topo[params.topo_springs + 2u * s + 1u];
  vec3 d = xi - at(a == i ? b : a);
  float dist = length(d);
  if (dist < 1e-10) return;
  float r = rest[params.rest_spring_rests + s];
  float k_limit = params.k_limit;
  float first = params.k_stretch * (1.0 - r / dist);
  float second = params.k_stretch * r / (dist * dist);
  float limit = params.stretch_limit;
  if (limit > 0.0 && s < params.limited_springs && dist > r * limit) {
    first += k_limit * (dist - r * limit) / r;
    second += k_limit / r;
  }
  float floor_length = params.compress_floor;
  if (floor_length > 0.0 && s < params.floored_springs && dist < floor_length) {
    first += k_limit * (dist - floor_length) / r;
    second += k_limit / r;
  }
  pull(d / dist, dist, first, second);
}

// The plain path of shear_terms: the corners in a loop.
void shear_terms_plain(uint i, uvec4 c, vec3 x[4]) {
  float sc = params.k_shear;
  if (!(sc > 0.0) || c.x == c.y) return;
  for (uint j = 0u; j < 4u; ++j) {
    uint a = (j + 3u) & 3u;
    uint b = (j + 1u) & 3u;
    vec3 da = x[a] - x[j];
    vec3 db = x[b] - x[j];
    float phi = dot(da, db);
    vec3 grad;
    if (i == c[j]) {
      grad = -(da + db);
    } else if (i == c[a]) {
      grad = db;
    } else if (i == c[b]) {
      grad = da;
    } else {
      continue;
    }
    rank1(grad, sc * phi, sc);
  }
}

// Corner j's angle, between its edges to corners a (before it) and b (after it).
void shear_corner(uint i, float sc, uint cj, uint ca, uint cb, vec3 xj, vec3 xa, vec3 xb) {
  vec3 da = xa - xj;
  vec3 db = xb - xj;
  float phi = dot(da, db);
  vec3 grad;
  if (i == cj) {
    grad = -(da + db);
  } else if (i == ca) {
    grad = db;
  } else if (i == cb) {
    grad = da;
  } else {
    return;
  }
  rank1(grad, sc * phi, sc);
}

// Corner angles held square; a wedge has no square corners to hold. The corners one by one,
// with constant indices: lavapipe indexes private arrays slowly.
void shear_terms(uint i, uvec4 c, vec3 x[4]) {
  float sc = params.k_shear;
  if (!(sc > 0.0) || c.x == c.y) return;
  shear_corner(i, sc, c[0], c[3], c[1], x[0], x[3], x[1]);
  shear_corner(i, sc, c[1], c[0], c[2], x[1], x[0], x[2]);
  shear_corner(i, sc, c[2], c[1], c[3], x[2], x[1], x[3]);
  shear_corner(i, sc, c[3], c[2], c[0], x[3], x[2], x[0]);
}

void area_terms(uint i, uint q, uvec4 c, vec3 x[4]) {
  float k_area = params.k_area;
  if (!(k_area > 0.0)) return;
  vec3 ac = x[2] - x[0];
  vec3 bd = x[3] - x[1];
  vec3 cr = cross(ac, bd);
  float len = length(cr);
  if (len < 1e-12) return;
  vec3 n = cr / len;
  float area = len / 2.0;
  float rest_area = rest[params.rest_quad_areas + q];
  float first = -k_area * (1.0 - area / rest_area);
  float second = k_area / rest_area;
  float threshold = 0.8 * rest_area;
  if (area < threshold) {
    float ratio = max(area / threshold, 0.01);
    first -= k_area * (1.0 / ratio - 1.0);
    second += k_area * threshold / ((ratio * ratio) * (threshold * threshold));
  }
  vec3 gac = 0.5 * cross(bd, n);
  vec3 gbd = 0.5 * cross(n, ac);
  vec3 grad = vec3(0.0);
  if (i == c.x) grad += -gac;
  if (i == c.y) grad += -gbd;
  if (i == c.z) grad += gac;
  if (i == c.w) grad += gbd;
  rank1(grad, first, second);
}

float contact_rest(uint node, uint q) {
  return 0.5 * (pos[node].w + rest[params.rest_quad_thicknesses + q]);
}

// Contacts of quad q's list acting on node i as the quad's corner `role`.
void quad_contact_terms(uint q, uvec4 c, uint role) {
  float k_contact = params.k_contact;
  uint e = contact[params.quad_heads + q];
  while (e != NONE) {
    uint base = params.pool + 4u * e;
    uint j = contact[base];
    Closest hit = quad_closest(c, at(j));
    float r = contact_rest(j, q);
    if (hit.dist < r && hit.dist >= 1e-12) {
      float w = hit.weights[role];
      if (w > 0.0) rank1(hit.normal, k_contact * (r - hit.dist) * w, k_contact * (w * w));
    }
    e = contact[base + 3u];
  }
}

void quad_terms(uint i, uint q, uint role) {
  uvec4 c = quad_corners(q);
  vec3 x[4] = vec3[4](at(c.x), at(c.y), at(c.z), at(c.w));
  if (PLAIN_PATHS) {
    shear_terms_plain(i, c, x);
  } else {
    shear_terms(i, c, x);
  }
  area_terms(i, q, c, x);
  if (params.contacts_on != 0u) quad_contact_terms(q, c, role);
}

void strut_terms(uint i, vec3 xi, uint s) {
  uint base = params.topo_struts + 3u * s;
  uint b = topo[base];
  uint m = topo[base + 1u];
  uint t = topo[base + 2u];
  float k_wale = params.k_wale;
  if (k_wale > 0.0 && i != m) {
    vec3 d = xi - at(i == b ? t : b);
    float dist = length(d);
    if (dist > 1e-10) {
      float strut_rest = live[params.live_strut_rests + s];
      pull(d / dist, dist, k_wale * (dist / strut_rest - 1.0), k_wale / strut_rest);
    }
  }
  float k_bend = rest[params.rest_strut_stiffnesses + s];
  if (!(k_bend > 0.0)) return;
  vec3 lambda = at(m) - 0.5 * (at(b) + at(t));
  float len = length(lambda);
  if (len < 1e-12) return;
  vec3 u = lambda / len;
  vec3 grad = i == m ? u : -0.5 * u;
  rank1(grad, k_bend * (len - rest[params.rest_strut_bends + s]), k_bend);
}

// The lever arm of frame slot `slot` (a, b, c) of a stack.
vec3 stack_lever(uint slot, vec3 xa, vec3 xb, vec3 xc) {
  if (slot == 0u) return xc - xb;
  if (slot == 1u) return xa - xc;
  return xb - xa;
}

// False when the stack's frame has collapsed (the error is raised).
bool stack_terms(uint i, uint s) {
  uint base = params.topo_stacks + 5u * s;
  uvec3 frame = uvec3(topo[base + 2u], topo[base + 3u], topo[base + 4u]);
  vec3 xa = at(frame.x);
  vec3 xb = at(frame.y);
  vec3 xc = at(frame.z);
  vec3 normal = cross(xb - xa, xc - xa);
  float len = length(normal);
  if (len < 1e-12) {
    fail(E_STACK_FRAME, i);
    return false;
  }
  vec3 n = normal / len;
  float offset = rest[params.rest_stack_offsets + s];
  uint l = params.live_stack_lifts + 4u * s;
  vec3 launch = vec3(live[l], live[l + 1u], live[l + 2u]);
  vec3 gap = at(topo[base]) - (at(topo[base + 1u]) + n * offset + launch * (1.0 - live[l + 3u]));
  float k = params.k_stack;
  if (i == topo[base]) {
    grad_sum += k * gap;
    identity(k);
  }
  if (i == topo[base + 1u]) {
    grad_sum -= k * gap;
    identity(k);
  }
  for (uint slot = 0u; slot < 3u; ++slot) {
    if (i != frame[slot]) continue;
    vec3 lever = stack_lever(slot, xa, xb, xc);
    vec3 proj = gap - n * dot(gap, n);
    grad_sum += cross(proj, lever) * (-k * offset / len);
    for (uint axis = 0u; axis < 3u; ++axis) {
      vec3 e = vec3(0.0);
      e[axis] = 1.0;
      vec3 v = cross(e - n * n[axis], lever) / len;
      hess_sum += k * (offset * offset) * outerProduct(v, v);
    }
  }
  return true;
}

// Contacts of node i's own list.
void own_contact_terms(uint i, vec3 xi) {
  float k_contact = params.k_contact;
  uint e = contact[params.node_heads + i];
  while (e != NONE) {
    uint base = params.pool + 4u * e;
    uint q = contact[base + 1u];
    Closest hit = quad_closest(quad_corners(q), xi);
    float r = contact_rest(i, q);
    if (hit.dist < r && hit.dist >= 1e-12) rank1(hit.normal, -k_contact * (r - hit.dist), k_contact);
    e = contact[base + 2u];
  }
}

// step = −H⁻¹g by the adjugate, refused when |det| is not above ratio × scale³ (NaN included),
// capped in length at the sweep cap.
void solve_and_write(uint i, vec3 xi) {
  float a = hess_sum[0][0];
  float b = hess_sum[1][0];
  float c = hess_sum[2][0];
  float d = hess_sum[1][1];
  float e = hess_sum[2][1];
  float f = hess_sum[2][2];
  float det = a * (d * f - e * e) - b * (b * f - e * c) + c * (b * e - d * c);
  float scale = (a + d + f) / 3.0;
  if (!(abs(det) > params.singular_ratio * (scale * scale * scale))) {
    fail(E_SINGULAR, i);
    return;
  }
  vec3 row0 = vec3(d * f - e * e, c * e - b * f, b * e - c * d) / det;
  vec3 row1 = vec3(c * e - b * f, a * f - c * c, b * c - a * e) / det;
  vec3 row2 = vec3(b * e - c * d, b * c - a * e, a * d - b * b) / det;
  vec3 step = -vec3(dot(row0, grad_sum), dot(row1, grad_sum), dot(row2, grad_sum));
  float len = length(step);
  if (len > params.sweep_cap) step *= params.sweep_cap / len;
  vec3 next = xi + step;
  if (not_finite(next)) {
    fail(E_NOT_FINITE, i);
    return;
  }
  xnew[i] = vec4(next, pos[i].w);
}

// A node's element list: item k's word holds the kind, the element's index and the node's role.
uint item_at(uint k) {
  return topo[params.topo_element_items + k];
}

uint kind_of(uint item) {
  return item >> 28u;
}

uint index_of(uint item) {
  return (item >> 3u) & 0x1FFFFFFu;
}

void main() {
  if (stopped()) return;
  uint i = colour_node();
  if (i == NONE) return;
  vec3 xi = at(i);
  vec4 before = prev[i];
  grad_sum = before.w * (xi - before.xyz);
  hess_sum = before.w * mat3(1.0);
  uint k = topo[params.topo_element_starts + i];
  uint last = topo[params.topo_element_starts + i + 1u];
  // The packer lists a node's elements by kind, so one loop per kind takes them in the same order
  // while the invocations run side by side through one kind's code, not through every kind's at
  // each step. An item out of that order ends these loops; the general loop takes the rest.
  if (!PLAIN_PATHS) {
    for (; k < last && kind_of(item_at(k)) == KIND_SPRING; ++k) {
      spring_terms(i, xi, index_of(item_at(k)));
    }
    for (; k < last && kind_of(item_at(k)) == KIND_QUAD; ++k) {
      quad_terms(i, index_of(item_at(k)), item_at(k) & 7u);
    }
    for (; k < last && kind_of(item_at(k)) == KIND_STRUT; ++k) {
      strut_terms(i, xi, index_of(item_at(k)));
    }
    for (; k < last && kind_of(item_at(k)) == KIND_STACK; ++k) {
      if (!stack_terms(i, index_of(item_at(k)))) return;
    }
  }
  for (; k < last; ++k) {
    uint item = item_at(k);
    uint index = index_of(item);
    uint kind = kind_of(item);
    if (kind == KIND_SPRING) {
      spring_terms(i, xi, index);
    } else if (kind == KIND_QUAD) {
      quad_terms(i, index, item & 7u);
    } else if (kind == KIND_STRUT) {
      strut_terms(i, xi, index);
    } else if (kind == KIND_STACK) {
      if (!stack_terms(i, index)) return;
    }
  }
  if (params.contacts_on != 0u) own_contact_terms(i, xi);
  solve_and_write(i, xi);
}
