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

// Nodes outside the quad's box widened by `margin` lie beyond reach: the cheap test that turns
// away nodes of other cells which share a bucket, before the cell and distance tests.
bool takes(uvec4 corners, uint j, ivec3 cell, float reach, vec3 lo, vec3 hi) {
  vec3 xj = at(j);
  if (any(lessThan(xj, lo)) || any(greaterThan(xj, hi))) return false;
  // A node counts only in its own cell, so a hash collision adds no pair twice.
  if (any(notEqual(cell_of(xj), cell))) return false;
  if (excluded(j, corners.x) || excluded(j, corners.y) || excluded(j, corners.z) ||
      excluded(j, corners.w)) {
    return false;
  }
  return quad_closest(corners, xj).dist < reach;
}

// The plain path: nested loops over the same cells, no box test.
void gather_plain(uint q, uvec4 corners, ivec3 first, ivec3 last, float reach) {
  vec3 everywhere = vec3(uintBitsToFloat(0x7F800000u));
  for (int x = first.x; x <= last.x; ++x) {
    for (int y = first.y; y <= last.y; ++y) {
      for (int z = first.z; z <= last.z; ++z) {
        ivec3 cell = ivec3(x, y, z);
        uint j = contact[bucket(cell)];
        while (j != NONE) {
          uint next = contact[params.lists_x + j];
          if (takes(corners, j, cell, reach, -everywhere, everywhere) && !append(j, q)) return;
          j = next;
        }
      }
    }
  }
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
  // The nearest point lies in the box up to rounding, far below this margin; NaN compares false
  // and so turns nothing away.
  vec3 margin = vec3(3.0 * reach) + 1e-4 * max(abs(lo), abs(hi));
  vec3 near_lo = lo - margin;
  vec3 near_hi = hi + margin;
  if (plain_paths()) {
    gather_plain(q, corners, first, last, reach);
    return;
  }
  // The cells in x, y, z order and each cell's list in order, as one flat loop whose every step
  // either takes a node or moves to the next cell: invocations side by side then step together
  // instead of waiting at each cell for the longest list among them.
  // A box with an empty axis (NaN corners) has no cells.
  if (any(greaterThan(first, last))) return;
  ivec3 cell = first;
  uint j = contact[bucket(cell)];
  for (;;) {
    if (j != NONE) {
      uint next = contact[params.lists_x + j];
      if (takes(corners, j, cell, reach, near_lo, near_hi) && !append(j, q)) return;
      j = next;
      continue;
    }
    if (cell.z < last.z) {
      ++cell.z;
    } else if (cell.y < last.y) {
      cell.z = first.z;
      ++cell.y;
    } else if (cell.x < last.x) {
      cell.z = first.z;
      cell.y = first.y;
      ++cell.x;
    } else {
      return;
    }
    j = contact[bucket(cell)];
  }
}
