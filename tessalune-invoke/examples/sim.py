import base64, struct

from converse import converse

def typed(kind, fmt, values):
    return {"$t": kind, "$b64": base64.b64encode(struct.pack(f"<{len(values)}{fmt}", *values)).decode()}

f32 = lambda *v: typed("Float32Array", "f", v)
u32 = lambda *v: typed("Uint32Array", "I", v)
sim = "plugin:yarn-sim|"
init = {
    "restCurvature": "baked",
    "positions": f32(*[c for y in range(2) for i in range(4) for c in (0.01 * i, 0.01 * y, 0.0)]),
    "curveLengths": u32(4, 4), "pinnedIndices": u32(0),
    "radiiPerCurve": f32(0.001, 0.001), "kssPerCurve": f32(1000, 1000), "kbtPerCurve": f32(1, 1),
    "frictionPerCurve": f32(0.1, 0.1), "tensionPerCurve": f32(0, 0),
    "linearDensityPerCurve": f32(0.001, 0.001), "kFriction": 1, "massInflation": 1,
}
converse([
    {"cmd": sim + "probe_tier"},
    {"cmd": sim + "create", "args": {"init": init, "tier": "default"}},
    {"cmd": sim + "rest_lengths", "args": {"id": 1}},
    {"cmd": sim + "apply", "args": {"id": 1, "ops": [["setTotalSteps", 100], {"op": "setDrag", "value": 0.5}]}},
    {"cmd": sim + "step", "args": {"id": 1, "chunk": 3}},
    {"cmd": sim + "readback_positions", "args": {"id": 1}},
    {"cmd": sim + "readback_orientations", "args": {"id": 1}},
    {"cmd": sim + "destroy", "args": {"id": 1}},
    {"cmd": sim + "step", "args": {"id": 1, "chunk": 1}},
])
