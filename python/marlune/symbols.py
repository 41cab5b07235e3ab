"""The chart's point symbols, drawn as SVG from the tables below.

Every symbol is built from polygons and circles in one frame: a square
viewBox of SIZE units centred on the feature's position (the anchor), y
down. Buoys and beacons stand on the position (a buoy on a short water
line); topmarks sit where a buoy's or a beacon's top is, so
that a topmark feature drawn at its aid's position lands on that aid; flares
point away from their light to the south-east; dangers and the other
symbols are centred on the position.

Colours are the S-57 COLOUR codes turned into tokens of the one palette.
A body of several colours is cut into bands by the colour pattern: horizontal
bands top to bottom (also when the pattern is not given), vertical stripes
left to right, diagonal stripes, squares, or a border round the rest. An aid
whose colour its rules do not know is drawn in outline.

POINT_SYMBOLS says which symbol a row of the point icon layer gets: rows
(class acronym, CATEGORY or None, symbol name); `symbol_for` looks a row up,
falling back to the class's own symbol and then to a generic one.
"""
import math
import os

from .palette import PALETTE

SIZE = 64          # viewBox side, in units; the anchor is at its centre
OUTLINE = 0.7      # outline width, in units
LEAN = 0.0         # a buoy's lean, degrees clockwise: upright, so that a topmark
                   # feature, which cannot tell a buoy from a beacon, lands on either

# ------------------------------------------------------------- colours

# S-57 COLOUR codes: (word used in the tables below, palette token).
COLOURS = {
    1: ("white", "CHWHT"), 2: ("black", "CHBLK"), 3: ("red", "CHRED"),
    4: ("green", "CHGRN"), 5: ("blue", "RESBL"), 6: ("yellow", "CHYLW"),
    7: ("grey", "CHGRD"), 8: ("brown", "CHBRN"), 9: ("amber", "CHYLW"),
    10: ("violet", "CHMGD"), 11: ("orange", "CHCOR"), 12: ("magenta", "CHMGD"),
    13: ("pink", "CHMGF"),
}
COLOUR_TOKEN = {word: token for word, token in COLOURS.values()}

# COLPAT codes: the pattern word of the tables.
PATTERNS = {1: "h", 2: "v", 3: "d", 4: "sq", 5: "h", 6: "border"}


def hex_colour(token):
    return "#%02x%02x%02x" % PALETTE[token]


# ----------------------------------------------------------- geometry


def _circle(cx, cy, r, n=28):
    return [(cx + r * math.cos(2 * math.pi * i / n), cy + r * math.sin(2 * math.pi * i / n))
            for i in range(n)]


def _rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def _dome(rx, ry, n=16):
    """Half an ellipse standing on y = 0."""
    return [(rx * math.cos(math.pi * i / n), -ry * math.sin(math.pi * i / n))
            for i in range(n + 1)]


def _barrel(a, b, n=28):
    """A barrel lying on y = 0: a squarish ellipse."""
    pts = []
    for i in range(n):
        t = 2 * math.pi * i / n
        c, s = math.cos(t), math.sin(t)
        pts.append((a * math.copysign(abs(c) ** 0.5, c), -b - b * math.copysign(abs(s) ** 0.5, s)))
    return pts


def _bar(x0, y0, x1, y1, w):
    """A straight stroke of width w as a polygon."""
    dx, dy = x1 - x0, y1 - y0
    n = math.hypot(dx, dy) or 1.0
    ox, oy = -dy / n * w / 2, dx / n * w / 2
    return [(x0 + ox, y0 + oy), (x1 + ox, y1 + oy), (x1 - ox, y1 - oy), (x0 - ox, y0 - oy)]


def _shift(polys, dx, dy):
    return [[(x + dx, y + dy) for x, y in p] for p in polys]


def _scale(polys, k):
    return [[(x * k, y * k) for x, y in p] for p in polys]


def _rotate(polys, degrees):
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    return [[(x * c - y * s, x * s + y * c) for x, y in p] for p in polys]


def _clip(poly, a, b, c):
    """The part of `poly` where a*x + b*y <= c (Sutherland-Hodgman)."""
    out = []
    n = len(poly)
    for i in range(n):
        p, q = poly[i], poly[(i + 1) % n]
        fp, fq = a * p[0] + b * p[1] - c, a * q[0] + b * q[1] - c
        if fp <= 0:
            out.append(p)
        if (fp < 0 < fq) or (fq < 0 < fp):
            t = fp / (fp - fq)
            out.append((p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])))
    return out


def _slab(poly, a, b, lo, hi):
    """The part of `poly` where lo <= a*x + b*y <= hi."""
    return _clip(_clip(poly, a, b, hi), -a, -b, -lo)


def _bounds(polys):
    xs = [x for p in polys for x, _ in p]
    ys = [y for p in polys for _, y in p]
    return min(xs), min(ys), max(xs), max(ys)


def _shrink(poly, k):
    cx = sum(x for x, _ in poly) / len(poly)
    cy = sum(y for _, y in poly) / len(poly)
    return [(cx + (x - cx) * k, cy + (y - cy) * k) for x, y in poly]


def _paint(polys, colours, pattern):
    """(polygon, token) pieces of `polys` painted in `colours` (tokens) by
    `pattern`; the whole frame of the polygons decides the bands."""
    if not colours:
        return [(p, None) for p in polys]
    if len(colours) == 1:
        return [(p, colours[0]) for p in polys]
    first, _, rest = pattern.partition("-")
    if first == "border":
        inner = [_shrink(p, 0.62) for p in polys]
        return [(p, colours[0]) for p in polys] + _paint(inner, colours[1:], rest or "h")
    x0, y0, x1, y1 = _bounds(polys)
    n = len(colours)
    pieces = []
    if first == "sq":
        xm, ym = (x0 + x1) / 2, (y0 + y1) / 2
        cells = ((x0, y0, xm, ym), (xm, y0, x1, ym), (xm, ym, x1, y1), (x0, ym, xm, y1))
        for k, (a0, b0, a1, b1) in enumerate(cells):
            for p in polys:
                piece = _slab(_slab(p, 1, 0, a0, a1), 0, 1, b0, b1)
                if len(piece) >= 3:
                    pieces.append((piece, colours[k % n]))
        return pieces
    if first == "v":
        a, b, lo, hi = 1, 0, x0, x1
    elif first == "d":
        a, b, lo, hi = 1, 1, x0 + y0, x1 + y1
    else:
        a, b, lo, hi = 0, 1, y0, y1
    step = (hi - lo) / n
    for k, token in enumerate(colours):
        for p in polys:
            piece = _slab(p, a, b, lo + k * step - (0.01 if k else 1), lo + (k + 1) * step +
                          (0.01 if k < n - 1 else 1))
            if len(piece) >= 3:
                pieces.append((piece, token))
    return pieces


# --------------------------------------------------------------- shapes

# Buoy bodies standing on the position (y = 0), before they lean.
BUOY_SHAPES = {
    "conical": [[(-6.5, 0), (6.5, 0), (0, -15)]],
    "can": [[(-6, 0), (6, 0), (5.5, -12), (-5.5, -12)]],
    "spherical": [_dome(7.5, 10)],
    "pillar": [[(-6, 0), (6, 0), (2.2, -16), (-2.2, -16)]],
    "spar": [[(-2.4, 0), (2.4, 0), (1.4, -16), (-1.4, -16)]],
    "barrel": [_barrel(8, 3.5)],
    "super": [[(-10, 0), (10, 0), (7.5, -6), (-7.5, -6)], _rect(-1, -6, 1, -14)],
}
# Where a topmark stands on an aid: the floating one leans with its buoy.
FLOAT_TOP, FIXED_TOP = -17.5, -17.5

# Beacons standing upright on the position.
BEACON_SHAPES = {
    "stake": [_rect(-1.8, 0, 1.8, -16)],
    "withy-port": [_rect(-0.8, 0, 0.8, -16), _bar(0, -10, -4, -15, 1.1), _bar(0, -10, 4, -15, 1.1),
                   _bar(0, -6, -4, -11, 1.1), _bar(0, -6, 4, -11, 1.1)],
    "withy-starboard": [_rect(-0.8, 0, 0.8, -16), _bar(0, -15, -4, -10, 1.1),
                        _bar(0, -15, 4, -10, 1.1), _bar(0, -11, -4, -6, 1.1),
                        _bar(0, -11, 4, -6, 1.1)],
    "withy": [_rect(-0.8, 0, 0.8, -16), _bar(0, -12, -4, -15, 1.1), _bar(0, -12, 4, -15, 1.1)],
    "tower": [[(-5, 0), (5, 0), (3, -16), (-3, -16)]],
    "lattice": [[(-5.5, 0), (5.5, 0), (2, -16), (-2, -16)]],
    "pile": [_rect(-3, 0, 3, -15)],
    "cairn": [_dome(7, 8)],
    "buoyant": [[(-2.5, 0), (2.5, 0), (1.5, -16), (-1.5, -16)]],
}
# Lattice beacons show their frame.
LATTICE = [(-5, -1, 2.3, -15), (5, -1, -2.3, -15), (-4, -5, 4, -5), (-3, -10, 3, -10)]

# Topmarks and daymarks standing on y = 0.
_CONE_UP = [(-3.6, 0), (3.6, 0), (0, -5.6)]
_CONE_DOWN = [(-3.6, -5.6), (3.6, -5.6), (0, 0)]
TOPMARK_SHAPES = {
    "cone-up": [[(-4, 0), (4, 0), (0, -6.5)]],
    "cone-down": [[(-4, -6.5), (4, -6.5), (0, 0)]],
    "sphere": [_circle(0, -3.4, 3.4)],
    "spheres": [_circle(0, -2.7, 2.6), _circle(0, -8.3, 2.6)],
    "cylinder": [[(-3, 0), (3, 0)] + [(x, y - 5.5) for x, y in _dome(3, 1.2)]],
    "board": [_rect(-4.5, -0.5, 4.5, -5.5)],
    "x": [_bar(-3.5, 0, 3.5, -7, 1.8), _bar(3.5, 0, -3.5, -7, 1.8)],
    "cross": [_bar(0, 0, 0, -8, 1.8), _bar(-3.5, -5, 3.5, -5, 1.8)],
    "cube": [[(0, 0), (3.8, -3.8), (0, -7.6), (-3.8, -3.8)]],
    "cones-tips": [_CONE_UP, [(x, y - 6.2) for x, y in _CONE_DOWN][::-1]],
    "cones-bases": [[(x, y) for x, y in _CONE_DOWN], [(x, y - 6.2) for x, y in _CONE_UP]],
    "cones-up": [_CONE_UP, [(x, y - 6.2) for x, y in _CONE_UP]],
    "cones-down": [_CONE_DOWN, [(x, y - 6.2) for x, y in _CONE_DOWN]],
    "rhombus": [[(0, 0), (3.5, -4.5), (0, -9), (-3.5, -4.5)]],
    "besom-up": [_bar(0, 0, 0, -3, 1.4), _bar(0, -3, -3.5, -8, 1.1), _bar(0, -3, 0, -8.5, 1.1),
                 _bar(0, -3, 3.5, -8, 1.1)],
    "besom-down": [_bar(0, -8.5, 0, -5.5, 1.4), _bar(0, -5.5, -3.5, -0.5, 1.1),
                   _bar(0, -5.5, 0, 0, 1.1), _bar(0, -5.5, 3.5, -0.5, 1.1)],
    "flag": [_rect(-0.6, 0, 0.6, -9), _rect(0.6, -9, 6, -5.5)],
    "sphere-rhombus": [[(0, 0), (2.8, -3.5), (0, -7), (-2.8, -3.5)], _circle(0, -9.6, 2.6)],
    "square": [_rect(-3.6, 0, 3.6, -7.2)],
    "rectangle": [_rect(-5, 0, 5, -5.6)],
    "rectangle-upright": [_rect(-3, 0, 3, -8.4)],
    "trapezium-up": [[(-4.6, 0), (4.6, 0), (2.4, -5.6), (-2.4, -5.6)]],
    "trapezium-down": [[(-2.4, 0), (2.4, 0), (4.6, -5.6), (-4.6, -5.6)]],
    "triangle-up": [[(-4.4, 0), (4.4, 0), (0, -7.4)]],
    "triangle-down": [[(-4.4, -7.4), (4.4, -7.4), (0, 0)]],
    "circle": [_circle(0, -3.8, 3.8)],
    "crosses": [_bar(0, 0, 0, -12, 1.5), _bar(-3, -4, 3, -4, 1.5), _bar(-3, -9, 3, -9, 1.5)],
    "t": [_bar(0, 0, 0, -7, 1.8), _bar(-4, -7, 4, -7, 1.8)],
    "triangle-circle": [_circle(0, -2.6, 2.6), [(-3.4, -5.8), (3.4, -5.8), (0, -11.4)]],
    "cross-circle": [_circle(0, -2.6, 2.6), _bar(0, -5.6, 0, -12, 1.5),
                     _bar(-2.8, -9.2, 2.8, -9.2, 1.5)],
    "rhombus-circle": [_circle(0, -2.6, 2.6), [(0, -5.6), (2.8, -8.8), (0, -12), (-2.8, -8.8)]],
    "circle-triangle": [[(-3.4, 0), (3.4, 0), (0, -5.6)], _circle(0, -8.6, 2.7)],
    "other": [_rect(-2.6, 0, 2.6, -5.2)],
}
DAYMARK_SCALE = 1.35  # a daymark board is drawn larger than a topmark

# ------------------------------------------------------ aids: the tables

# Buoys and beacons by class and CATEGORY: "shape [colours [pattern]] [+topmark]".
# Colours are words of COLOURS joined by "-", top to bottom or left to right;
# several colours without a pattern are horizontal bands. A topmark named here
# is the one the class's marks carry by the buoyage rules (the double cones of
# the cardinal marks, the two spheres of isolated danger, the sphere of safe
# water, the cross of special marks) and lands on a topmark feature of the
# same shape at the same place.
AIDS = {
    "BCNCAR": {
        1: "pile", 2: "stake", 3: "stake black-yellow h +north",
        4: "stake yellow-black h +south", 5: "stake black-yellow-black h +east",
        6: "stake yellow-black-yellow h +west", 7: "lattice", 8: "stake", 9: "tower",
        10: "tower black-yellow h +north", 11: "tower yellow-black h +south",
        12: "tower black-yellow-black h +east", 13: "tower yellow-black-yellow h +west",
    },
    "BCNISD": {
        1: "pile black-red-black h +spheres", 2: "stake black-red-black h +spheres",
        3: "stake black-red-black h +spheres", 4: "lattice black-red-black h +spheres",
        5: "stake black-red-black h +spheres", 6: "tower black-red-black h +spheres",
        7: "tower black-red-black h +spheres",
    },
    "BCNLAT": {
        8: "stake", 9: "cairn", 10: "pile", 11: "pile red", 12: "pile green", 13: "lattice",
        14: "pile red", 15: "pile green", 16: "stake white-green-white h",
        17: "stake white-red h", 18: "pile white-green h", 19: "stake red-green h",
        20: "stake green-red h", 21: "tower", 22: "buoyant white", 23: "tower red",
        24: "tower green", 25: "tower white-red h", 26: "tower red-white h",
        27: "tower green-white h", 28: "tower white-green h", 29: "tower red-green-red h",
        30: "stake green-red h", 31: "stake red-green h", 32: "cairn", 33: "withy-port",
        34: "withy-starboard",
    },
    "BCNSAW": {
        1: "pile red-white v +sphere", 2: "stake red-white v +sphere",
        3: "lattice red-white v +sphere", 4: "stake red-white v +sphere",
        5: "buoyant red-white v +sphere", 6: "tower red-white v +sphere",
    },
    "BCNSPP": {
        1: "pile yellow +x", 2: "stake white", 3: "stake red", 4: "stake green",
        5: "stake yellow +x", 6: "stake black", 7: "lattice yellow +x", 8: "stake yellow +x",
        9: "stake yellow +x", 10: "stake white", 11: "stake yellow +x", 12: "stake red",
        13: "pile green", 14: "buoyant yellow +x", 15: "stake red-white h",
        16: "stake red-green-red h", 17: "stake green-red-green h", 18: "stake green-white h",
        19: "tower yellow +x", 20: "tower white", 21: "lattice red", 22: "tower green",
        23: "tower yellow +x", 24: "tower green-white h", 25: "tower green-white v",
        26: "lattice white-black h", 27: "tower black-white-black h",
        28: "lattice black-white h", 29: "tower black", 30: "lattice brown", 31: "lattice white",
        32: "cairn yellow +x", 33: "cairn yellow +x", 34: "stake yellow +x",
        35: "stake yellow +x",
    },
    "BOYCAR": {
        1: "barrel", 2: "can", 3: "can black-yellow h +north", 4: "can yellow-black h +south",
        5: "can black-yellow-black h +east", 6: "can yellow-black-yellow h +west", 7: "conical",
        8: "conical black-yellow h +north", 9: "conical yellow-black h +south",
        10: "conical black-yellow-black h +east", 11: "conical yellow-black-yellow h +west",
        12: "pillar", 13: "pillar", 14: "pillar black-yellow h +north",
        15: "pillar yellow-black h +south", 16: "pillar black-yellow-black h +east",
        17: "pillar yellow-black-yellow h +west", 18: "spherical",
        19: "spherical black-yellow h +north", 20: "spherical yellow-black h +south",
        21: "spherical black-yellow-black h +east", 22: "spherical yellow-black-yellow h +west",
        23: "spar", 24: "spar black-yellow h +north", 25: "spar yellow-black h +south",
        26: "spar black-yellow-black h +east", 27: "spar yellow-black-yellow h +west",
        28: "super",
    },
    "BOYINB": {
        1: "barrel yellow", 2: "pillar", 3: "super yellow",
    },
    "BOYISD": {
        1: "barrel black-red-black h +spheres", 2: "can black-red-black h +spheres",
        3: "can black-red-black h +spheres", 4: "conical black-red-black h +spheres",
        5: "conical black-red-black h +spheres", 6: "conical white-orange h +spheres",
        7: "pillar black-red-black h +spheres", 8: "pillar black-red-black h +spheres",
        9: "pillar black-red-black h +spheres", 10: "spherical black-red-black h +spheres",
        11: "spar black-red-black h +spheres", 12: "spar black-red-black h +spheres",
        13: "super black-red-black h +spheres",
    },
    "BOYLAT": {
        1: "barrel", 2: "can", 3: "can red", 4: "can green", 5: "can yellow",
        6: "can red-green-red h", 7: "can green-red-green h", 8: "can red-white-red-white-red h",
        9: "can red-green h", 10: "can red-white-red-white-red h",
        11: "can red-white-red-white h", 12: "conical", 13: "conical red", 14: "conical green",
        15: "conical yellow", 16: "conical black", 17: "conical green-white-green-white-green h",
        18: "conical red-green-red h", 19: "conical green-red-green h",
        20: "conical green-red h", 21: "conical green-white h", 22: "pillar", 23: "pillar",
        24: "pillar red", 25: "pillar green", 26: "pillar red-green-red h",
        27: "pillar green-red-green h", 28: "pillar green-red h", 29: "spherical",
        30: "spherical yellow", 31: "spherical red-green h", 32: "spherical green-red h",
        33: "conical red-green h", 34: "spar", 35: "spar white", 36: "spar red",
        37: "spar green", 38: "super",
    },
    "BOYSAW": {
        1: "pillar red-white v +sphere", 2: "conical red-white v +sphere",
        3: "pillar red-white v +sphere", 4: "pillar red-white v +sphere",
        5: "spherical red-white v +sphere", 6: "spherical red-white v +sphere",
        7: "barrel red-white v +sphere", 8: "spar red-white v +sphere",
        9: "spar red-white v +sphere", 10: "super red-white v +sphere",
    },
    "BOYSPP": {
        1: "barrel yellow +x", 2: "barrel red", 3: "barrel green", 4: "barrel yellow +x",
        5: "can red", 6: "can green", 7: "can yellow +x", 8: "can yellow +x", 9: "can black",
        10: "can white", 11: "can red-green h", 12: "can white-orange h",
        13: "can white-orange-white h", 14: "can orange", 15: "can red-white h",
        16: "can orange-white h", 17: "conical yellow +x", 18: "conical red",
        19: "conical yellow +x", 20: "conical green-white-green-white-green h",
        21: "conical green-white h", 22: "conical white-orange h",
        23: "conical white-orange-white h", 24: "conical blue-red-white-blue h",
        25: "pillar yellow +x", 26: "can yellow +x", 27: "can white", 28: "pillar yellow +x",
        29: "pillar orange", 30: "pillar red", 31: "pillar green", 32: "pillar yellow +x",
        33: "pillar red-white v", 34: "pillar green-red h", 35: "pillar red-white sq",
        36: "pillar white-orange h", 37: "spherical yellow +x", 38: "spherical white",
        39: "spherical red", 40: "spherical yellow +x", 41: "spherical red-green-red h",
        42: "spherical white-orange h", 43: "spar yellow +x", 44: "spar yellow +x",
        45: "super yellow +x", 46: "pillar yellow +x", 47: "super yellow +x",
        48: "super red-white v", 49: "super red-white h",
    },
    # Light floats and light vessels: the hull of a vessel in its colours.
    "LITFLT": {1: "float", 2: "float red-white h", 3: "float green"},
    "LITVES": {1: "vessel", 2: "vessel red", 3: "vessel green"},
}
# The topmarks named in AIDS, by TOPMARK_SHAPES name; drawn black.
AID_TOPMARKS = {"north": "cones-up", "south": "cones-down", "east": "cones-bases",
                "west": "cones-tips", "spheres": "spheres", "sphere": "sphere", "x": "x"}
AID_TOPMARK_COLOURS = {"x": "CHYLW", "sphere": "CHRED"}

VESSEL_SHAPES = {
    "float": [[(-7, 0), (7, 0), (9, -4), (-9, -4)], _rect(-0.8, -4, 0.8, -13),
              _circle(0, -14.5, 1.8)],
    "vessel": [[(-10, 0), (10, 0), (12.5, -5), (-12.5, -5)], _rect(-0.9, -5, 0.9, -14),
               _circle(0, -15.6, 2)],
}

# Topmarks and daymarks by CATEGORY: "shape [colours [pattern]] [float]".
# A topmark marked float sits on a buoy (and leans with it when LEAN is
# set), the others on a beacon.
# A topmark whose colour its rules leave open is drawn black, as charts do.
TOPMARKS = {
    1: "other", 2: "other float", 3: "cylinder red", 4: "cone-up green",
    5: "board red-white-red h", 6: "circle red-green h", 8: "cone-up float",
    9: "cone-down float", 10: "cones-up float", 11: "cones-down float",
    12: "cones-bases float", 13: "cones-tips float", 14: "sphere float", 15: "spheres float",
    16: "cylinder float", 17: "board float", 18: "cube float", 21: "cone-up", 22: "cone-down",
    23: "cones-up", 24: "cones-down",
    25: "cones-bases", 26: "cones-tips", 27: "sphere", 28: "spheres", 29: "cylinder",
    31: "cube", 38: "besom-down", 39: "other red", 40: "other green",
    41: "besom-up", 42: "rhombus white-orange border", 43: "rhombus white-orange h",
    44: "trapezium-down orange", 45: "triangle-up yellow", 47: "square black",
    49: "rhombus white", 50: "rhombus black", 51: "rhombus yellow", 52: "rhombus red",
    53: "x yellow", 54: "x black", 55: "x white-red d", 56: "flag yellow", 57: "flag white",
    58: "cross yellow", 59: "trapezium-up black", 60: "board red", 61: "board red-white v",
    62: "board black", 63: "board black-white h", 64: "board white-black h",
    65: "board orange-black h", 66: "board black-orange h", 67: "triangle-up white-red d",
    68: "board", 69: "x", 70: "cross", 71: "flag", 72: "square", 73: "rectangle",
    74: "rectangle-upright", 75: "trapezium-up", 76: "trapezium-down", 77: "triangle-up",
    78: "triangle-down", 79: "circle", 80: "crosses", 81: "t", 82: "triangle-circle",
    83: "cross-circle", 84: "rhombus-circle", 85: "circle-triangle", 86: "other",
}
DAYMARKS = {
    1: "other", 2: "triangle-down red", 3: "triangle-up green", 4: "square white-red border",
    5: "rhombus white-green border", 6: "cross yellow", 7: "x yellow", 8: "other",
    9: "other white-white-red border-h", 10: "trapezium-down white-orange v",
    11: "trapezium-down red-black v", 12: "trapezium-up white-orange v",
    13: "trapezium-up red-black v", 14: "triangle-down orange-black v",
    15: "triangle-up red-red-yellow border-h", 16: "triangle-up red-red-green border-h",
    17: "triangle-up yellow", 18: "triangle-up orange", 19: "triangle-up red",
    20: "triangle-up orange-black v", 21: "triangle-up red-red-yellow border",
    22: "triangle-up red-white border", 23: "triangle-up orange-black-orange v",
    24: "triangle-up yellow-yellow border", 25: "triangle-up red-yellow border",
    26: "triangle-up red-red border", 27: "square white", 28: "square red",
    29: "square black", 30: "square green", 31: "square white-orange border",
    32: "square green-white-black h", 33: "square red-green-red border",
    34: "square green-green-yellow border", 35: "square orange-white border",
    36: "square red-white v", 37: "square green-red-green border",
    38: "square white-orange-white v", 39: "square yellow", 40: "square orange",
    41: "square black-black border", 42: "square orange-white border-sq",
    43: "square white-black border", 44: "square orange-orange h", 45: "square red-white h",
    46: "square green-red-green border-h", 47: "square yellow-yellow border",
    48: "square red-red h", 49: "square green-green border", 50: "rhombus white",
    51: "rhombus orange", 52: "rhombus red-white h", 53: "rhombus orange-white v",
    54: "rhombus white-orange v", 55: "rhombus white-red-white border",
    56: "rhombus white-green-white border-sq", 57: "rhombus white-red v",
    58: "rhombus orange-white border", 59: "rhombus white-red border",
    60: "rhombus yellow-yellow border", 61: "rhombus white-orange border",
    62: "rhombus white-red-white border-sq", 63: "rhombus white-black-white border-sq",
    64: "rhombus red-white-white-red sq", 65: "rhombus white-white-red-white border-sq",
    66: "rhombus white-white-black-white border-sq",
    67: "rhombus white-white-yellow-white border-sq", 68: "rectangle orange-white border",
    69: "rectangle red-white border", 70: "rectangle orange-black v", 71: "rectangle black",
    72: "rectangle white-black sq", 73: "rectangle orange-white h",
    74: "rectangle red-white h", 75: "rectangle white-red v", 76: "rectangle red-white v",
    77: "rectangle red-white-red v", 78: "rectangle-upright red-white-red h-v",
    79: "rectangle-upright red-white v", 80: "rectangle-upright white-red v",
    81: "rectangle-upright white-green v", 82: "rectangle-upright white-red-white v",
    83: "rectangle-upright white", 84: "rectangle-upright red-white-red-yellow h-v",
    85: "rectangle-upright yellow-black-yellow v", 86: "rectangle-upright red-black v",
    87: "rectangle-upright white-black v", 88: "rectangle-upright red-black-red v",
    89: "rectangle-upright black-white-black v", 90: "rectangle-upright red-green v",
    91: "rectangle-upright red-green-red v", 92: "rectangle-upright red-white border",
    93: "rectangle-upright white-black-white v", 94: "rectangle-upright red",
    95: "rectangle-upright green-red-green v", 96: "rectangle-upright green-black v",
    97: "rectangle-upright white-red h", 98: "rectangle-upright red-white h",
    99: "circle orange", 100: "sphere green-green border", 101: "sphere red",
    102: "x black", 103: "other white-red-white border", 104: "board white-black-white v",
    105: "triangle-up green-green border", 106: "board", 107: "x", 108: "cross",
    109: "besom-up", 110: "besom-down", 111: "flag", 112: "sphere-rhombus", 113: "square",
    114: "rectangle", 115: "rectangle-upright", 116: "trapezium-up",
    117: "trapezium-down", 118: "triangle-up", 119: "triangle-down", 120: "circle",
    121: "crosses", 122: "t", 123: "triangle-circle", 124: "cross-circle",
    125: "rhombus-circle", 126: "circle-triangle",
}

# ------------------------------------------------------------- lights

# Lights by CATEGORY: (flare colour token or None, kind). Minor lights (1-4)
# and major ones (101-104, nominal range 10 M and more, a longer flare and
# the light's dot) by colour; sectored lights (201-204) keep the flare of
# their colour (their sectors are drawn from the light sector table);
# strip lights (5) and flood- or spotlights (6) have their own marks.
LIGHTS = {
    1: ("CHMGD", "flare"), 2: ("CHRED", "flare"), 3: ("CHGRN", "flare"),
    4: ("CHYLW", "flare"), 5: ("CHMGD", "strip"), 6: ("CHMGD", "flood"),
    101: ("CHRED", "major"), 102: ("CHGRN", "major"), 103: ("CHYLW", "major"),
    104: ("CHMGD", "major"),
    201: ("CHRED", "flare"), 202: ("CHGRN", "flare"), 203: ("CHYLW", "flare"),
    204: ("CHMGD", "flare"),
}
# Lights' COLOUR codes as the flares show them; the light rules count white,
# yellow, amber and orange as one.
LIGHT_COLOURS = {1: "CHYLW", 3: "CHRED", 4: "CHGRN", 6: "CHYLW", 9: "CHYLW", 11: "CHYLW",
                 12: "CHMGD"}
FLARE_BEARING = 135.0


def _flare(length, width):
    """A teardrop from the light (its tip at the origin) along FLARE_BEARING."""
    r = width / 2
    pts = [(0.0, 0.0)]
    for i in range(0, 19):
        a = math.pi / 2 - math.pi * i / 18  # round end, from one side to the other
        pts.append((length - r + r * math.cos(a), r * math.sin(a)))
    pts = [(x, -y) for x, y in pts]
    # Axis along +x, turned to the bearing (clockwise from north, y down).
    return _rotate([pts], FLARE_BEARING - 90)[0]


# ------------------------------------------------- dangers and the rest

# Glyphs: lists of drawing items, each ("poly", points, fill, stroke),
# ("ring", cx, cy, r, fill, stroke, dashed), ("ellipse", cx, cy, rx, ry,
# fill, stroke, dashed) or ("line", points, stroke, width). Fill and stroke
# are palette tokens or None; a dashed outline is dotted, as dangers are.
_DOTTED = True


def _wreck_sign(k=1.0, colour="CHBLK"):
    return [("line", [(-8 * k, 0), (8 * k, 0)], colour, 1.1),
            ("line", [(0, -3.5 * k), (0, 3.5 * k)], colour, 1.1),
            ("line", [(-4 * k, -2.5 * k), (-4 * k, 2.5 * k)], colour, 1.1),
            ("line", [(4 * k, -2.5 * k), (4 * k, 2.5 * k)], colour, 1.1)]


def _plus(r, colour="CHBLK", w=1.4):
    return [("line", [(-r, 0), (r, 0)], colour, w), ("line", [(0, -r), (0, r)], colour, w)]


def _position():
    return [("ring", 0, 0, 1.5, None, "CHBLK", False)]


def _landmark(glyph, token):
    """A landmark: its glyph standing on the position circle."""
    g = {
        "tower": [("poly", [(-3, -1.5), (3, -1.5), (2, -13), (-2, -13)], token, "CHBLK")],
        "church": [("line", [(0, -1.5), (0, -13)], token, 1.6),
                   ("line", [(-3.5, -9), (3.5, -9)], token, 1.6)],
        "mosque": [("poly", [(-3, -1.5), (3, -1.5), (3, -7), (0, -10), (-3, -7)], token, None),
                   ("line", [(0, -10), (0, -14)], token, 1.0)],
        "temple": [("poly", [(-4, -1.5), (4, -1.5), (2.5, -8), (4.5, -8), (0, -12),
                             (-4.5, -8), (-2.5, -8)], token, None)],
        "cairn": [("poly", _dome(5, 6), token, None)],
        "chimney": [("poly", _rect(-1.8, -1.5, 1.8, -12), token, None),
                    ("line", [(0, -13), (2, -15), (4, -15), (6, -17)], token, 1.0)],
        "dome": [("poly", _dome(6, 6), token, None)],
        "dish": [("poly", [(-6, -9), (-2, -13), (4, -13), (6, -9)], None, token),
                 ("line", [(0, -1.5), (0, -9)], token, 1.2)],
        "flare": [("line", [(0, -1.5), (0, -11)], token, 1.6),
                  ("poly", [(0, -11), (2, -14), (0, -18), (-2, -14)], "CHRED", token)],
        "flagstaff": [("line", [(0, -1.5), (0, -15)], token, 1.1),
                      ("poly", _rect(0, -15, 5, -11.5), token, None)],
        "monument": [("poly", [(-2.5, -1.5), (2.5, -1.5), (0.8, -12), (0, -14), (-0.8, -12)],
                      token, None)],
        "mast": [("line", [(-3.5, -1.5), (0, -15), (3.5, -1.5)], token, 1.1),
                 ("line", [(-2.3, -6), (2.3, -6)], token, 1.0)],
        "spire": [("poly", [(-3, -1.5), (3, -1.5), (0, -15)], token, None)],
        "radar": [("line", [(0, -1.5), (0, -10)], token, 1.2),
                  ("line", [(-5, -10), (5, -10)], token, 2.0)],
        "windmill": [("line", [(0, -1.5), (0, -8)], token, 1.6),
                     ("line", [(-5, -13), (5, -3)], token, 1.3),
                     ("line", [(5, -13), (-5, -3)], token, 1.3)],
        "windmotor": [("line", [(0, -1.5), (0, -9)], token, 1.2),
                      ("line", [(0, -9), (0, -15)], token, 1.2),
                      ("line", [(0, -9), (5, -6)], token, 1.2),
                      ("line", [(0, -9), (-5, -6)], token, 1.2)],
        "building": [("poly", _rect(-4, -1.5, 4, -9), token, "CHBLK")],
        "silo": [("poly", _rect(-3, -1.5, 3, -10) + _dome(3, 2)[1:-1], token, None)],
        "tank": [("ring", 0, -6, 4.5, token, "CHBLK", False)],
        "elevator": [("poly", _rect(-4, -1.5, 4, -8), token, None),
                     ("poly", _rect(-1.5, -8, 1.5, -14), token, None)],
        "water-tower": [("line", [(-3, -1.5), (-2, -8)], token, 1.0),
                        ("line", [(3, -1.5), (2, -8)], token, 1.0),
                        ("poly", _rect(-4, -8, 4, -13), token, None)],
    }[glyph]
    return g + _position()


# LNDMRK by CATEGORY: (glyph, conspicuous). A conspicuous landmark is black,
# the others brown; towers carrying a light may give their colours instead.
LANDMARKS = {
    1: ("church", False), 2: ("church", True), 3: ("mosque", True), 4: ("cairn", False),
    5: ("cairn", True), 6: ("chimney", False), 7: ("chimney", True), 8: ("dome", False),
    9: ("dome", True), 10: ("dish", False), 11: ("dish", True), 12: ("flare", False),
    13: ("flare", True), 14: ("flagstaff", True), 15: ("monument", False),
    16: ("monument", True), 17: ("mast", False), 18: ("mast", True), 19: ("spire", False),
    20: ("spire", True), 21: ("radar", False), 22: ("radar", True), 23: ("tower", False),
    24: ("tower", True), 26: ("tower", True), 52: ("windmotor", False),
    53: ("windmotor", True), 54: ("windmill", False), 55: ("windmill", True),
}
# Towers that carry a light, by CATEGORY: their colours and pattern.
LIGHT_TOWERS = {
    25: "white", 27: "white-green h", 28: "black-white v", 29: "white-red v",
    30: "white-black-white h", 31: "white-red h", 32: "red-white h", 33: "brown", 34: "red",
    35: "green", 36: "yellow", 37: "grey", 38: "white-grey-white h",
    39: "white-yellow-white h", 40: "white-red-white h", 41: "black-red-black h",
    42: "white-black h", 43: "black-white h", 44: "red-white-red-white h",
    45: "white-black h", 46: "black-white-black h", 47: "black-white-grey h",
    48: "black-white d", 49: "white-black v", 50: "white-black d", 51: "red-white sq",
}
BUILDINGS = {0: ("building", False), 1: ("church", False), 2: ("temple", False),
             3: ("mosque", False), 4: ("church", True), 5: ("temple", True),
             6: ("mosque", True), 8: ("building", True), 9: ("tower", True),
             10: ("building", False), 11: ("building", True)}
SILOS = {1: ("silo", False), 2: ("silo", True), 3: ("tank", False), 4: ("tank", True),
         5: ("elevator", False), 6: ("water-tower", False), 7: ("elevator", True),
         8: ("water-tower", True)}


def _isolated_danger():
    return [("ring", 0, 0, 7, None, "CHMGD", False), ("ring", 0, 0, 5.6, None, "CHMGD", False),
            ("line", [(-3.8, -3.8), (3.8, 3.8)], "CHMGD", 1.6),
            ("line", [(3.8, -3.8), (-3.8, 3.8)], "CHMGD", 1.6)]


def _dotted(r, fill, extra=()):
    return [("ring", 0, 0, r, fill, "CHBLK", _DOTTED)] + list(extra)


def _arrow(token, length=9):
    return [("line", [(0, length), (0, -length)], token, 1.2),
            ("poly", [(0, -length - 2), (2.5, -length + 3), (-2.5, -length + 3)], token, None)]


def _anchor(token="CHMGD", k=1.0):
    return [("ring", 0, -6 * k, 1.6 * k, None, token, False),
            ("line", [(0, -4.4 * k), (0, 6 * k)], token, 1.2),
            ("line", [(-3.5 * k, -2 * k), (3.5 * k, -2 * k)], token, 1.2),
            ("line", [(-6 * k, 2 * k), (-4 * k, 5.5 * k), (0, 6.5 * k), (4 * k, 5.5 * k),
                      (6 * k, 2 * k)], token, 1.2)]


def _fish(token="CHMGD"):
    return [("poly", [(-6, 0), (-2, -3), (3, -2), (5, -4), (5, 4), (3, 2), (-2, 3)], None, token),
            ("ring", -3.5, -0.6, 0.6, token, None, False)]


_CROSSED = [("line", [(-7, -7), (7, 7)], "CHMGD", 1.3)]


def _note(dx=7, dy=-6, token="CHMGD"):
    """A small "!" beside a symbol: more is said about the area."""
    return [("line", [(dx, dy - 4), (dx, dy + 1)], token, 1.3),
            ("ring", dx, dy + 3.2, 0.8, token, None, False)]


# Dangers and the other point classes: glyph by name.
GLYPHS = {
    "isolated-danger": _isolated_danger(),
    "rock-underwater": _plus(5),
    "rock-awash": _plus(5) + [("ring", x, y, 0.9, "CHBLK", None, False)
                              for x, y in ((-2.6, -2.6), (2.6, -2.6), (2.6, 2.6), (-2.6, 2.6))],
    "rock-covers": _plus(5) + [("line", [(-3.5, -3.5), (3.5, 3.5)], "CHBLK", 1.2),
                               ("line", [(3.5, -3.5), (-3.5, 3.5)], "CHBLK", 1.2)],
    "rock-dry": [("ring", 0, 0, 3, "LANDA", "CHBLK", False)],
    "danger-sounded": _dotted(7, "DEPVS"),
    "danger-deep": _dotted(7, None),
    "danger-covers": _dotted(7, "DEPIT"),
    "danger-dries": _dotted(7, "LANDA"),
    "obstruction": _dotted(7, "DEPVS", [("ring", 0, 0, 1.2, "CHBLK", None, False)]),
    "wreck": _wreck_sign(),
    "wreck-dangerous": [("ellipse", 0, 0, 10.5, 6, "DEPVS", "CHBLK", _DOTTED)] + _wreck_sign(0.9),
    "wreck-sounded": [("ellipse", 0, 0, 10.5, 6, "DEPVS", "CHBLK", _DOTTED)] +
                     _wreck_sign(0.6),
    "wreck-hull": [("poly", [(-9, -1), (9, -1), (6, 3), (-6, 3)], "CHBLK", None),
                   ("line", [(-11, -1), (11, -1)], "CHBLK", 0.8),
                   ("line", [(-2, -1), (-3, -7)], "CHBLK", 1.0),
                   ("line", [(3, -1), (2, -6)], "CHBLK", 1.0)],
    "wreck-remains": [("line", [(-6, -2.5), (6, -2.5)], "CHBLK", 0.9),
                      ("line", [(-6, 2.5), (6, 2.5)], "CHBLK", 0.9),
                      ("line", [(-2.5, -6), (-2.5, 6)], "CHBLK", 0.9),
                      ("line", [(2.5, -6), (2.5, 6)], "CHBLK", 0.9)],
    "foul": [("line", [(-6, -2.5), (6, -2.5)], "CHGRD", 0.9),
             ("line", [(-6, 2.5), (6, 2.5)], "CHGRD", 0.9),
             ("line", [(-2.5, -6), (-2.5, 6)], "CHGRD", 0.9),
             ("line", [(2.5, -6), (2.5, 6)], "CHGRD", 0.9)],
    "boom": [("ellipse", x, 0, 2.4, 1.4, None, "CHBLK", False) for x in (-6, -1.5, 3)] +
            [("line", [(-10, 0), (7.5, 0)], "CHBLK", 0.6)],
    "ground-tackle": [("ring", 0, 0, 3.2, None, "CHBLK", False),
                      ("line", [(3.2, 0), (9, 0)], "CHBLK", 0.9)],
    "anchor": _anchor(),
    "pilot": [("poly", [(0, -7), (7, 0), (0, 7), (-7, 0)], None, "CHMGD"),
              ("ring", 0, 0, 1.4, "CHMGD", None, False)],
    "station": [("ring", 0, 0, 5.5, None, "CHMGD", False), ("ring", 0, 0, 1.2, "CHMGD", None,
                                                               False)],
    "radio": [("ring", 0, 0, 6, None, "CHMGD", False), ("ring", 0, 0, 3.5, None, "CHMGD", False),
              ("ring", 0, 0, 1.2, "CHMGD", None, False)],
    "fog-signal": [("line", [(2, -5), (5, -2.5), (6, 0), (5, 2.5), (2, 5)], "CHMGD", 1.0),
                   ("line", [(5, -7), (8.5, -3.5), (9.5, 0), (8.5, 3.5), (5, 7)], "CHMGD", 1.0),
                   ("ring", 0, 0, 1.4, "CHMGD", None, False)],
    "harbour": [("ring", 0, 0, 6.5, None, "CHMGD", False)] + [
        ("line", [(0, -4), (0, 4)], "CHMGD", 1.1), ("line", [(-2.5, -2), (2.5, -2)], "CHMGD", 1.1),
        ("line", [(-3.5, 2), (0, 4.5), (3.5, 2)], "CHMGD", 1.1)],
    "marina": [("ring", 0, 0, 6.5, None, "CHMGD", False),
               ("poly", [(0, -4.5), (0, 3), (-3.5, 3)], "CHMGD", None),
               ("line", [(0.6, -4.5), (0.6, 3.5)], "CHMGD", 0.8),
               ("poly", [(-4, 3.5), (4, 3.5), (2.5, 5), (-2.5, 5)], "CHMGD", None)],
    "fishing": [("line", [(-6, 0), (6, 0)], "CHGRD", 1.0),
                ("line", [(-3, -3), (-6, 0), (-3, 3)], "CHGRD", 1.0),
                ("line", [(3, -3), (6, 0), (3, 3)], "CHGRD", 1.0)],
    "dolphin": [("poly", _rect(-3, -3, 3, 3), "CHBLK", None)],
    "dolphin-deviation": [("poly", _rect(-3, -3, 3, 3), None, "CHBLK"),
                          ("ring", 0, 0, 1, "CHBLK", None, False)],
    "bollard": [("ring", 0, 0, 2.2, "CHBLK", None, False)],
    "mooring-buoy": [("poly", _dome(5, 5.5), "CHBLK", None),
                     ("line", [(-8, 0), (8, 0)], "CHBLK", 0.6)],
    "mooring-barrel": [("poly", _barrel(6, 3), "CHBLK", None),
                       ("line", [(-8, 0), (8, 0)], "CHBLK", 0.6)],
    "checkpoint": [("poly", _rect(-4.5, -4.5, 4.5, 4.5), None, "CHMGD"),
                   ("ring", 0, 0, 1.4, "CHMGD", None, False)],
    "current-mark": [("ring", 0, 0, 3.5, None, "CHGRD", False)],
    "tidal-stream": _arrow("CHGRD"),
    "tidal-stream-ebb": _arrow("CHGRD") + [("line", [(-2.5, 6), (2.5, 6)], "CHGRD", 1.0)],
    "tidal-stream-flood": _arrow("CHGRD") + [("line", [(0, 5), (-3, 8)], "CHGRD", 1.0),
                                             ("line", [(0, 2), (-3, 5)], "CHGRD", 1.0)],
    "tidal-stream-point": [("ring", 0, 0, 4, None, "CHGRD", False),
                           ("ring", 0, 0, 1, "CHGRD", None, False)],
    "calling-in": [("ring", 0, 0, 6, None, "CHMGD", False)] + _arrow("CHMGD", 7),
    "calling-in-point": [("ring", 0, 0, 6, None, "CHMGD", False),
                         ("ring", 0, 0, 1.6, "CHMGD", None, False)],
    "traffic-arrow": _arrow("TRFCD", 9),
    "traffic-point": [("ring", 0, 0, 3, None, "TRFCD", False)],
    "fishing-stake": [("line", [(0, 4), (0, -6)], "CHGRD", 1.4),
                      ("ring", 0, 0, 1.2, "CHGRD", None, False)],
    "harbour-fishing": [("ring", 0, 0, 6.5, None, "CHMGD", False),
                        ("poly", [(-4, 0), (-1, -2.5), (3, -1), (5, -3), (5, 3), (3, 1),
                                  (-1, 2.5)], "CHMGD", None)],
    "tank-farm": [("ring", x, y, 2.4, None, "CHBLK", False)
                  for x, y in ((-3, -3), (3, -3), (-3, 3), (3, 3))],
    "wind-farm": [("line", [(0, 6), (0, -2)], "CHBLK", 1.2),
                  ("line", [(0, -2), (0, -8)], "CHBLK", 1.2),
                  ("line", [(0, -2), (5, 1)], "CHBLK", 1.2),
                  ("line", [(0, -2), (-5, 1)], "CHBLK", 1.2)],
    "mangrove": [("ring", 0, -3, 3.5, "CHGRN", "CHBLK", False),
                 ("line", [(-3, 4), (0, 0.5), (3, 4)], "CHBLK", 1)],
    "distance-mark": [("ring", 0, 0, 1.6, "CHBLK", None, False)],
    "distance-board": [("poly", _rect(-3.5, -3, 3.5, 3), None, "CHBLK"),
                       ("ring", 0, 0, 1, "CHBLK", None, False)],
    "dam": [("line", [(-7, 0), (7, 0)], "CHBLK", 2.2)],
    "production": [("poly", _rect(-5, -5, 5, 5), None, "CHBLK"),
                   ("ring", 0, 0, 1.6, "CHBLK", None, False)],
    "quarry": [("poly", [(-5, 4), (0, -5), (5, 4)], None, "CHBRN")],
    "tree": [("ring", 0, -3, 3.5, "CHGRN", "CHBLK", False),
             ("line", [(0, 0.5), (0, 4)], "CHBLK", 1)],
    "conifer": [("poly", [(-3.5, 2), (3.5, 2), (0, -7)], "CHGRN", "CHBLK"),
                ("line", [(0, 2), (0, 5)], "CHBLK", 1)],
    "new-object": [("ring", 0, 0, 5, None, "CHMGD", False),
                   ("line", [(-3, -3), (3, 3)], "CHMGD", 1.2),
                   ("line", [(3, -3), (-3, 3)], "CHMGD", 1.2)],
    "pile": [("ring", 0, 0, 1.8, "CHBLK", None, False)],
    "platform": [("poly", _rect(-5, -5, 5, 5), None, "CHBLK"),
                 ("ring", 0, 0, 1.8, "CHBLK", None, False)],
    "pylon": [("poly", _rect(-2.5, -2.5, 2.5, 2.5), "CHBLK", None)],
    "pier": [("poly", _rect(-7, -1.8, 7, 1.8), "CHGRD", "CSTLN")],
    "spot-height": [("ring", 0, 0, 1.3, "LANDF", None, False)],
    "point": [("ring", 0, 0, 2.4, "CHGRF", "CHGRD", False)],
    # Area symbols (the marker names of the area marker layer).
    "anchoring-prohibited": _anchor() + _CROSSED,
    "anchoring-restricted": _anchor() + _CROSSED + _note(),
    "entry-prohibited": [("ring", 0, 0, 6.5, None, "CHMGD", False),
                         ("line", [(-4, 0), (4, 0)], "CHMGD", 2.2)],
    "entry-restricted": [("ring", 0, 0, 6.5, None, "CHMGD", False),
                         ("line", [(-4, 0), (4, 0)], "CHMGD", 2.2)] + _note(9, -6),
    "fishing-prohibited": _fish() + _CROSSED,
    "fishing-restricted": _fish() + _CROSSED + _note(),
    "restricted": [("poly", [(0, -8), (7.5, 5), (-7.5, 5)], None, "CHMGD")] + _note(0, -1),
    "information": [("ring", 0, 0, 6, None, "CHMGD", False),
                    ("line", [(0, -1.5), (0, 3.5)], "CHMGD", 1.4),
                    ("ring", 0, -3.6, 0.9, "CHMGD", None, False)],
    "low-accuracy": [("line", [(-3, -3), (-2, -5.5), (1, -6), (3, -4), (2.5, -2), (0, -0.5),
                               (0, 2)], "CHMGD", 1.2), ("ring", 0, 4.5, 0.9, "CHMGD", None, False)],
    "sensitive-area": [("ring", 0, 0, 6, None, "CHGRN", False), ("ring", 0, 0, 2.4, "CHGRN",
                                                                   None, False)],
    "ferry": [("poly", [(-7, 0), (7, 0), (5, 3), (-5, 3)], None, "CHMGD"),
              ("poly", _rect(-3, 0, 3, -3), None, "CHMGD")],
    "gate": [("line", [(-6, 0), (6, 0)], "CHBLK", 1.2), ("line", [(-6, -3), (-6, 3)], "CHBLK", 1),
             ("line", [(6, -3), (6, 3)], "CHBLK", 1)],
    "bridge-opening": [("line", [(-7, -2), (-2, -2), (2, -6)], "CHGRD", 1.3),
                       ("line", [(-7, 2), (7, 2)], "CHGRD", 1.3)],
    "floating-hazard": [("ellipse", x, 0, 2.4, 1.4, None, "CHMGD", False) for x in (-4, 1)] +
                       [("line", [(-8, 0), (5.5, 0)], "CHMGD", 0.6)],
    "timber-yard": [("line", [(-6, y), (6, y)], "CHBLK", 1.2) for y in (-3, 0, 3)],
    "roro": [("poly", [(-7, 2), (7, 2), (5, 5), (-5, 5)], None, "CHMGD"),
             ("line", [(-4, 2), (-4, -4), (4, -4), (4, 2)], "CHMGD", 1)],
    "radar-conspicuous": [("line", [(-5, 3), (0, -5), (5, 3)], "CHMGD", 1.2)],
    "note": [("ring", 0, 0, 0.8, "CHGRD", None, False)],
}


# ------------------------------------------------------ the symbol table

def _words(colours):
    return [COLOUR_TOKEN[w] for w in colours.split("-")] if colours else []


def _parse(spec):
    """"shape [colours [pattern]] [+topmark] [float]" -> dict."""
    out = {"shape": None, "colours": [], "pattern": "h", "topmark": None, "float": False}
    parts = spec.split()
    out["shape"] = parts[0]
    rest = parts[1:]
    for p in rest:
        if p.startswith("+"):
            out["topmark"] = p[1:]
        elif p == "float":
            out["float"] = True
        elif not out["colours"] and all(w in COLOUR_TOKEN for w in p.split("-")):
            out["colours"] = _words(p)
        else:
            out["pattern"] = p
    return out


def _slug(spec):
    return spec.replace(" +", " top-").replace(" ", "-")


# name -> ("kind", parameters); filled below from the tables.
SYMBOLS = {}
POINT_SYMBOLS = []


def _add(acronym, category, name, kind, params):
    SYMBOLS.setdefault(name, (kind, params))
    POINT_SYMBOLS.append((acronym, category, name))


def _build_table():
    for acronym, table in AIDS.items():
        kind = "buoy" if acronym.startswith("BOY") else "beacon"
        if acronym in ("LITFLT", "LITVES"):
            kind = "vessel"
        for category, spec in table.items():
            _add(acronym, category, "%s-%s" % (kind, _slug(spec)), kind, spec)
    for category, spec in TOPMARKS.items():
        _add("TOPMAR", category, "topmark-" + _slug(spec), "topmark", spec)
    for category, spec in DAYMARKS.items():
        _add("DAYMAR", category, "daymark-" + _slug(spec), "daymark", spec)
    for category, (token, kind) in LIGHTS.items():
        word = {"CHRED": "red", "CHGRN": "green", "CHYLW": "white", "CHMGD": "magenta"}[token]
        name = {"flare": "light-" + word, "major": "light-major-" + word}.get(kind,
                                                                             "light-" + kind)
        _add("LIGHTS", category, name, "light", (token, kind))
    for acronym, table in (("LNDMRK", LANDMARKS), ("BUISGL", BUILDINGS), ("SILTNK", SILOS)):
        for category, (glyph, conspicuous) in table.items():
            name = "landmark-%s%s" % (glyph, "-conspicuous" if conspicuous else "")
            _add(acronym, category, name, "landmark", (glyph, conspicuous))
    for category, colours in LIGHT_TOWERS.items():
        _add("LNDMRK", category, "landmark-light-tower-" + _slug(colours), "tower", colours)
    for acronym, category, glyph in GLYPH_ROWS:
        _add(acronym, category, glyph, "glyph", glyph)


# Dangers and the other classes: (class, CATEGORY or None for any, glyph).
GLYPH_ROWS = (
    # Underwater rocks: a depth known (its figure is the row's label), dry,
    # always under water, awash or covering. (Their rules never give the
    # isolated danger: a rock of unknown depth is one whose EXPSOU says it
    # is not a danger.)
    ("UWTROC", 1, "danger-sounded"), ("UWTROC", 2, "danger-deep"), ("UWTROC", 3, "rock-dry"),
    ("UWTROC", 5, "rock-underwater"),
    ("UWTROC", 6, "rock-awash"), ("UWTROC", None, "rock-underwater"),
    # Wrecks: depth unknown (0), remains, the isolated danger, sounded
    # shallower than 30 m, deeper, showing hull or mast, not dangerous,
    # dangerous, sounded but of unknown quality.
    ("WRECKS", 0, "wreck-dangerous"), ("WRECKS", 1, "wreck-remains"),
    ("WRECKS", 2, "isolated-danger"), ("WRECKS", 3, "wreck-sounded"), ("WRECKS", 4, "wreck"),
    ("WRECKS", 5, "wreck-hull"), ("WRECKS", 6, "wreck"), ("WRECKS", 7, "wreck-dangerous"),
    ("WRECKS", 8, "wreck-sounded"), ("WRECKS", None, "wreck-dangerous"),
    # Obstructions: ground tackle, booms, foul ground; without a depth: any,
    # covering, drying; with one: no water level, other, deep or always under
    # water, covering, drying.
    ("OBSTRN", 1, "ground-tackle"), ("OBSTRN", 2, "boom"), ("OBSTRN", 4, "foul"),
    ("OBSTRN", 6, "obstruction"), ("OBSTRN", 7, "danger-covers"), ("OBSTRN", 8, "danger-dries"),
    ("OBSTRN", 9, "danger-sounded"), ("OBSTRN", 10, "danger-sounded"),
    ("OBSTRN", 11, "danger-deep"), ("OBSTRN", 12, "danger-covers"),
    ("OBSTRN", 13, "danger-dries"), ("OBSTRN", None, "obstruction"),
    # The other classes with rules, by the CATEGORY their rows give.
    ("CHKPNT", 1, "checkpoint"), ("CHKPNT", 2, "checkpoint"), ("CHKPNT", 3, "checkpoint"),
    ("CHKPNT", None, "checkpoint"),
    # A current's direction is not kept in the layer: no arrow.
    ("CURENT", 0, "current-mark"), ("CURENT", 1, "current-mark"),
    ("CURENT", None, "current-mark"),
    ("DAMCON", 3, "dam"), ("DAMCON", None, "dam"),
    ("DISMAR", 0, "distance-mark"), ("DISMAR", 1, "distance-board"),
    ("DISMAR", 2, "distance-board"), ("DISMAR", None, "distance-mark"),
    ("FSHFAC", 1, "fishing"), ("FSHFAC", 2, "fishing-stake"), ("FSHFAC", 3, "fishing"),
    ("FSHFAC", None, "fishing"),
    ("HRBFAC", 1, "harbour"), ("HRBFAC", 2, "harbour-fishing"), ("HRBFAC", 3, "harbour"),
    ("HRBFAC", 4, "marina"), ("HRBFAC", None, "harbour"),
    ("MORFAC", 1, "mooring-buoy"), ("MORFAC", 2, "mooring-barrel"),
    ("MORFAC", 3, "mooring-buoy"), ("MORFAC", 4, "dolphin"), ("MORFAC", 5, "dolphin-deviation"),
    ("MORFAC", 6, "bollard"), ("MORFAC", None, "dolphin"),
    ("NEWOBJ", 1, "new-object"), ("NEWOBJ", 2, "new-object"), ("NEWOBJ", None, "new-object"),
    # Production areas: any, refinery, tank farm, wind farm.
    ("PRDARE", 0, "production"), ("PRDARE", 1, "production"), ("PRDARE", 2, "tank-farm"),
    ("PRDARE", 3, "wind-farm"), ("PRDARE", None, "production"),
    ("RADSTA", 1, "radio"), ("RADSTA", 2, "radio"), ("RADSTA", None, "radio"),
    # Radio calling-in points and traffic arrows: oriented ones turn by VAL1.
    ("RDOCAL", 1, "calling-in-point"), ("RDOCAL", 2, "calling-in"), ("RDOCAL", 3, "calling-in"),
    ("RDOCAL", None, "calling-in-point"),
    ("RCTLPT", 1, "traffic-arrow"), ("RCTLPT", 2, "traffic-point"),
    ("RCTLPT", None, "traffic-point"),
    ("SLCONS", 1, "pier"), ("SLCONS", 4, "pier"), ("SLCONS", None, "pier"),
    ("VEGATN", 0, "tree"), ("VEGATN", 1, "tree"), ("VEGATN", 2, "mangrove"),
    ("VEGATN", None, "tree"),
    # Tidal streams: any, other, ebb, flood.
    ("TS_FEB", 1, "tidal-stream-point"), ("TS_FEB", 2, "tidal-stream"),
    ("TS_FEB", 3, "tidal-stream-ebb"), ("TS_FEB", 4, "tidal-stream-flood"),
    ("TS_FEB", None, "tidal-stream-point"),
    # Classes without rules of their own.
    ("ACHBRT", None, "anchor"), ("ACHARE", None, "anchor"), ("PILBOP", None, "pilot"),
    ("CGUSTA", None, "station"), ("RSCSTA", None, "station"), ("SISTAT", None, "station"),
    ("SISTAW", None, "station"), ("RDOSTA", None, "radio"), ("RTPBCN", None, "radio"),
    ("RADRFL", None, "radio"), ("FOGSIG", None, "fog-signal"), ("PILPNT", None, "pile"),
    ("OFSPLF", None, "platform"), ("PYLONS", None, "pylon"), ("LNDELV", None, "spot-height"),
    ("BERTHS", None, "harbour"), ("SMCFAC", None, "marina"),
    # Named places and seabed notes are read from their text: a faint dot.
    ("SBDARE", None, "note"), ("SEAARE", None, "note"), ("LNDRGN", None, "note"),
    ("BUAARE", None, "note"), ("LNDARE", None, "note"), ("ADMARE", None, "note"),
)

# The area marker layer's symbol names (MarkerName1, MarkerName2) drawn by
# a symbol of this set; the others have none here.
MARKER_SYMBOLS = {
    "ACHARE02": "anchor", "ACHARE51": "anchor", "ACHRES51": "anchoring-prohibited",
    "ACHRES61": "anchoring-restricted", "ACHRES71": "anchoring-restricted",
    "ENTRES51": "entry-prohibited", "ENTRES61": "entry-restricted",
    "ENTRES71": "entry-restricted", "FSHRES51": "fishing-prohibited",
    "FSHRES71": "fishing-restricted", "RSRDEF51": "restricted", "INFARE51": "information",
    "CHINFO07": "information", "ISODGR51": "isolated-danger", "LOWACC03": "low-accuracy",
    "QUAPOS01": "low-accuracy", "QUAPOS02": "low-accuracy", "QUAPOS03": "low-accuracy",
    "ESSARE01": "sensitive-area", "PSSARE01": "sensitive-area", "FRYARE51": "ferry",
    "FRYARE52": "ferry", "GATCON03": "gate", "GATCON04": "gate", "BRIDGE01": "bridge-opening",
    "FLTHAZ02": "floating-hazard", "FSHFAC02": "fishing", "FSHFAC03": "fishing",
    "HRBFAC09": "harbour", "SMCFAC02": "marina", "QUARRY01": "quarry",
    "RFNERY01": "production", "RFNERY11": "production", "TMBYRD01": "timber-yard",
    "TNKFRM01": "tank-farm", "TNKFRM11": "tank-farm", "WNDFRM51": "wind-farm",
    "WNDFRM61": "wind-farm", "ROLROL01": "roro", "RACNSP01": "radar-conspicuous",
    "DWRUTE51": "traffic-arrow", "TWRTPT52": "traffic-arrow", "TWRTPT53": "traffic-arrow",
    "RCTLPT52": "traffic-arrow", "RECTRC55": "traffic-arrow", "RECTRC56": "traffic-arrow",
    "RECTRC57": "traffic-arrow", "RECTRC58": "traffic-arrow", "TSSLPT51": "traffic-arrow",
    "FAIRWY51": "traffic-arrow", "FAIRWY52": "traffic-arrow", "CURDEF01": "current-mark",
    "CURENT01": "tidal-stream", "EBBSTR01": "tidal-stream-ebb", "FLDSTR01": "tidal-stream-flood",
}


def marker_symbol_for(marker_name):
    """The symbol of an area marker name, or None."""
    return MARKER_SYMBOLS.get(marker_name)


# Symbols drawn pointing north that turn clockwise by the row's VAL1 (the
# ORIENT of radio calling-in points, traffic arrows and tidal streams).
TURNED_BY_VAL1 = frozenset(("calling-in", "traffic-arrow", "tidal-stream", "tidal-stream-ebb",
                            "tidal-stream-flood"))

# A class's symbol when its CATEGORY has none of its own.
CLASS_FALLBACK = {
    "BOYLAT": "buoy-pillar", "BOYCAR": "buoy-pillar", "BOYISD": "buoy-pillar",
    "BOYSAW": "buoy-pillar", "BOYSPP": "buoy-pillar", "BOYINB": "buoy-pillar",
    "BCNLAT": "beacon-stake", "BCNCAR": "beacon-stake", "BCNISD": "beacon-stake",
    "BCNSAW": "beacon-stake", "BCNSPP": "beacon-stake", "LITFLT": "vessel-float",
    "LITVES": "vessel-vessel", "LIGHTS": "light-magenta", "TOPMAR": "topmark-other",
    "DAYMAR": "daymark-other", "LNDMRK": "landmark-spire", "BUISGL": "landmark-building",
    "SILTNK": "landmark-tank",
}
DEFAULT_SYMBOL = "point"

_build_table()
for _glyph_name in sorted(set(MARKER_SYMBOLS.values())):
    SYMBOLS.setdefault(_glyph_name, ("glyph", _glyph_name))
_LOOKUP = {(a, c): n for a, c, n in POINT_SYMBOLS}
for _acronym, _name in CLASS_FALLBACK.items():
    _LOOKUP.setdefault((_acronym, None), _name)


def symbol_for(acronym, category):
    """The symbol of a point icon row: its class and CATEGORY's, else its
    class's, else the generic point."""
    try:
        category = int(category) if category is not None else None
    except (TypeError, ValueError):
        category = None
    return _LOOKUP.get((acronym, category)) or _LOOKUP.get((acronym, None)) or DEFAULT_SYMBOL


def names():
    return sorted(SYMBOLS)


# ------------------------------------------------------------ drawing


def _fmt(v):
    return ("%.1f" % v).rstrip("0").rstrip(".") if abs(v) >= 0.05 else "0"


def _points(poly):
    return " ".join("%s,%s" % (_fmt(x), _fmt(y)) for x, y in poly)


def _colour(token):
    return hex_colour(token) if token else "none"


def _polygon(poly, fill, stroke="CHBLK", width=OUTLINE):
    return '<polygon points="%s" fill="%s" stroke="%s" stroke-width="%s" ' \
           'stroke-linejoin="round"/>' % (_points(poly), _colour(fill), _colour(stroke),
                                          _fmt(width) if stroke else "0")


def _painted(polys, colours, pattern, lean=0.0):
    """The body: pieces in their colours, then the outline over them; bands
    are cut upright, then the whole leans."""
    out = []
    if colours:
        for piece, token in _paint(polys, colours, pattern):
            piece = _rotate([piece], lean)[0] if lean else piece
            out.append('<polygon points="%s" fill="%s" stroke="%s" stroke-width="0.25"/>'
                       % (_points(piece), _colour(token), _colour(token)))
    for p in (_rotate(polys, lean) if lean else polys):
        out.append(_polygon(p, None))
    return out


def _glyph(items):
    out = []
    for item in items:
        kind = item[0]
        if kind == "poly":
            _, pts, fill, stroke = item
            out.append(_polygon(pts, fill, stroke))
        elif kind == "line":
            _, pts, stroke, width = item
            out.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="%s" '
                       'stroke-linecap="round" stroke-linejoin="round"/>'
                       % (_points(pts), _colour(stroke), _fmt(width)))
        elif kind in ("ring", "ellipse"):
            if kind == "ring":
                _, cx, cy, r, fill, stroke, dashed = item
                shape = '<circle cx="%s" cy="%s" r="%s"' % (_fmt(cx), _fmt(cy), _fmt(r))
            else:
                _, cx, cy, rx, ry, fill, stroke, dashed = item
                shape = '<ellipse cx="%s" cy="%s" rx="%s" ry="%s"' % (
                    _fmt(cx), _fmt(cy), _fmt(rx), _fmt(ry))
            dash = ' stroke-dasharray="1.2,1.2"' if dashed else ""
            out.append('%s fill="%s" stroke="%s" stroke-width="%s"%s/>' % (
                shape, _colour(fill), _colour(stroke), _fmt(1.0 if stroke else 0), dash))
    return out


def _topmark_polys(shape, base, lean, scale=1.0):
    polys = _shift(_scale(TOPMARK_SHAPES[shape], scale), 0, base)
    return _rotate(polys, lean) if lean else polys


def _aid(kind, spec):
    s = _parse(spec)
    out = []
    if kind == "buoy":
        out.append('<polyline points="-10,0 10,0" fill="none" stroke="%s" stroke-width="0.8"/>'
                   % hex_colour("CHBLK"))
        out += _painted(BUOY_SHAPES[s["shape"]], s["colours"], s["pattern"], LEAN)
        base, lean = FLOAT_TOP, LEAN
    elif kind == "vessel":
        body = VESSEL_SHAPES[s["shape"]]
        out += _painted(body, s["colours"], s["pattern"])
        base, lean = None, 0
    else:
        body = BEACON_SHAPES[s["shape"]]
        out += _painted(body, s["colours"], s["pattern"])
        if s["shape"] == "lattice":
            out += _glyph([("line", [(a, b), (c, d)], "CHBLK", 0.5) for a, b, c, d in LATTICE])
        base, lean = FIXED_TOP, 0
    if s["topmark"]:
        shape = AID_TOPMARKS[s["topmark"]]
        fill = AID_TOPMARK_COLOURS.get(s["topmark"], "CHBLK")
        out += _painted(_topmark_polys(shape, base, 0), [fill], "h", lean)
    out += _glyph(_position())
    return out


def _mark(kind, spec):
    """A topmark or a daymark at the top of its aid."""
    s = _parse(spec)
    scale = DAYMARK_SCALE if kind == "daymark" else 1.0
    polys = _topmark_polys(s["shape"], FLOAT_TOP if s["float"] else FIXED_TOP, 0, scale)
    colours = s["colours"] or (["CHBLK"] if kind == "topmark" else [])
    return _painted(polys, colours, s["pattern"], LEAN if s["float"] else 0.0)


def _light(token, kind):
    out = []
    if kind == "strip":
        out.append(_polygon(_rect(-8, -1.6, 8, 1.6), token))
        return out
    if kind == "flood":
        fan = [(0, 0)] + [(10 * math.sin(math.radians(a)), -10 * math.cos(math.radians(a)))
                          for a in range(-30, 31, 10)]
        out.append(_polygon(fan, token))
        return out
    major = kind == "major"
    out.append(_polygon(_flare(17.5 if major else 13.5, 5.4 if major else 4.2), token,
                        width=0.6))
    if major:
        out += _glyph([("ring", 0, 0, 2.2, "CHMGD", "CHBLK", False)])
    return out


def _tower(colours):
    parts = colours.split()
    cols = _words(parts[0])
    pattern = parts[1] if len(parts) > 1 else "h"
    body = [[(-3.2, -1.5), (3.2, -1.5), (2.2, -15), (-2.2, -15)]]
    return _painted(body, cols, pattern) + _glyph(_position())


def body(name):
    """The SVG elements of symbol `name` in its own frame (SIZE units, the
    anchor at 0, 0), for a picture that places symbols itself."""
    kind, params = SYMBOLS[name]
    if kind in ("buoy", "beacon", "vessel"):
        return _aid(kind, params)
    if kind in ("topmark", "daymark"):
        return _mark(kind, params)
    if kind == "light":
        return _light(*params)
    if kind == "landmark":
        glyph, conspicuous = params
        return _glyph(_landmark(glyph, "CHBLK" if conspicuous else "LANDF"))
    if kind == "tower":
        return _tower(params)
    return _glyph(GLYPHS[params])


def svg(name):
    """One symbol as a standalone SVG document; KeyError for an unknown name."""
    h = SIZE / 2
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="%s %s %d %d">'
            '%s</svg>\n' % (SIZE, SIZE, _fmt(-h), _fmt(-h), SIZE, SIZE, "".join(body(name))))


def colours(name):
    """The palette tokens a symbol's body is painted in (not its outline)."""
    kind, params = SYMBOLS[name]
    if kind in ("buoy", "beacon", "vessel", "topmark", "daymark"):
        return set(_parse(params)["colours"])
    if kind == "light":
        return {params[0]}
    if kind == "tower":
        return set(_words(params.split()[0]))
    return set()


def write_all(folder):
    """Writes <name>.svg for every symbol into `folder`; returns the count."""
    os.makedirs(folder, exist_ok=True)
    count = 0
    for name in names():
        with open(os.path.join(folder, name + ".svg"), "w", encoding="utf-8") as f:
            f.write(svg(name))
        count += 1
    return count


SYMBOLS.setdefault(DEFAULT_SYMBOL, ("glyph", "point"))


# --------------------------------------------------------------- legend

LEGEND_COLUMNS = 12
LEGEND_CELL = (100, 104)   # width, height of one entry, in pixels
LEGEND_SYMBOL = 80       # a symbol's drawn side, in pixels


def legend_svg(title="marlune chart symbols"):
    """A page showing every row of POINT_SYMBOLS: the symbol with its class
    and CATEGORY (and its name), grouped by class; then the area symbols."""
    from xml.sax.saxutils import escape
    cw, ch = LEGEND_CELL
    margin, heading = 16, 26
    by_class = {}
    for acronym, category, name in POINT_SYMBOLS:
        by_class.setdefault(acronym, []).append((category, name))
    parts, y = [], margin + 30
    parts.append('<text x="%d" y="%d" font-size="18" font-weight="bold" fill="#222">%s</text>'
                 % (margin, margin + 14, escape(title)))
    sections = [(acronym, [("%s %s" % (acronym, "*" if c is None else c), n) for c, n in
                           sorted(by_class[acronym], key=lambda r: (r[0] is not None, r[0] or 0))])
                for acronym in sorted(by_class)]
    sections.append(("area symbols, by the marker name of the area marker layer",
                     sorted(MARKER_SYMBOLS.items())))
    for heading_text, rows in sections:
        parts.append('<text x="%d" y="%d" font-size="14" font-weight="bold" fill="#333">%s</text>'
                     % (margin, y + 16, escape(heading_text)))
        y += heading
        for i, (label, name) in enumerate(rows):
            col, row = i % LEGEND_COLUMNS, i // LEGEND_COLUMNS
            x0, y0 = margin + col * cw, y + row * ch
            elements = "".join(body(name))
            h = SIZE / 2
            parts.append('<rect x="%d" y="%d" width="%d" height="%d" fill="#c9edff" '
                         'stroke="#b0c4cc" stroke-width="0.5"/>' % (x0 + 2, y0, cw - 4, ch - 22))
            parts.append('<svg x="%d" y="%d" width="%d" height="%d" viewBox="%s %s %d %d">%s'
                         '</svg>' % (x0 + (cw - LEGEND_SYMBOL) // 2, y0 + 3, LEGEND_SYMBOL,
                                     LEGEND_SYMBOL, _fmt(-h), _fmt(-h), SIZE, SIZE, elements))
            parts.append('<text x="%d" y="%d" font-size="10" text-anchor="middle" fill="#222">'
                         '%s</text>' % (x0 + cw // 2, y0 + ch - 11, escape(label)))
            short = name if len(name) <= 22 else name[:21] + "\u2026"
            parts.append('<text x="%d" y="%d" font-size="7" text-anchor="middle" fill="#555">'
                         '%s</text>' % (x0 + cw // 2, y0 + ch - 2, escape(short)))
        y += ((len(rows) + LEGEND_COLUMNS - 1) // LEGEND_COLUMNS) * ch + 8
    width = margin * 2 + LEGEND_COLUMNS * cw
    height = y + margin
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
            'viewBox="0 0 %d %d" font-family="sans-serif"><rect width="%d" height="%d" '
            'fill="#ffffff"/>%s</svg>\n' % (width, height, width, height, width, height,
                                            "".join(parts)))
