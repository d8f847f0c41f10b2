import base64, struct

from converse import converse

# A "TQNET" version 1 net (stitch-mesh-relax/include/stitch_relax/net.hpp): three nodes, two
# springs, no quads, struts or stacks; the constants 1 but a tiny tolerance; one sweep a frame.
# Then the positions (xyz), masses, thicknesses, spring ends and rest lengths.
net = b"TQNET" + struct.pack("<9I", 1, 3, 2, 0, 0, 0, 0, 0, 0) + struct.pack("<14f", *[1.0] * 14)
net += struct.pack("<fII", 1e-9, 1, 100) + struct.pack("<9f", 0, 0, 0, 0.01, 0, 0, 0.02, 0, 0)
net += struct.pack("<6f", 1, 1, 1, 0.001, 0.001, 0.001) + struct.pack("<4I", 0, 1, 1, 2)
net += struct.pack("<2f", 0.012, 0.012)
sim = "plugin:yarn-sim|"
converse([
    {"cmd": sim + "relax_create", "body_b64": base64.b64encode(net).decode(), "headers": {"tier": "default"}},
    {"cmd": sim + "relax_step", "args": {"id": 1, "frames": 5}},
    {"cmd": sim + "relax_positions", "args": {"id": 1}},
    {"cmd": sim + "relax_destroy", "args": {"id": 1}},
])
