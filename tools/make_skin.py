#!/usr/bin/env python3
"""Draws KivPlayer's built-in skin: the dialog background, the button strips (four frames side
by side: normal, hover, pressed, disabled), the GPS, compass and G-sensor pictures, the list
icons, the slider parts, the logo and the two icons, as 24-bit BMP files in resources/skin/,
and writes resources/ui.qrc, which compiles them (and the dialog layouts) into the program.
The program icon is also drawn at the desktop's sizes into resources/icons/hicolor/, which the
install puts in the desktop's icon theme.

Python 3 standard library only. Run from anywhere: tools/make_skin.py [output-folder]

Pictures that sit on the window body (GPS and compass icons, logo, slider parts) are drawn on
the body colour of the place where they sit, so they need no transparent colour; the two icons
are PNG files with an alpha channel, and the list icons use black, as the list's image list
expects.
"""

import argparse
import math
import os
import struct
import zlib

# ---------------------------------------------------------------- palette (R, G, B)
BASE = (22, 24, 29)          # window body
PANEL = (28, 31, 37)         # bottom control band
SEP = (40, 44, 52)           # band separator
BORDER = (56, 61, 71)        # outer edge
ACCENT = (58, 123, 213)
ACCENT_LIGHT = (120, 172, 245)
TEXT = (232, 235, 240)
WHITE = (255, 255, 255)
MASK_BLACK = (0, 0, 0)
ORANGE = (255, 128, 0)       # GPS fix, as the GPS texts (COLORREF 0x0080FF)
GREY = (128, 128, 128)
GSENSOR_BG = (20, 20, 40)    # COLORREF 0x281414

# Button looks per state: body top, body bottom, edge, symbol colour, symbol offset.
STATES = [
    ((60, 66, 78), (40, 44, 52), (74, 80, 93), TEXT, (0, 0)),                  # normal
    ((76, 86, 104), (52, 59, 72), ACCENT_LIGHT, WHITE, (0, 0)),                 # hover
    ((24, 27, 33), (36, 40, 48), ACCENT, ACCENT_LIGHT, (1, 1)),                 # pressed
    ((33, 36, 42), (29, 32, 37), (44, 48, 55), (82, 87, 96), (0, 0)),           # disabled
]
EXIT_STATES = [
    STATES[0],
    ((206, 62, 58), (160, 38, 36), (236, 110, 104), WHITE, (0, 0)),
    ((120, 28, 26), (150, 36, 34), (236, 110, 104), (255, 210, 205), (1, 1)),
    STATES[3],
]


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


class Canvas:
    def __init__(self, w, h, colour=BASE):
        self.w, self.h = w, h
        self.px = [[tuple(map(float, colour)) for _ in range(w)] for _ in range(h)]

    def blend(self, x, y, colour, alpha):
        if 0 <= x < self.w and 0 <= y < self.h and alpha > 0.0:
            self.px[y][x] = mix(self.px[y][x], colour, min(alpha, 1.0))

    def rect(self, x0, y0, x1, y1, colour):
        """Fills [x0, x1) x [y0, y1)."""
        for y in range(max(0, y0), min(self.h, y1)):
            row = self.px[y]
            for x in range(max(0, x0), min(self.w, x1)):
                row[x] = tuple(map(float, colour))

    def vgradient(self, x0, y0, x1, y1, top, bottom):
        n = max(1, y1 - y0 - 1)
        for y in range(max(0, y0), min(self.h, y1)):
            c = mix(top, bottom, (y - y0) / n)
            for x in range(max(0, x0), min(self.w, x1)):
                self.px[y][x] = c

    def sdf(self, bbox, dist, colour):
        """Paints where the signed distance (negative inside) is below zero, smoothed over one
        pixel. `colour` may be a function of (x, y)."""
        x0, y0, x1, y1 = bbox
        for y in range(max(0, int(math.floor(y0))), min(self.h, int(math.ceil(y1)) + 1)):
            for x in range(max(0, int(math.floor(x0))), min(self.w, int(math.ceil(x1)) + 1)):
                a = clamp01(0.5 - dist(x + 0.5, y + 0.5))
                if a > 0.0:
                    c = colour(x, y) if callable(colour) else colour
                    self.blend(x, y, c, a)

    def poly(self, pts, colour, ss=4):
        """Fills a polygon (even-odd) with ss x ss samples per pixel."""
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        for y in range(max(0, int(min(ys))), min(self.h, int(math.ceil(max(ys))) + 1)):
            for x in range(max(0, int(min(xs))), min(self.w, int(math.ceil(max(xs))) + 1)):
                hits = 0
                for sy in range(ss):
                    for sx in range(ss):
                        if inside(pts, x + (sx + 0.5) / ss, y + (sy + 0.5) / ss):
                            hits += 1
                if hits:
                    self.blend(x, y, colour, hits / (ss * ss))

    def stroke(self, pts, width, colour):
        half = width / 2.0
        for a, b in zip(pts, pts[1:]):
            bbox = (min(a[0], b[0]) - half - 1, min(a[1], b[1]) - half - 1,
                    max(a[0], b[0]) + half + 1, max(a[1], b[1]) + half + 1)
            self.sdf(bbox, lambda x, y, a=a, b=b: seg_dist(x, y, a, b) - half, colour)

    def circle(self, cx, cy, r, colour):
        self.sdf((cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1),
                 lambda x, y: math.hypot(x - cx, y - cy) - r, colour)

    def ring(self, cx, cy, r, width, colour):
        self.sdf((cx - r - width, cy - r - width, cx + r + width, cy + r + width),
                 lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2.0, colour)

    def round_rect(self, x0, y0, x1, y1, radius, colour):
        self.sdf((x0 - 1, y0 - 1, x1 + 1, y1 + 1),
                 lambda x, y: rr_dist(x, y, x0, y0, x1, y1, radius), colour)

    def blit(self, other, ox, oy):
        for y in range(other.h):
            for x in range(other.w):
                if 0 <= ox + x < self.w and 0 <= oy + y < self.h:
                    self.px[oy + y][ox + x] = other.px[y][x]

    def save(self, path):
        row_bytes = self.w * 3
        pad = (4 - row_bytes % 4) % 4
        data = bytearray()
        for y in range(self.h - 1, -1, -1):  # bottom-up rows
            for x in range(self.w):
                r, g, b = (int(round(max(0.0, min(255.0, c)))) for c in self.px[y][x])
                data += bytes((b, g, r))
            data += b"\0" * pad
        header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, self.w, self.h, 1, 24, 0, len(data),
                           3780, 3780, 0, 0)
        with open(path, "wb") as f:
            f.write(header + info + data)


def inside(pts, x, y):
    c = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            c = not c
        j = i
    return c


def seg_dist(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    l2 = dx * dx + dy * dy
    t = 0.0 if l2 == 0 else clamp01(((x - ax) * dx + (y - ay) * dy) / l2)
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def rr_dist(x, y, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def arc_points(cx, cy, r, a0, a1, steps=24):
    """Angles in degrees, 0 = east, counted clockwise (y grows downward)."""
    return [(cx + r * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
             cy + r * math.sin(math.radians(a0 + (a1 - a0) * i / steps))) for i in range(steps + 1)]


# ---------------------------------------------------------------- pixel fonts
FONT5 = {
    "0": [".XXX.", "X...X", "X..XX", "X.X.X", "XX..X", "X...X", ".XXX."],
    "2": [".XXX.", "X...X", "....X", "...X.", "..X..", ".X...", "XXXXX"],
    "K": ["X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"],
    "M": ["X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"],
    "L": ["X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"],
    "G": [".XXX.", "X...X", "X....", "X.XXX", "X...X", "X...X", ".XXX."],
    "k": ["X....", "X....", "X..X.", "X.X..", "XX...", "X.X..", "X..X."],
    "m": [".....", ".....", "XX.X.", "X.X.X", "X.X.X", "X.X.X", "X.X.X"],
    "p": [".....", ".....", "XXXX.", "X...X", "XXXX.", "X....", "X...."],
    "h": ["X....", "X....", "X.XX.", "XX..X", "X...X", "X...X", "X...X"],
    "/": ["....X", "...X.", "...X.", "..X..", ".X...", ".X...", "X...."],
}
FONT3 = {
    "0": ["XXX", "X.X", "X.X", "X.X", "XXX"],
    "2": ["XX.", "..X", ".X.", "X..", "XXX"],
    "G": [".XX", "X..", "X.X", "X.X", ".XX"],
    "M": ["X.X", "XXX", "XXX", "X.X", "X.X"],
    "+": ["...", ".X.", "XXX", ".X.", "..."],
    "-": ["...", "...", "XXX", "...", "..."],
}


def text_width(font, text, gap=1):
    return sum(len(font[ch][0]) + gap for ch in text) - gap


def draw_text(cv, font, text, x, y, colour, gap=1):
    for ch in text:
        glyph = font[ch]
        for gy, row in enumerate(glyph):
            for gx, bit in enumerate(row):
                if bit == "X":
                    cv.blend(x + gx, y + gy, colour, 1.0)
        x += len(glyph[0]) + gap


def draw_text_centred(cv, font, text, cx, cy, colour):
    w = text_width(font, text)
    h = len(next(iter(font.values())))
    draw_text(cv, font, text, int(round(cx - w / 2.0)), int(round(cy - h / 2.0)), colour)


# Stroke font for the logo: polylines on a grid, cap height 10, baseline y = 10.
LOGO_GLYPHS = {
    "K": (6, [[(0, 0), (0, 10)], [(6, 0), (0.6, 6)], [(2.2, 4.2), (6, 10)]]),
    "i": (0, [[(0, 4), (0, 10)], [(0, 1.0), (0, 1.1)]]),
    "v": (6, [[(0, 4), (3, 10), (6, 4)]]),
    "P": (6, [[(0, 10), (0, 0), (3.6, 0)] + arc_points(3.6, 2.6, 2.6, -90, 90, 12)
              + [(3.6, 5.2), (0, 5.2)]]),
    "l": (0, [[(0, 0), (0, 10)]]),
    "a": (6, [arc_points(3, 7, 3, 0, 360, 28), [(6, 4), (6, 10)]]),
    "y": (6, [[(0, 4), (3.2, 10)], [(6, 4), (3.2, 10.5), (1.6, 13)]]),
    "e": (6, [[(0.2, 7), (6, 7)] + arc_points(3, 7, 3, 0, -300, 30)]),
    "r": (4, [[(0, 4), (0, 10)], [(0, 7)] + arc_points(3.2, 7.2, 3.2, 180, 270, 8) + [(4.6, 4)]]),
}


def draw_logo_text(cv, text, x, baseline, scale, width, colour):
    for ch in text:
        adv, strokes = LOGO_GLYPHS[ch]
        for s in strokes:
            pts = [(x + px * scale, baseline - 10 * scale + py * scale) for px, py in s]
            cv.stroke(pts, width, colour)
        x += (adv + 3.2) * scale


# ---------------------------------------------------------------- button symbols
# Each takes (canvas, centre x, centre y, colour) and draws within about 14 x 14 pixels.

def sym_play(cv, cx, cy, c):
    cv.poly([(cx - 4, cy - 6), (cx + 6, cy), (cx - 4, cy + 6)], c)


def sym_pause(cv, cx, cy, c):
    cv.round_rect(cx - 5, cy - 6, cx - 1.5, cy + 6, 0.8, c)
    cv.round_rect(cx + 1.5, cy - 6, cx + 5, cy + 6, 0.8, c)


def sym_stop(cv, cx, cy, c):
    cv.round_rect(cx - 5.5, cy - 5.5, cx + 5.5, cy + 5.5, 1.2, c)


def sym_fast(cv, cx, cy, c):
    cv.poly([(cx - 8, cy - 5.5), (cx, cy), (cx - 8, cy + 5.5)], c)
    cv.poly([(cx, cy - 5.5), (cx + 8, cy), (cx, cy + 5.5)], c)


def sym_slow(cv, cx, cy, c):
    cv.poly([(cx + 8, cy - 5.5), (cx, cy), (cx + 8, cy + 5.5)], c)
    cv.poly([(cx, cy - 5.5), (cx - 8, cy), (cx, cy + 5.5)], c)


def sym_open(cv, cx, cy, c):  # folder
    cv.poly([(cx - 8, cy - 6), (cx - 3, cy - 6), (cx - 1, cy - 4), (cx + 8, cy - 4),
             (cx + 8, cy + 6), (cx - 8, cy + 6)], c)
    cv.poly([(cx - 8, cy - 1.5), (cx + 8, cy - 1.5), (cx + 8, cy - 0.3), (cx - 8, cy - 0.3)],
            mix(c, (0, 0, 0), 0.55))


def sym_save(cv, cx, cy, c):  # arrow down into a tray
    cv.stroke([(cx, cy - 7), (cx, cy + 1)], 2.2, c)
    cv.poly([(cx - 4.5, cy - 1.5), (cx + 4.5, cy - 1.5), (cx, cy + 3.5)], c)
    cv.stroke([(cx - 7, cy + 1), (cx - 7, cy + 6), (cx + 7, cy + 6), (cx + 7, cy + 1)], 1.8, c)


def sym_snapshot(cv, cx, cy, c, body):  # camera
    cv.round_rect(cx - 8, cy - 4, cx + 8, cy + 7, 2, c)
    cv.poly([(cx - 3.5, cy - 4), (cx - 2, cy - 7), (cx + 2, cy - 7), (cx + 3.5, cy - 4)], c)
    cv.circle(cx, cy + 1.5, 3.6, body)
    cv.circle(cx, cy + 1.5, 2.0, c)


def sym_toolbox(cv, cx, cy, c, body):  # gear
    def gear(x, y):
        dx, dy = x - cx, y - cy
        r = math.hypot(dx, dy)
        a = math.atan2(dy, dx)
        tooth = 0.5 + 0.5 * math.cos(8 * a)
        outer = 5.0 + 2.2 * clamp01((tooth - 0.35) * 3.0)
        return max(r - outer, 2.3 - r)
    cv.sdf((cx - 8, cy - 8, cx + 8, cy + 8), gear, c)


def sym_exit(cv, cx, cy, c):
    cv.stroke([(cx - 4, cy - 4), (cx + 4, cy + 4)], 1.8, c)
    cv.stroke([(cx + 4, cy - 4), (cx - 4, cy + 4)], 1.8, c)


def sym_min(cv, cx, cy, c):
    cv.stroke([(cx - 4.5, cy + 3), (cx + 4.5, cy + 3)], 1.8, c)


def sym_view(size):
    def draw(cv, cx, cy, c):
        w, h = size
        cv.round_rect(cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2, 1.0, c)
    return draw


def sym_delete(cv, cx, cy, c):  # bin
    cv.stroke([(cx - 6, cy - 5), (cx + 6, cy - 5)], 1.8, c)
    cv.stroke([(cx - 2, cy - 7), (cx + 2, cy - 7)], 1.6, c)
    cv.poly([(cx - 5, cy - 3.5), (cx + 5, cy - 3.5), (cx + 4, cy + 7), (cx - 4, cy + 7)], c)
    for dx in (-2, 0, 2):
        cv.stroke([(cx + dx, cy - 1.5), (cx + dx * 0.85, cy + 5)], 0.9, (40, 44, 52))


def sym_unlock(cv, cx, cy, c):  # open padlock
    cv.stroke(arc_points(cx + 3, cy - 2.5, 3.2, 180, 360, 12), 1.8, c)
    cv.stroke([(cx + 6.2, cy - 2.5), (cx + 6.2, cy - 0.5)], 1.8, c)
    cv.round_rect(cx - 7, cy - 1, cx + 3, cy + 7, 1.2, c)


def sym_gsensor(cv, cx, cy, c):  # axis and curve
    cv.stroke([(cx - 8, cy), (cx + 8, cy)], 1.0, mix(c, (0, 0, 0), 0.45))
    pts = [(cx - 8 + i * 0.5, cy - 5 * math.sin(i * 0.5 * math.pi / 4.0)) for i in range(33)]
    cv.stroke(pts, 1.8, c)


def sym_map(cv, cx, cy, c, body):  # location pin
    cv.circle(cx, cy - 2.5, 5, c)
    cv.poly([(cx - 4.4, cy - 0.5), (cx + 4.4, cy - 0.5), (cx, cy + 8)], c)
    cv.circle(cx, cy - 2.5, 2, body)


def sym_repair(cv, cx, cy, c):  # wrench
    cv.stroke([(cx - 5, cy + 5), (cx + 1.5, cy - 1.5)], 2.6, c)
    cv.stroke(arc_points(cx + 3.2, cy - 3.2, 3.4, 60, 300, 16), 2.2, c)


def sym_kml(cv, cx, cy, c):
    draw_text_centred(cv, FONT5, "KML", cx, cy, c)


def sym_rotate(cv, cx, cy, c):  # half-turn arrow
    cv.stroke(arc_points(cx, cy + 1, 5.5, 180, 360, 20), 1.8, c)
    cv.poly([(cx + 2.3, cy + 0.5), (cx + 8.7, cy + 0.5), (cx + 5.5, cy + 5)], c)
    cv.poly([(cx - 8.5, cy + 1), (cx - 2.5, cy + 1), (cx - 5.5, cy - 2.5)], c)


def sym_repeat(lit):
    def draw(cv, cx, cy, c):
        cv.stroke([(cx - 6, cy + 1)] + arc_points(cx - 3, cy - 2, 3, 180, 270, 6)
                  + [(cx + 4, cy - 5)], 1.8, c)
        cv.poly([(cx + 3, cy - 8), (cx + 7.5, cy - 5), (cx + 3, cy - 2)], c)
        cv.stroke([(cx + 6, cy - 1)] + arc_points(cx + 3, cy + 2, 3, 0, 90, 6)
                  + [(cx - 4, cy + 5)], 1.8, c)
        cv.poly([(cx - 3, cy + 2), (cx - 7.5, cy + 5), (cx - 3, cy + 8)], c)
        if lit:
            cv.circle(cx + 7.5, cy + 6.5, 2.2, (90, 210, 120))
    return draw


def sym_text(text):
    def draw(cv, cx, cy, c):
        draw_text_centred(cv, FONT5, text, cx, cy, c)
    return draw


def sym_dock(cv, cx, cy, c):  # arrow out of a corner box
    cv.stroke([(cx - 4, cy - 1), (cx - 4, cy + 5), (cx + 2, cy + 5)], 1.3, c)
    cv.stroke([(cx - 2, cy + 3), (cx + 4, cy - 3)], 1.4, c)
    cv.poly([(cx + 0.5, cy - 4.5), (cx + 5, cy - 4.5), (cx + 5, cy)], c)


def frame_canvas(fw, fh, state, bg, symbol, radius, states):
    top, bottom, edge, sym_colour, (ox, oy) = states[state]
    cv = Canvas(fw, fh, bg)
    body = lambda x, y: mix(top, bottom, y / max(1, fh - 1))
    cv.round_rect(0.5, 0.5, fw - 0.5, fh - 0.5, radius, edge)
    cv.sdf((0, 0, fw, fh), lambda x, y: rr_dist(x, y, 1.5, 1.5, fw - 1.5, fh - 1.5, radius - 1),
           body)
    if state != 2:  # a light top edge on raised states
        cv.stroke([(radius, 1.8), (fw - radius, 1.8)], 0.7, mix(top, WHITE, 0.18))
    cx, cy = fw / 2.0 + ox, fh / 2.0 + oy
    try:
        symbol(cv, cx, cy, sym_colour)
    except TypeError:  # symbols with cut-outs need the body colour
        symbol(cv, cx, cy, sym_colour, mix(top, bottom, 0.5))
    return cv


def strip(path, fw, fh, symbol, bg=PANEL, radius=4.0, states=STATES):
    cv = Canvas(fw * 4, fh, bg)
    for state in range(4):
        cv.blit(frame_canvas(fw, fh, state, bg, symbol, radius, states), state * fw, 0)
    cv.save(path)


# ---------------------------------------------------------------- single pictures

def background(path):
    w, h = 800, 600
    cv = Canvas(w, h, BASE)
    cv.rect(0, 0, w, 2, ACCENT)                          # accent line along the top
    cv.rect(0, h - 47, w, h - 46, SEP)                   # bottom band separator
    cv.rect(0, h - 46, w, h, PANEL)
    cv.rect(0, 0, 1, h, BORDER)
    cv.rect(w - 1, 0, w, h, BORDER)
    cv.rect(0, h - 1, w, h, BORDER)
    cv.save(path)


def logo(path):
    cv = Canvas(150, 30, BASE)
    # a lens: ring and pupil in the accent colour
    cv.circle(14, 15, 11, ACCENT)
    cv.circle(14, 15, 7.5, BASE)
    cv.circle(14, 15, 4.5, ACCENT_LIGHT)
    cv.circle(12.5, 13.5, 1.3, WHITE)
    draw_logo_text(cv, "KivPlayer", 32, 21, 1.35, 2.0, TEXT)
    cv.save(path)


def satellite(path, colour):
    cv = Canvas(24, 24, BASE)
    cv.poly([(12, 6), (18, 12), (12, 18), (6, 12)], colour)          # body
    cv.poly([(3, 3), (8, 3), (11, 6), (6, 6)], colour)               # panels, diagonal
    cv.poly([(3, 3), (6, 6), (6, 11), (3, 8)], colour)
    cv.poly([(21, 21), (16, 21), (13, 18), (18, 18)], colour)
    cv.poly([(21, 21), (18, 18), (18, 13), (21, 16)], colour)
    cv.stroke(arc_points(12, 12, 9.5, -80, -10, 8), 1.3, colour)      # signal
    cv.save(path)


def compass(path, heading):
    cv = Canvas(27, 27, BASE)
    cv.circle(13.5, 13.5, 12.5, (44, 48, 56))
    cv.ring(13.5, 13.5, 11.8, 1.2, (90, 96, 108))
    a = math.radians(heading - 90)
    ux, uy = math.cos(a), math.sin(a)
    px, py = -uy, ux
    tip = (13.5 + ux * 9.5, 13.5 + uy * 9.5)
    tail = (13.5 - ux * 7, 13.5 - uy * 7)
    cv.poly([tip, (13.5 + px * 4, 13.5 + py * 4), (13.5, 13.5), (13.5 - px * 4, 13.5 - py * 4)],
            ORANGE)
    cv.poly([tail, (13.5 + px * 3, 13.5 + py * 3), (13.5, 13.5), (13.5 - px * 3, 13.5 - py * 3)],
            (150, 156, 166))
    cv.circle(13.5, 13.5, 1.5, WHITE)
    cv.save(path)


def gsensor_scale(path):
    w, h = 160, 35
    cv = Canvas(w, h, GSENSOR_BG)
    axis = (150, 150, 160)
    for y, label in ((4, "2G"), (18, "0G"), (32, "-2G")):
        for x in range(20, w, 2):                         # dotted line, period 2
            cv.rect(x, y, x + 1, y + 1, axis)
        for x in range(20, w, 10):                        # ticks, taller every 20
            reach = 2 if (x - 20) % 20 == 0 else 1
            cv.rect(x, y - reach, x + 1, y + reach + 1, axis)
        tw = text_width(FONT3, label)
        draw_text(cv, FONT3, label, 17 - tw, y - 2, WHITE)
    cv.rect(19, 0, 20, h, axis)
    cv.save(path)


def padlock(cv, ox, body, letters=None):
    cv.stroke(arc_points(ox + 8, 6.5, 3.2, 180, 360, 10), 1.6, (200, 200, 200))
    cv.stroke([(ox + 4.8, 6.5), (ox + 4.8, 8)], 1.6, (200, 200, 200))
    cv.stroke([(ox + 11.2, 6.5), (ox + 11.2, 8)], 1.6, (200, 200, 200))
    cv.round_rect(ox + 2.5, 7.5, ox + 13.5, 15, 1.2, body)
    if letters:
        tw = text_width(FONT3, letters)
        draw_text(cv, FONT3, letters, ox + 8 - tw // 2 - (tw % 2 == 0), 9, (255, 255, 255)
                  if body != (240, 200, 40) else (60, 40, 0))


def list_icons(path):
    cv = Canvas(128, 16, MASK_BLACK)
    padlock(cv, 16, (150, 150, 158))                               # 1 locked
    ox = 32                                                        # 2 damaged: torn page
    cv.poly([(ox + 3, 1), (ox + 10, 1), (ox + 13, 4), (ox + 13, 8), (ox + 10, 9.5), (ox + 7, 8),
             (ox + 5, 10), (ox + 3, 9)], (235, 235, 235))
    cv.poly([(ox + 3, 11), (ox + 5, 12), (ox + 7, 10.5), (ox + 10, 12), (ox + 13, 10.5),
             (ox + 13, 15), (ox + 3, 15)], (235, 235, 235))
    cv.stroke([(ox + 10, 1), (ox + 10, 4), (ox + 13, 4)], 0.8, (150, 150, 150))
    padlock(cv, 48, (240, 200, 40), "M")                           # 3 yellow, M
    padlock(cv, 64, (50, 110, 230), "G")                           # 4 blue, G
    padlock(cv, 80, (220, 50, 50), "G+M")                          # 5 red, G+M
    cv.save(path)


def slider_channel(path, w, h, active, bg=BASE):
    cv = Canvas(w, h, bg)
    mid = h / 2.0
    fill = ACCENT if active else (58, 63, 74)
    cv.round_rect(0.5, mid - 2, w - 0.5, mid + 2, 2, (14, 15, 18))
    cv.round_rect(1.2, mid - 1.3, w - 1.2, mid + 1.3, 1.3, fill)
    cv.save(path)


def slider_thumb(path, w, h, active, bg=BASE):
    cv = Canvas(w, h, bg)
    r = min(w, h) / 2.0 - 0.5
    cv.circle(w / 2.0, h / 2.0, r, (14, 15, 18))
    cv.circle(w / 2.0, h / 2.0, r - 1, ACCENT_LIGHT if active else (215, 220, 228))
    cv.save(path)


def save_png_with_alpha(path, draw, w, h):
    """Draws twice, over black and over white; the difference gives each pixel's coverage."""
    on_black, on_white = Canvas(w, h, (0, 0, 0)), Canvas(w, h, (255, 255, 255))
    draw(on_black)
    draw(on_white)
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            b, wt = on_black.px[y][x], on_white.px[y][x]
            alpha = max(0.0, min(1.0, 1.0 - (wt[0] - b[0]) / 255.0))
            colour = [0, 0, 0] if alpha == 0 else [int(round(min(255.0, c / alpha))) for c in b]
            raw += bytes(colour + [int(round(alpha * 255))])
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def program_icon(path):
    save_png_with_alpha(path, draw_program_icon, 32, 32)


def speaker_icon(path):
    save_png_with_alpha(path, draw_speaker_icon, 16, 16)


def draw_program_icon(cv, scale=1.0):
    """The program icon on a 32-pixel grid, drawn `scale` times as large."""
    s = scale
    cv.round_rect(1 * s, 1 * s, 31 * s, 31 * s, 6 * s, (30, 34, 42))
    cv.circle(16 * s, 16 * s, 11 * s, ACCENT)
    cv.circle(16 * s, 16 * s, 7.5 * s, BASE)
    cv.circle(16 * s, 16 * s, 4.5 * s, ACCENT_LIGHT)
    cv.circle(14.5 * s, 14.5 * s, 1.4 * s, WHITE)


# The sizes at which desktops look for an application icon in the hicolor theme.
DESKTOP_ICON_SIZES = (16, 32, 48, 64, 128, 256)


def desktop_icons(out):
    """The program icon for the desktop's menu, one PNG per size in the hicolor theme's layout,
    drawn at each size rather than scaled, so small sizes stay sharp."""
    for n in DESKTOP_ICON_SIZES:
        folder = os.path.join(out, "icons", "hicolor", "%dx%d" % (n, n), "apps")
        os.makedirs(folder, exist_ok=True)
        save_png_with_alpha(os.path.join(folder, "kivplayer.png"),
                            lambda cv, n=n: draw_program_icon(cv, n / 32.0), n, n)


def draw_speaker_icon(cv):
    cv.poly([(2, 6), (5, 6), (9, 2.5), (9, 13.5), (5, 10), (2, 10)], TEXT)
    cv.stroke(arc_points(9, 8, 3.2, -50, 50, 8), 1.2, TEXT)
    cv.stroke(arc_points(9, 8, 5.8, -50, 50, 10), 1.2, TEXT)


# ---------------------------------------------------------------- the whole set

MAIN_STRIPS = {  # 180 x 24, frames 45 x 24
    149: sym_stop, 152: sym_pause, 153: sym_play, 154: sym_save, 159: sym_fast, 160: sym_slow,
    161: sym_toolbox, 162: sym_open, 1005: sym_snapshot,
}
ICON_STRIPS = {  # 96 x 24, frames 24 x 24
    189: sym_delete, 195: sym_map, 196: sym_gsensor, 198: sym_unlock, 204: sym_repair,
    246: sym_kml, 256: sym_rotate, 257: sym_repeat(False), 258: sym_repeat(True),
}
VIEW_STRIPS = {177: sym_view((15, 9)), 178: sym_view((11, 7)), 179: sym_view((7, 5))}


def build(out):
    skin = os.path.join(out, "skin")
    os.makedirs(skin, exist_ok=True)
    files = []

    def path(name):
        files.append("skin/" + name)
        return os.path.join(skin, name)

    background(path("148.bmp"))
    for bid, sym in MAIN_STRIPS.items():
        strip(path("%d.bmp" % bid), 45, 24, sym)
    for bid, sym in ICON_STRIPS.items():
        strip(path("%d.bmp" % bid), 24, 24, sym)
    strip(path("151.bmp"), 46, 18, sym_exit, bg=BASE, radius=3.5, states=EXIT_STATES)
    strip(path("155.bmp"), 26, 18, sym_min, bg=BASE, radius=3.5)
    for bid, sym in VIEW_STRIPS.items():
        strip(path("%d.bmp" % bid), 26, 17, sym, bg=BASE, radius=3.5)
    strip(path("202.bmp"), 30, 14, sym_text("km/h"), bg=BASE, radius=3.0)
    strip(path("203.bmp"), 30, 14, sym_text("mph"), bg=BASE, radius=3.0)
    strip(path("224.bmp"), 13, 24, sym_dock, bg=BASE, radius=3.0)
    list_icons(path("165.bmp"))
    logo(path("199.bmp"))
    satellite(path("200.bmp"), ORANGE)
    satellite(path("201.bmp"), GREY)
    gsensor_scale(path("223.bmp"))
    for i in range(8):
        compass(path("%d.bmp" % (248 + i)), i * 45)
    for i, w in enumerate((640, 848, 1280)):
        slider_channel(path("%d.bmp" % (341 + i)), w, 11, False)
        slider_channel(path("%d.bmp" % (344 + i)), w, 11, True)
    slider_thumb(path("347.bmp"), 11, 11, False)
    slider_thumb(path("348.bmp"), 11, 11, True)
    slider_channel(path("190.bmp"), 100, 13, False, PANEL)   # volume, on the bottom band
    slider_channel(path("191.bmp"), 100, 13, True, PANEL)
    slider_thumb(path("192.bmp"), 9, 13, False, PANEL)
    slider_thumb(path("194.bmp"), 9, 13, True, PANEL)
    program_icon(path("icon_133.png"))
    speaker_icon(path("icon_191.png"))
    desktop_icons(out)

    dialogs = sorted("dialogs/" + f for f in os.listdir(os.path.join(out, "dialogs"))
                     if f.endswith(".json")) if os.path.isdir(os.path.join(out, "dialogs")) else []
    with open(os.path.join(out, "ui.qrc"), "w") as f:
        f.write("<!DOCTYPE RCC>\n<!-- written by tools/make_skin.py -->\n"
                "<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n")
        for name in sorted(files) + dialogs:
            f.write("  <file>%s</file>\n" % name)
        f.write("</qresource>\n</RCC>\n")


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(
        description="Draws the built-in skin into OUTPUT/skin and writes OUTPUT/ui.qrc.")
    parser.add_argument("output", nargs="?", default=os.path.join(here, "..", "resources"),
                        help="folder to write into (default: the repository's resources/)")
    build(parser.parse_args(argv).output)


if __name__ == "__main__":
    main()
