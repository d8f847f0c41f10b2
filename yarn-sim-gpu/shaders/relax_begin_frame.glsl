// Frame start: one invocation serves a node, a strut and a stack at once.
layout(local_size_x = 64) in;

void begin_strut(uint s) {
  uint base = params.topo_struts + 3u * s;
  vec3 xm = at(topo[base + 1u]);
  float path = length(at(topo[base]) - xm) + length(at(topo[base + 2u]) - xm);
  live[params.live_strut_rests + s] = max(params.strut_floor, path);
}

// The launch offset is taken in the relaxation's first frame; the lift then advances by
// lift_speed (a length) per frame toward the rest offset.
void begin_stack(uint s) {
  uint base = params.topo_stacks + 5u * s;
  uint l = params.live_stack_lifts + 4u * s;
  if (status[S_FRAMES] == 0u) {
    vec3 xa = at(topo[base + 2u]);
    vec3 n = normalize(cross(at(topo[base + 3u]) - xa, at(topo[base + 4u]) - xa));
    vec3 launch = at(topo[base]) - (at(topo[base + 1u]) + n * rest[params.rest_stack_offsets + s]);
    live[l] = launch.x;
    live[l + 1u] = launch.y;
    live[l + 2u] = launch.z;
  }
  float len = length(vec3(live[l], live[l + 1u], live[l + 2u]));
  float lift_speed = params.lift_speed;
  if (lift_speed <= 0.0 || len < 1e-12) {
    live[l + 3u] = 1.0;
  } else {
    live[l + 3u] = min(live[l + 3u] + lift_speed / len, 1.0);
  }
}

void main() {
  if (stopped()) return;
  uint id = gl_GlobalInvocationID.x;
  if (id == 0u) status[S_MAX_DISP] = 0u;
  if (id < params.node_count) prev[id].xyz = pos[id].xyz;
  if (id < params.strut_count) begin_strut(id);
  if (id < params.stack_count) begin_stack(id);
}
