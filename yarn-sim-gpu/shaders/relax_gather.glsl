// Per cloth quad: every node near it, not excluded from it, becomes one pool entry linked into
// the node's list and the quad's list. A full pool is an error, never a dropped contact.
layout(local_size_x = 64) in;

// False when the pool is full (the error is raised).
bool append(uint j, uint q) {
  uint entry = atomicAdd(status[S_CONTACTS], 1u);
  if (entry >= params.pool_capacity) {
    fail(E_CONTACT_OVERFLOW, j);
    return false;
  }
  atomicMax(status[S_MOST_CONTACTS], entry + 1u);
  uint base = params.pool + 4u * entry;
  contact[base] = j;
  contact[base + 1u] = q;
  contact[base + 2u] = atomicExchange(contact[params.node_heads + j], entry);
  contact[base + 3u] = atomicExchange(contact[params.quad_heads + q], entry);
  return true;
}

// Whether node j, in `cell`'s list, is a contact of the quad: in its own cell (so a hash
// collision adds no pair twice), not excluded from any corner, and in reach.
bool takes(uvec4 corners, uint j, ivec3 cell, float reach) {
  vec3 xj = at(j);
  if (any(notEqual(cell_of(xj), cell))) return false;
  if (excluded(j, corners.x) || excluded(j, corners.y) || excluded(j, corners.z) ||
      excluded(j, corners.w)) {
    return false;
  }
  return quad_closest(corners, xj).dist < reach;
}

// The cheap part of takes: a node outside the quad's box widened by the margin lies beyond
// reach; else it is a candidate when in its own cell.
bool candidate(uint j, ivec3 cell, vec3 near_lo, vec3 near_hi) {
  vec3 xj = at(j);
  if (any(lessThan(xj, near_lo)) || any(greaterThan(xj, near_hi))) return false;
  return all(equal(cell_of(xj), cell));
}

// The plain path: nested loops over the same cells, no box test.
void gather_plain(uint q, uvec4 corners, ivec3 first, ivec3 last, float reach) {
  for (int x = first.x; x <= last.x; ++x) {
    for (int y = first.y; y <= last.y; ++y) {
      for (int z = first.z; z <= last.z; ++z) {
        ivec3 cell = ivec3(x, y, z);
        uint j = contact[bucket(cell)];
        while (j != NONE) {
          uint next = contact[params.next_in_cell + j];
          if (takes(corners, j, cell, reach) && !append(j, q)) return;
          j = next;
        }
      }
    }
  }
}

void main() {
  if (stopped()) return;
  uint q = gl_GlobalInvocationID.x;
  if (q >= params.gather_quads) return;
  uvec4 corners = quad_corners(q);
  float reach = params.contact_reach;
  vec3 lo = min(min(at(corners.x), at(corners.y)), min(at(corners.z), at(corners.w)));
  vec3 hi = max(max(at(corners.x), at(corners.y)), max(at(corners.z), at(corners.w)));
  ivec3 first = cell_of(lo - vec3(reach));
  ivec3 last = cell_of(hi + vec3(reach));
  // The nearest point lies in the box up to rounding, far below this margin; NaN compares false
  // and so turns nothing away.
  vec3 margin = vec3(3.0 * reach) + 1e-4 * max(abs(lo), abs(hi));
  vec3 near_lo = lo - margin;
  vec3 near_hi = hi + margin;
  if (PLAIN_PATHS) {
    gather_plain(q, corners, first, last, reach);
    return;
  }
  // The cells in x, y, z order and each cell's list in order. Invocations side by side run
  // every branch of a divergent loop together, so the loop that walks the lists does only the
  // cheap tests, one node or one cell a step, and stops at each candidate; the full test and the
  // append run once per candidate, outside it.
  // A box with an empty axis (NaN corners) has no cells.
  if (any(greaterThan(first, last))) return;
  ivec3 cell = first;
  uint j = contact[bucket(cell)];
  for (;;) {
    bool found = false;
    for (;;) {
      if (j != NONE) {
        if (candidate(j, cell, near_lo, near_hi)) {
          found = true;
          break;
        }
        j = contact[params.next_in_cell + j];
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
        break;
      }
      j = contact[bucket(cell)];
    }
    if (!found) return;
    uint next = contact[params.next_in_cell + j];
    if (takes(corners, j, cell, reach) && !append(j, q)) return;
    j = next;
  }
}
