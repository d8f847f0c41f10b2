// Per cloth quad: every node near it, not excluded from it, becomes one pool entry linked into
// the node's list and the quad's list. A full pool is an error, never a dropped contact.
layout(local_size_x = 64) in;

// False when the pool is full (the error is raised).
bool append(uint j, uint q) {
  uint entry = atomicAdd(status[S_CONTACTS], 1u);
  if (entry >= params.grid_y) {
    fail(E_CONTACT_OVERFLOW, j);
    return false;
  }
  atomicMax(status[S_MOST_CONTACTS], entry + 1u);
  uint base = params.lists_w + 4u * entry;
  contact[base] = j;
  contact[base + 1u] = q;
  contact[base + 2u] = atomicExchange(contact[params.lists_y + j], entry);
  contact[base + 3u] = atomicExchange(contact[params.lists_z + q], entry);
  return true;
}

bool takes(uvec4 corners, uint j, ivec3 cell, float reach) {
  vec3 xj = at(j);
  // A node counts only in its own cell, so a hash collision adds no pair twice.
  if (any(notEqual(cell_of(xj), cell))) return false;
  if (excluded(j, corners.x) || excluded(j, corners.y) || excluded(j, corners.z) ||
      excluded(j, corners.w)) {
    return false;
  }
  return quad_closest(corners, xj).dist < reach;
}

void main() {
  if (stopped()) return;
  uint q = gl_GlobalInvocationID.x;
  if (q >= params.grid_z) return;
  uvec4 corners = quad_corners(q);
  float reach = params.k_d_y;
  vec3 lo = min(min(at(corners.x), at(corners.y)), min(at(corners.z), at(corners.w)));
  vec3 hi = max(max(at(corners.x), at(corners.y)), max(at(corners.z), at(corners.w)));
  ivec3 first = cell_of(lo - vec3(reach));
  ivec3 last = cell_of(hi + vec3(reach));
  for (int x = first.x; x <= last.x; ++x) {
    for (int y = first.y; y <= last.y; ++y) {
      for (int z = first.z; z <= last.z; ++z) {
        ivec3 cell = ivec3(x, y, z);
        uint j = contact[bucket(cell)];
        while (j != NONE) {
          uint next = contact[params.lists_x + j];
          if (takes(corners, j, cell, reach) && !append(j, q)) return;
          j = next;
        }
      }
    }
  }
}
