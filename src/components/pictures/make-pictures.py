#!/usr/bin/python3
"""Draws the window pictures of this project as PNG files (run once; the PNGs are kept in
the tree and built into the program as Qt resources):
  banner_left.png / banner_mid.png / banner_right.png  the report's attention banner (11, 423, 11 x 57)
  attention.png      38 x 38 warning sign on the banner
  suggestion.png     16 x 16 hint sign beside the report's suggestion
  shutdown_panel.png 314 x 200 background of the shutdown countdown box
Only the standard library: every pixel is computed here, with 4 x 4 supersampling."""
import math, struct, sys, zlib, os

def png(path, w, h, pixel):
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(4):
                for sx in range(4):
                    r, g, b, a = pixel(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)
                    acc[0] += r * a; acc[1] += g * a; acc[2] += b * a; acc[3] += a
            a = acc[3] / 16
            if a > 0:
                rows += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(a * 255)])
            else:
                rows += b"\0\0\0\0"
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))

def mix(c1, c2, t):
    return tuple(c1[i] + (c2[i] - c1[i]) * t for i in range(3))

CLEAR = (0, 0, 0, 0)
TOP, BOTTOM, EDGE = (255, 248, 216), (246, 223, 138), (217, 165, 32)

def rounded(x, y, w, h, r):
    """Signed distance to a rounded rectangle (negative inside)."""
    qx = abs(x - w / 2) - (w / 2 - r)
    qy = abs(y - h / 2) - (h / 2 - r)
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r

def banner(x, y, w, h, xshift):
    d = rounded(x + xshift, y, 2 * 11 + 423, h, 8)
    if d > 0: return CLEAR
    if d > -1.2: return EDGE + (1,)
    return mix(TOP, BOTTOM, y / h) + (1,)

def triangle(x, y):
    # A warning sign: orange triangle, dark rim, white bar and dot.
    ax, ay, bx, by, cx, cy = 19, 3, 36, 34, 2, 34
    def side(px, py, qx, qy):
        return ((qx - px) * (y - py) - (qy - py) * (x - px)) / math.hypot(qx - px, qy - py)
    d = max(-side(ax, ay, bx, by), -side(bx, by, cx, cy), -side(cx, cy, ax, ay))
    if d > 0: return CLEAR
    if abs(x - 19) < 2 and 13 <= y <= 25: return (255, 255, 255, 1)
    if math.hypot(x - 19, y - 29.5) < 2.2: return (255, 255, 255, 1)
    if d > -2: return (179, 92, 0, 1)
    return (242, 155, 29, 1)

def hint(x, y):
    d = math.hypot(x - 8, y - 8)
    if d > 7.5: return CLEAR
    if abs(x - 8) < 1 and 6.5 <= y <= 12.5: return (255, 255, 255, 1)
    if math.hypot(x - 8, y - 4.3) < 1.2: return (255, 255, 255, 1)
    if d > 6.6: return (26, 74, 150, 1)
    return (45, 111, 210, 1)

def panel(x, y):
    d = rounded(x, y, 314, 200, 10)
    if d > 0: return CLEAR
    if d > -1.2: return (143, 179, 232, 1)
    if y < 31: return (61, 104, 168, 1)
    if y < 32: return (143, 179, 232, 1)
    return mix((43, 79, 134), (15, 35, 68), (y - 32) / 168) + (1,)

out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
png(os.path.join(out, "banner_left.png"), 11, 57, lambda x, y: banner(x, y, 11, 57, 0))
png(os.path.join(out, "banner_mid.png"), 423, 57, lambda x, y: banner(x, y, 423, 57, 11))
png(os.path.join(out, "banner_right.png"), 11, 57, lambda x, y: banner(x, y, 11, 57, 11 + 423))
png(os.path.join(out, "attention.png"), 38, 38, triangle)
png(os.path.join(out, "suggestion.png"), 16, 16, hint)
png(os.path.join(out, "shutdown_panel.png"), 314, 200, panel)
