#!/usr/bin/env python3
"""Draws the Brimvale icon and writes icons/32x32.png, icons/128x128.png,
icons/128x128@2x.png and icons/icon.ico (16, 24, 32, 48, 64, 256 px, 32 bpp).

Standard library only: the shapes are drawn with 4x4 supersampling and the
PNG and ICO files are encoded here. Run from anywhere:
    python3 tools/make_icons.py
"""
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "icons")


def lerp(a, b, t):
    return a + (b - a) * t


def sample(x, y):
    """Colour (r, g, b, a) in 0..1 at a point of the unit square."""
    # Rounded square with a vertical teal gradient.
    r = 0.2
    dx = max(abs(x - 0.5) - (0.5 - r) + 0.02, 0.0)
    dy = max(abs(y - 0.5) - (0.5 - r) + 0.02, 0.0)
    if dx * dx + dy * dy > r * r:
        return (0.0, 0.0, 0.0, 0.0)
    top, bottom = (0.07, 0.47, 0.52), (0.04, 0.27, 0.36)
    col = tuple(lerp(top[i], bottom[i], y) for i in range(3))
    white = (1.0, 1.0, 1.0)
    amber = (0.98, 0.72, 0.20)
    # Clock face: a white ring with an amber arc for the time that is left.
    cx, cy = 0.5, 0.5
    d = math.hypot(x - cx, y - cy)
    ang = (math.degrees(math.atan2(x - cx, -(y - cy))) + 360.0) % 360.0
    if 0.27 <= d <= 0.35:
        return (*amber, 1.0) if ang > 250.0 else (*white, 1.0)
    # Hands: twelve o'clock and four o'clock.
    def on_segment(ax, ay, bx, by, w):
        vx, vy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
        return math.hypot(x - (ax + t * vx), y - (ay + t * vy)) <= w
    if on_segment(cx, cy, cx, cy - 0.19, 0.035) or on_segment(cx, cy, cx + 0.13, cy + 0.075, 0.035):
        return (*white, 1.0)
    return (*col, 1.0)


def render(size):
    """RGBA rows (list of bytearrays), straight alpha."""
    n = 4
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3] / (n * n)
            if a > 0:
                rgb = [min(255, round(255 * c / acc[3])) for c in acc[:3]]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(255 * a)])
        rows.append(row)
    return rows


def png(rows, size, dpi=None):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    if dpi:
        ppm = round(dpi / 0.0254)
        out += chunk(b"pHYs", struct.pack(">IIB", ppm, ppm, 1))
    return out + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bmp_entry(rows, size):
    """A 32 bpp DIB for an ICO entry: BGRA bottom-up, then the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for r in reversed(rows):
        for i in range(0, len(r), 4):
            pixels += bytes((r[i + 2], r[i + 1], r[i], r[i + 3]))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for r in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            if r[4 * x + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def ico(images):
    """images: list of (size, rows). 256 px is stored as PNG, the rest as DIBs."""
    entries = []
    for size, rows in images:
        data = png(rows, size) if size >= 256 else bmp_entry(rows, size)
        entries.append((size, data))
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    body = b""
    for size, data in entries:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def main():
    os.makedirs(OUT, exist_ok=True)
    cache = {}

    def rows(size):
        if size not in cache:
            cache[size] = render(size)
        return cache[size]

    files = {
        "32x32.png": png(rows(32), 32),
        "128x128.png": png(rows(128), 128),
        "128x128@2x.png": png(rows(256), 256, dpi=144),
        "icon.ico": ico([(s, rows(s)) for s in (16, 24, 32, 48, 64, 256)]),
    }
    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        print(f"icons/{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
