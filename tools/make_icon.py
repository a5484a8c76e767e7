#!/usr/bin/env python3
"""Draws the application icon, a gold coin with a "V".

It writes resources/vcaredit.png (48 x 48, the window icon built into the
program) and the desktop's theme icons resources/icons/hicolor/NxN/apps/
io.github.vcaredit.Vcaredit.png at 48, 64, 128 and 256 pixels. Every size is
drawn from the same shape scaled to it, so the 48-pixel picture is the same in
both places. Only the standard library is used, so the pictures can be made
again anywhere:
    python3 tools/make_icon.py
"""
import math
import pathlib
import struct
import zlib

DESIGN_SIZE = 48
THEME_SIZES = (48, 64, 128, 256)
DESKTOP_ID = "io.github.vcaredit.Vcaredit"


def coin_pixel(size, x, y):
    # Lengths are given for the 48-pixel design and scaled to the size drawn.
    scale = size / DESIGN_SIZE
    cx = cy = (size - 1) / 2
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    outer = size / 2 - 1.5 * scale
    if r > outer + 0.5:
        return (0, 0, 0, 0)
    alpha = int(255 * max(0.0, min(1.0, outer + 0.5 - r)))
    # Rim darker than the face, the face lit from the top left.
    light = 0.75 + 0.25 * (-(dx + dy) / (outer * 1.5))
    if r > outer - 4 * scale:
        base = (176, 120, 20)
    else:
        base = (236, 184, 48)
    colour = [min(255, int(c * light)) for c in base]
    # A "V" stamped into the face.
    u = (x - cx) / (outer - 6 * scale)
    v = (y - cy) / (outer - 6 * scale)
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


def coin_png(size):
    return png(size, size, lambda x, y: coin_pixel(size, x, y))


if __name__ == "__main__":
    resources = pathlib.Path(__file__).resolve().parent.parent / "resources"
    targets = [(resources / "vcaredit.png", DESIGN_SIZE)]
    for size in THEME_SIZES:
        folder = resources / "icons" / "hicolor" / f"{size}x{size}" / "apps"
        targets.append((folder / f"{DESKTOP_ID}.png", size))
    for target, size in targets:
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(coin_png(size))
        print(f"wrote {target}")
