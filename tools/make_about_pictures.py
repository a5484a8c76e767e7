#!/usr/bin/env python3
"""Draws the About box's two pictures as uncompressed Windows bitmaps:

    resources/aboutback.bmp   300 x 200, 256 colours (8 bits per pixel), a
                              pale dawn over the sea, light enough that black
                              credits with a gray shadow read well on it;
    resources/aboutimage.bmp  32 x 32, 16 colours (4 bits per pixel), the
                              program's gold coin on a small blue plaque.

Only the standard library is used and nothing is random, so the same files
come out on every run:
    python3 tools/make_about_pictures.py
"""
import math
import pathlib
import struct

RESOURCES = pathlib.Path(__file__).resolve().parent.parent / "resources"

# The credits are drawn in these two colours; the background never uses them,
# so a frame shows exactly where text and shadow lie.
TEXT_COLOURS = {(0, 0, 0), (128, 128, 128)}


def clamp(value, low=0.0, high=1.0):
    return max(low, min(high, value))


def mix(a, b, t):
    t = clamp(t)
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def smoothstep(edge0, edge1, x):
    t = clamp((x - edge0) / (edge1 - edge0))
    return t * t * (3 - 2 * t)


def hash2(ix, iy, seed):
    """A repeatable pseudo-random value in [0, 1) for a lattice point."""
    n = (ix * 374761393 + iy * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    n = ((n ^ (n >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((n ^ (n >> 16)) & 0xFFFFFF) / float(0x1000000)


def value_noise(x, y, seed):
    ix, iy = math.floor(x), math.floor(y)
    fx, fy = x - ix, y - iy
    sx, sy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    top = hash2(ix, iy, seed) + (hash2(ix + 1, iy, seed) - hash2(ix, iy, seed)) * sx
    bottom = hash2(ix, iy + 1, seed) + (hash2(ix + 1, iy + 1, seed) - hash2(ix, iy + 1, seed)) * sx
    return top + (bottom - top) * sy


def fractal_noise(x, y, seed, octaves=4):
    total, amplitude, norm = 0.0, 1.0, 0.0
    for octave in range(octaves):
        total += amplitude * value_noise(x, y, seed + octave * 31)
        norm += amplitude
        amplitude *= 0.5
        x, y = x * 2.03, y * 2.11
    return total / norm


# --- The background -------------------------------------------------------

BACK_W, BACK_H = 300, 200
HORIZON = 128
SUN_X, SUN_Y, SUN_R = 214.0, 116.0, 13.0


def ridge(x, base, waves):
    return base - sum(a * math.sin(x * f + p) for a, f, p in waves)


def far_hills(x):
    return ridge(x, HORIZON - 10, [(6, 0.021, 0.4), (3, 0.067, 1.9), (1.2, 0.19, 0.3)])


def near_island(x):
    # A low island on the left, sloping into the sea.
    if x > 150:
        return HORIZON + 1
    shape = 1 - (x / 150.0) ** 2
    return HORIZON - shape * (17 + 5 * math.sin(x * 0.09 + 0.7)) - 2 * math.sin(x * 0.31)


def sky(x, y):
    t = y / HORIZON
    colour = mix((150, 188, 232), (206, 218, 240), smoothstep(0.0, 0.55, t))
    colour = mix(colour, (255, 232, 208), smoothstep(0.45, 1.0, t))
    # The glow around the rising sun.
    d = math.hypot((x - SUN_X) / 1.6, y - SUN_Y)
    colour = mix(colour, (255, 244, 222), math.exp(-d / 38.0) * 0.9)
    # Soft bands of cloud, pink underneath.
    n = fractal_noise(x / 46.0, y / 11.0, 7)
    band = smoothstep(0.52, 0.75, n) * (1 - smoothstep(HORIZON - 40, HORIZON - 8, y))
    cloud = mix((255, 252, 248), (250, 220, 214), smoothstep(0.6, 0.9, n))
    colour = mix(colour, cloud, band * 0.8)
    if math.hypot(x - SUN_X, y - SUN_Y) < SUN_R:
        colour = mix(colour, (255, 252, 236), 0.92)
    return colour


def sea(x, y):
    depth = (y - HORIZON) / (BACK_H - HORIZON)
    colour = mix((204, 222, 236), (158, 196, 226), smoothstep(0.0, 1.0, depth))
    # Ripples grow and spread towards the viewer.
    ripple = fractal_noise(x / (9.0 + 30 * depth), (y - HORIZON) / (1.2 + 3 * depth), 19, 3)
    colour = mix(colour, (226, 238, 246), smoothstep(0.58, 0.8, ripple) * 0.7)
    # The sun's glitter on the water, under the sun.
    spread = 7 + 30 * depth
    glitter = math.exp(-((x - SUN_X) / spread) ** 2) * smoothstep(0.5, 0.72, ripple)
    colour = mix(colour, (255, 246, 220), glitter)
    return colour


def sailboat(x, y):
    """The boat's colour at a point, or None off the boat."""
    bx, by = 248.0, 162.0  # the foot of the mast
    if bx - 13 <= x <= bx + 13 and by <= y <= by + 5:
        hull_half = 13 - (y - by) * 1.4
        if abs(x - bx) <= hull_half:
            return (132, 112, 116)
    if by - 30 <= y < by:
        up = (by - y) / 30.0
        if bx + 1 <= x <= bx + 1 + 15 * (1 - up):  # mainsail
            return mix((255, 254, 246), (226, 226, 230), (x - bx) / 15.0)
        if up < 0.8 and bx - 1 - 9 * (1 - up) <= x <= bx - 1:  # jib
            return (238, 236, 240)
        if abs(x - bx) < 0.6:
            return (150, 130, 126)
    return None


def gull(x, y, gx, gy, size):
    """True on the thin wings of a distant gull."""
    dx = x - gx
    if abs(dx) > size:
        return False
    wing = gy - size * 0.45 * math.sin(abs(dx) / size * math.pi)
    return abs(y - wing) < 0.55


GULLS = [(70, 42, 5.0), (88, 52, 3.5), (160, 30, 4.0)]


def background_pixel(x, y):
    if y < HORIZON:
        colour = sky(x, y)
        hill_top = far_hills(x)
        if y >= hill_top:
            haze = smoothstep(hill_top, HORIZON, y)
            colour = mix((196, 192, 224), (226, 220, 234), haze * 0.7)
    else:
        colour = sea(x, y)
    island_top = near_island(x)
    if island_top <= y <= HORIZON + 1:
        lit = smoothstep(island_top, island_top + 6, y)
        colour = mix((170, 186, 196), (188, 200, 210), lit)
        shade = fractal_noise(x / 6.0, y / 3.0, 41, 2)
        colour = mix(colour, (156, 176, 186), smoothstep(0.55, 0.8, shade) * 0.6)
    if HORIZON + 1 < y < HORIZON + 1 + (HORIZON + 1 - island_top) * 0.35:
        # The island's faint reflection.
        colour = mix(colour, (176, 196, 214), 0.35)
    for gx, gy, size in GULLS:
        if gull(x, y, gx, gy, size):
            colour = mix(colour, (110, 120, 150), 0.7)
    boat = sailboat(x, y)
    if boat is not None:
        colour = boat
    return colour


def render(width, height, pixel, samples):
    """Averages samples x samples points per pixel."""
    image = []
    step = 1.0 / samples
    for y in range(height):
        row = []
        for x in range(width):
            acc = [0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    c = pixel(x + (sx + 0.5) * step - 0.5, y + (sy + 0.5) * step - 0.5)
                    for i in range(3):
                        acc[i] += c[i]
            row.append(tuple(v / (samples * samples) for v in acc))
        image.append(row)
    return image


# --- Colour reduction -----------------------------------------------------

def median_cut(colours, count):
    """count representative colours for a list of (r, g, b) tuples."""

    def measured(box):
        # The widest channel, weighted by the box's size, decides the split.
        best = (-1.0, 0)
        for channel in range(3):
            values = [c[channel] for c in box]
            best = max(best, ((max(values) - min(values)) * math.sqrt(len(box)), channel))
        return best + (box,)

    boxes = [measured(colours)]
    while len(boxes) < count:
        index = max(range(len(boxes)), key=lambda i: boxes[i][0])
        score, channel, box = boxes[index]
        if score <= 0:
            break
        box = sorted(box, key=lambda c: c[channel])
        half = len(box) // 2
        boxes[index:index + 1] = [measured(box[:half]), measured(box[half:])]
    return [tuple(int(round(sum(c[i] for c in box) / len(box))) for i in range(3))
            for _, _, box in boxes]


def keep_clear_of_text(palette):
    """Moves any entry that equals a text colour one step redder."""
    return [(c[0] + 1, c[1], c[2]) if c in TEXT_COLOURS else c for c in palette]


def nearest(palette, colour, cache):
    key = tuple(int(round(c)) for c in colour)
    found = cache.get(key)
    if found is None:
        found = min(range(len(palette)),
                    key=lambda i: sum((palette[i][j] - key[j]) ** 2 for j in range(3)))
        cache[key] = found
    return found


def dither(image, palette, strength):
    """Floyd-Steinberg error diffusion onto the palette; strength 0 maps to
    the nearest colour only."""
    height, width = len(image), len(image[0])
    work = [[list(c) for c in row] for row in image]
    indices = [[0] * width for _ in range(height)]
    cache = {}
    for y in range(height):
        for x in range(width):
            old = [clamp(v, 0, 255) for v in work[y][x]]
            index = nearest(palette, old, cache)
            indices[y][x] = index
            error = [(old[i] - palette[index][i]) * strength for i in range(3)]
            for dx, dy, weight in ((1, 0, 7), (-1, 1, 3), (0, 1, 5), (1, 1, 1)):
                nx, ny = x + dx, y + dy
                if 0 <= nx < width and ny < height:
                    for i in range(3):
                        work[ny][nx][i] += error[i] * weight / 16.0
    return indices


# --- The small picture ----------------------------------------------------

ICON = 32


def icon_pixel(x, y):
    # A plaque of deep blue, lighter at the top, with a dark edge.
    if x < 0.5 or y < 0.5 or x > ICON - 1.5 or y > ICON - 1.5:
        return (24, 40, 88)
    colour = mix((64, 112, 190), (28, 56, 128), y / ICON)
    cx, cy = 15.5, 15.0
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    if r <= 12.5:
        light = clamp(0.72 - (dx + dy) / 40.0, 0.35, 1.0)
        if r > 10.2:  # the rim
            colour = mix((150, 96, 16), (255, 214, 96), light)
        else:
            colour = mix((196, 138, 28), (255, 228, 120), light)
            # A "V" struck into the face, its strokes in shadow.
            for sx in (-1, 1):
                ax, ay, bx, by = cx + sx * 5.5, cy - 5.5, cx, cy + 6.0
                t = clamp(((x - ax) * (bx - ax) + (y - ay) * (by - ay))
                          / ((bx - ax) ** 2 + (by - ay) ** 2))
                px, py = ax + (bx - ax) * t, ay + (by - ay) * t
                if math.hypot(x - px, y - py) < 1.6:
                    colour = mix((138, 84, 10), (176, 118, 22), 0.5 + sx * 0.5)
    elif r <= 13.6 and dx + dy > 0:
        colour = mix(colour, (10, 20, 50), 0.6)  # the coin's shadow
    # A glint at the top left of the rim.
    if math.hypot(x - 8.5, y - 7.5) < 1.3:
        colour = (255, 250, 230)
    return colour


# --- Windows bitmaps ------------------------------------------------------

def write_bmp(path, width, height, palette, indices, bits):
    """An uncompressed (BI_RGB) bitmap with a colour table, rows bottom-up."""
    colours = 1 << bits
    palette = list(palette) + [(0, 0, 0)] * (colours - len(palette))
    row_bytes = ((width * bits + 31) // 32) * 4
    rows = []
    for y in reversed(range(height)):
        row = bytearray()
        if bits == 8:
            row += bytes(indices[y])
        else:
            for x in range(0, width, 2):
                row.append((indices[y][x] << 4) | indices[y][x + 1])
        row += bytes(row_bytes - len(row))
        rows.append(bytes(row))
    pixels = b"".join(rows)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels),
                       3780, 3780, colours, 0)
    path.write_bytes(header + info + table + pixels)


def main():
    back = render(BACK_W, BACK_H, background_pixel, 2)
    colours = [tuple(int(round(v)) for v in c) for row in back for c in row]
    palette = keep_clear_of_text(median_cut(colours, 256))
    write_bmp(RESOURCES / "aboutback.bmp", BACK_W, BACK_H, palette,
              dither(back, palette, 0.75), 8)

    icon = render(ICON, ICON, icon_pixel, 4)
    colours = [tuple(int(round(v)) for v in c) for row in icon for c in row]
    palette = keep_clear_of_text(median_cut(colours, 16))
    write_bmp(RESOURCES / "aboutimage.bmp", ICON, ICON, palette, dither(icon, palette, 0.0), 4)


if __name__ == "__main__":
    main()
