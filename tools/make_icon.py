#!/usr/bin/env python3
"""Draws the application icon, a gold coin with a "V", as resources/vcaredit.png.

Only the standard library is used, so the picture can be made again anywhere:
    python3 tools/make_icon.py
"""
import math
import pathlib
import struct
import zlib

SIZE = 48


def coin_pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    outer = SIZE / 2 - 1.5
    if r > outer + 0.5:
        return (0, 0, 0, 0)
    alpha = int(255 * max(0.0, min(1.0, outer + 0.5 - r)))
    # Rim darker than the face, the face lit from the top left.
    light = 0.75 + 0.25 * (-(dx + dy) / (outer * 1.5))
    if r > outer - 4:
        base = (176, 120, 20)
    else:
        base = (236, 184, 48)
    colour = [min(255, int(c * light)) for c in base]
    # A "V" stamped into the face.
    u = (x - cx) / (outer - 6)
    v = (y - cy) / (outer - 6)
    if -0.62 <= v <= 0.62:
        t = (v + 0.62) / 1.24  # 0 at the top, 1 at the bottom
        half = 0.62 * (1 - t) + 0.1
        stroke = 0.2
        if abs(abs(u) - half) < stroke / 2 or (t > 0.85 and abs(u) < half + stroke / 2):
            colour = [min(255, int(c * 0.55)) for c in base]
    return (colour[0], colour[1], colour[2], alpha)


def png(width, height, pixel):
    rows = b"".join(
        b"\x00" + b"".join(struct.pack("4B", *pixel(x, y)) for x in range(width))
        for y in range(height)
    )

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    target = pathlib.Path(__file__).resolve().parent.parent / "resources" / "vcaredit.png"
    target.write_bytes(png(SIZE, SIZE, coin_pixel))
    print(f"wrote {target}")
