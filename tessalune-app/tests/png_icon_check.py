#!/usr/bin/env python3
"""The icon rasteriser's PNG files, read with Python's own zlib: the header says RGBA of the
asked size, every checksum holds, and the pixels are the rasteriser's raw RGBA exactly.
usage: png_icon_check.py <icon_gen> <scratch folder>"""
import os, struct, subprocess, sys, zlib

icon_gen, scratch = sys.argv[1:3]
os.makedirs(scratch, exist_ok=True)
for side in (1, 16, 200):  # 200: more than one stored block (65,535 bytes each)
    png, raw = os.path.join(scratch, f"{side}.png"), os.path.join(scratch, f"{side}.rgba")
    subprocess.run([icon_gen, "png", str(side), png], check=True)
    subprocess.run([icon_gen, "rgba", str(side), raw], check=True)
    data, pixels = open(png, "rb").read(), open(raw, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    at, chunks = 8, {}
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert zlib.crc32(kind + body) == crc, f"{kind} checksum"
        chunks.setdefault(kind, b"")
        chunks[kind] += body
        at += 12 + length
    assert struct.unpack(">IIBBBBB", chunks[b"IHDR"]) == (side, side, 8, 6, 0, 0, 0), chunks[b"IHDR"]
    rows = zlib.decompress(chunks[b"IDAT"])
    stride = 1 + 4 * side
    assert len(rows) == side * stride
    assert all(rows[y * stride] == 0 for y in range(side)), "a row filter other than none"
    assert b"".join(rows[y * stride + 1:(y + 1) * stride] for y in range(side)) == pixels, f"pixels differ at {side}"
    assert b"IEND" in chunks
print("ok")
