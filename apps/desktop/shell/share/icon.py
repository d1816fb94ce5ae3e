#!/usr/bin/env python3
# Draws the application's icon (halvane.svg beside this file: the cassette mark on a dark tile) as
# a square PNG of any size, with the standard library only. scripts/install runs it for the
# hicolor sizes: icon.py SIZE OUT.png
import math
import struct
import sys
import zlib

TILE = (0x08, 0x09, 0x0A)
INK = (0x22, 0xD3, 0xEE)
# The mark, in its own 48-unit grid: straight pieces, quarter corners (centre, radius, the
# quadrant's signs) and the two reels. It sits at 6,6 scaled by 0.75 in the tile.
SEGMENTS = [((8, 8), (40, 8)), ((44, 12), (44, 36)), ((40, 40), (34, 40)), ((34, 40), (31, 34)), ((31, 34), (17, 34)),
            ((17, 34), (14, 40)), ((14, 40), (8, 40)), ((4, 36), (4, 12))]
CORNERS = [((40, 12), 4, (1, -1)), ((40, 36), 4, (1, 1)), ((8, 36), 4, (-1, 1)), ((8, 12), 4, (-1, -1))]
REELS = [((16, 21), 4), ((32, 21), 4)]


def segment_distance(px, py, a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    t = max(0.0, min(1.0, ((px - a[0]) * dx + (py - a[1]) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (a[0] + t * dx), py - (a[1] + t * dy))


def mark_distance(x, y):
    d = min(segment_distance(x, y, a, b) for a, b in SEGMENTS)
    for (cx, cy), r, (sx, sy) in CORNERS:
        if (x - cx) * sx >= 0 and (y - cy) * sy >= 0:
            d = min(d, abs(math.hypot(x - cx, y - cy) - r))
    for (cx, cy), r in REELS:
        d = min(d, abs(math.hypot(x - cx, y - cy) - r))
    return d


def tile_distance(x, y):
    # Signed distance from the rounded tile (0, 0, 48, 48, radius 11): negative inside.
    qx, qy = abs(x - 24) - 13, abs(y - 24) - 13
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - 11


def draw(n):
    unit = 48.0 / n  # tile units a pixel
    rows = []
    for py in range(n):
        row = bytearray([0])
        for px in range(n):
            x, y = (px + 0.5) * unit, (py + 0.5) * unit
            tile = max(0.0, min(1.0, 0.5 - tile_distance(x, y) / unit))
            ink = max(0.0, min(1.0, 0.5 + (1.5 - 0.75 * mark_distance((x - 6) / 0.75, (y - 6) / 0.75)) / unit)) * tile
            rgb = [round(t * (1 - ink) + i * ink) for t, i in zip(TILE, INK)]
            row += bytes(rgb + [round(255 * tile)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(n, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3 or not sys.argv[1].isdigit() or not 8 <= int(sys.argv[1]) <= 1024:
        sys.exit("usage: icon.py SIZE OUT.png (SIZE 8 to 1024)")
    n = int(sys.argv[1])
    with open(sys.argv[2], "wb") as out:
        out.write(png(n, draw(n)))


if __name__ == "__main__":
    main()
