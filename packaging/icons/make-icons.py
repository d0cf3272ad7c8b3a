#!/usr/bin/env python3
"""Draws tarnik's icon (a tunnel arch on a rounded square) into PNG files and a
Windows .ico, with nothing but the standard library. The outputs are kept in
the repository; run this again only to change the icon:

    python3 packaging/icons/make-icons.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (16, 24, 32, 48, 64, 128, 256)


def coverage(inside, x, y, samples=4):
    """Share of the pixel (x, y) that `inside` covers, for smooth edges."""
    hit = 0
    for i in range(samples):
        for j in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hit += 1
    return hit / (samples * samples)


def draw(size):
    s = float(size)
    radius = s * 0.22

    def square(px, py):
        # A rounded square filling the image.
        dx = max(radius - px, 0, px - (s - radius))
        dy = max(radius - py, 0, py - (s - radius))
        return dx * dx + dy * dy <= radius * radius

    cx, base, outer, inner = s / 2, s * 0.80, s * 0.33, s * 0.19

    def arch(px, py):
        # A tunnel mouth: a half ring standing on its two legs.
        if py > base:
            return False
        cy = s * 0.50
        r = math.hypot(px - cx, py - cy) if py < cy else abs(px - cx)
        return inner <= r <= outer

    def road(px, py):
        return abs(px - cx) <= s * 0.035 and s * 0.58 <= py <= base and int(py / (s * 0.08)) % 2 == 0

    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            a = coverage(square, x, y)
            # Deep teal at the top to blue at the bottom.
            t = y / max(size - 1, 1)
            bg = (int(18 + 20 * t), int(150 - 60 * t), int(160 + 60 * t))
            fg = coverage(arch, x, y) or coverage(road, x, y) * 0.9
            r, g, b = (int(bg[k] * (1 - fg) + 255 * fg) for k in range(3))
            row += bytes((r, g, b, int(255 * a)))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    # Every image stored as PNG, which Windows reads inside .ico files.
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return head + entries + blobs


def main():
    images = []
    for size in SIZES:
        data = png(size, draw(size))
        images.append((size, data))
        if size in (48, 128, 256):
            with open(os.path.join(HERE, f"tarnik-{size}.png"), "wb") as f:
                f.write(data)
    with open(os.path.join(HERE, "tarnik.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
