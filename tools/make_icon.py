#!/usr/bin/env python3
"""Draws the application icon, a gold coin with a "V".

It writes resources/vcaredit.png (48 x 48, the window icon built into the
program), the desktop's theme icons resources/icons/hicolor/NxN/apps/
io.github.vcaredit.Vcaredit.png at 16, 22, 24, 32, 48, 64, 128 and 256 pixels,
and the scalable one, resources/icons/hicolor/scalable/apps/
io.github.vcaredit.Vcaredit.svg. Every picture is drawn from the same shape
(the measures below), so the 48-pixel picture is the same in both places and
the scalable one matches them all. Only the standard library is used, so the
pictures can be made again anywhere:
    python3 tools/make_icon.py
"""
import math
import pathlib
import struct
import zlib

DESIGN_SIZE = 48
THEME_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
# The shape, in pixels of the 48-pixel design.
MARGIN = 1.5      # between the picture's edge and the coin
RIM = 4           # width of the darker rim
V_INSET = 6       # the "V" is measured from a circle this far inside the coin
RIM_COLOUR = (176, 120, 20)
FACE_COLOUR = (236, 184, 48)
V_SHADE = 0.55    # the stamp's colour is the face's times this
# The "V" in units of the inset circle's radius: its arms run from v = -0.62
# to 0.62, each 0.2 wide, and meet in a solid foot below t = 0.85.
V_TOP = 0.62
V_STROKE = 0.2
V_FOOT = 0.85
DESKTOP_ID = "io.github.vcaredit.Vcaredit"


def coin_pixel(size, x, y):
    # Lengths are given for the 48-pixel design and scaled to the size drawn.
    scale = size / DESIGN_SIZE
    cx = cy = (size - 1) / 2
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    outer = size / 2 - MARGIN * scale
    if r > outer + 0.5:
        return (0, 0, 0, 0)
    alpha = int(255 * max(0.0, min(1.0, outer + 0.5 - r)))
    # Rim darker than the face, the face lit from the top left.
    light = 0.75 + 0.25 * (-(dx + dy) / (outer * 1.5))
    if r > outer - RIM * scale:
        base = RIM_COLOUR
    else:
        base = FACE_COLOUR
    colour = [min(255, int(c * light)) for c in base]
    # A "V" stamped into the face.
    u = (x - cx) / (outer - V_INSET * scale)
    v = (y - cy) / (outer - V_INSET * scale)
    if -V_TOP <= v <= V_TOP:
        t = (v + V_TOP) / (2 * V_TOP)  # 0 at the top, 1 at the bottom
        half = V_TOP * (1 - t) + V_STROKE / 2
        if abs(abs(u) - half) < V_STROKE / 2 or (t > V_FOOT and abs(u) < half + V_STROKE / 2):
            colour = [min(255, int(c * V_SHADE)) for c in base]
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


def coin_svg():
    """The same coin as vector shapes on the 48-pixel design's grid."""
    c = DESIGN_SIZE / 2
    outer = c - MARGIN
    face = outer - RIM
    k = outer - V_INSET

    def hex_colour(rgb, factor):
        return "#%02x%02x%02x" % tuple(min(255, int(x * factor)) for x in rgb)

    # The light falls off along the diagonal: 0.75 + 0.25 * (-(dx + dy)) /
    # (1.5 * outer), so from the top-left point of the rim to the bottom-right.
    reach = outer / math.sqrt(2)
    brightest = 0.75 + 0.25 * math.sqrt(2) / 1.5
    darkest = 0.75 - 0.25 * math.sqrt(2) / 1.5

    def gradient(name, rgb):
        return (f'<linearGradient id="{name}" gradientUnits="userSpaceOnUse" '
                f'x1="{c - reach:.3f}" y1="{c - reach:.3f}" '
                f'x2="{c + reach:.3f}" y2="{c + reach:.3f}">'
                f'<stop offset="0" stop-color="{hex_colour(rgb, brightest)}"/>'
                f'<stop offset="1" stop-color="{hex_colour(rgb, darkest)}"/>'
                '</linearGradient>')

    # The stamp's outline: outer edges of both arms, the foot, the inner edges.
    inner_at_foot = V_TOP * (1 - V_FOOT)
    foot_v = -V_TOP + 2 * V_TOP * V_FOOT
    outline = [
        (-(V_TOP + V_STROKE), -V_TOP), (-V_TOP, -V_TOP),
        (-inner_at_foot, foot_v), (inner_at_foot, foot_v),
        (V_TOP, -V_TOP), (V_TOP + V_STROKE, -V_TOP),
        (V_STROKE, V_TOP), (-V_STROKE, V_TOP),
    ]
    points = " ".join(f"{c + u * k:.3f},{c + v * k:.3f}" for u, v in outline)
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{DESIGN_SIZE}" '
        f'height="{DESIGN_SIZE}" viewBox="0 0 {DESIGN_SIZE} {DESIGN_SIZE}">\n'
        f'<defs>{gradient("rim", RIM_COLOUR)}{gradient("face", FACE_COLOUR)}</defs>\n'
        f'<circle cx="{c}" cy="{c}" r="{outer}" fill="url(#rim)"/>\n'
        f'<circle cx="{c}" cy="{c}" r="{face}" fill="url(#face)"/>\n'
        f'<polygon points="{points}" fill="{hex_colour(FACE_COLOUR, V_SHADE)}"/>\n'
        '</svg>\n').encode("ascii")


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
    scalable = resources / "icons" / "hicolor" / "scalable" / "apps" / f"{DESKTOP_ID}.svg"
    scalable.parent.mkdir(parents=True, exist_ok=True)
    scalable.write_bytes(coin_svg())
    print(f"wrote {scalable}")
