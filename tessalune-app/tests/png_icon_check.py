#!/usr/bin/env python3
"""The icon rasteriser's PNG files, read with Python's own zlib: the header says RGBA of the
asked size, every checksum holds, the pixels are the rasteriser's raw RGBA exactly, and the
pixel data is compressed. The icon file holds those same PNG files for its sizes.
usage: png_icon_check.py <icon_gen> <scratch folder>"""
import os, struct, subprocess, sys, zlib

icon_gen, scratch = sys.argv[1:3]
os.makedirs(scratch, exist_ok=True)
for side in (1, 16, 200):  # 200: more pixel data than one deflate block of a raw copy holds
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
    if side >= 16:
        assert len(chunks[b"IDAT"]) < len(rows) // 2, f"pixel data not compressed at {side}"

# The icon file: a directory of 16, 32 and 48 pixel entries, each pointing at the PNG file that
# "png <side>" writes, the files one after another behind the directory.
ico = os.path.join(scratch, "icon.ico")
subprocess.run([icon_gen, "ico", ico], check=True)
data = open(ico, "rb").read()
assert struct.unpack("<HHH", data[:6]) == (0, 1, 3), data[:6]
at = 6 + 16 * 3
for i, side in enumerate((16, 32, 48)):
    width, height, colours, reserved, planes, bits, size, offset = struct.unpack(
        "<BBBBHHII", data[6 + 16 * i:6 + 16 * (i + 1)])
    assert (width, height, colours, reserved, planes, bits) == (side, side, 0, 0, 1, 32), side
    assert offset == at, f"entry {side} at {offset}, not {at}"
    png = os.path.join(scratch, f"ico-{side}.png")
    subprocess.run([icon_gen, "png", str(side), png], check=True)
    assert data[offset:offset + size] == open(png, "rb").read(), f"the {side} pixel image differs"
    at += size
assert at == len(data), "bytes after the last image"
print("ok")
