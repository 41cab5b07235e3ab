"""Decoding of SpatiaLite geometry blobs, so that the tool can read geometry
with Python's own sqlite3, which cannot load the SpatiaLite extension.

Layout of a blob (all numbers in the byte order given by byte 1):

    offset  size  content
    0       1     0x00 start
    1       1     byte order: 0x01 little endian, 0x00 big endian
                  (0x81 / 0x80: the "tiny point" form, see below)
    2       4     SRID, int32
    6       32    MBR: min x, min y, max x, max y, doubles
    38      1     0x7C end of MBR
    39      4     class type, int32
    43      ...   body of the class
    last    1     0xFE end

Class types: 1 point, 2 line string, 3 polygon, 4 multi-point, 5 multi-line
string, 6 multi-polygon, 7 collection; +1000 with Z, +2000 with M, +3000 with
Z and M; +1000000 a compressed line string or polygon. Bodies: a point is its
coordinates; a line string an int32 count and its points; a polygon an int32
ring count and its rings as line strings; a collection an int32 count of
entities, each 0x69 followed by its own int32 class type and body.
Compressed line strings keep their first and last points as doubles and the
others as float32 offsets from the previous point (an M value stays a double).

Tiny point: 0x00, 0x81 or 0x80, SRID int32, class int32 (1, 1001, 2001,
3001), the coordinates as doubles, 0xFE; it has no MBR.
"""
import math
import struct

_START, _MBR_END, _ENTITY, _END = 0x00, 0x7C, 0x69, 0xFE
_HEADER = 43  # start, order, SRID, MBR, MBR end, class type


class BlobError(ValueError):
    """The bytes are not a well-formed SpatiaLite geometry blob."""


class Geometry:
    """A decoded geometry, flattened into its parts: `points` (tuples of x,
    y and, where present, z), `lines` (lists of (x, y)) and `polygons` (lists
    of rings, the first one the exterior, each a list of (x, y))."""

    __slots__ = ("srid", "mbr", "points", "lines", "polygons")

    def __init__(self, srid, mbr):
        self.srid = srid
        self.mbr = mbr
        self.points = []
        self.lines = []
        self.polygons = []

    def is_empty(self):
        return not (self.points or self.lines or self.polygons)


class _Reader:
    def __init__(self, data, order, end):
        self.data = data
        self.order = order
        self.pos = 0
        self.end = end  # index one past the last body byte

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > self.end:
            raise BlobError("blob ends inside its geometry (at byte %d)" % self.pos)
        values = struct.unpack_from(self.order + fmt, self.data, self.pos)
        self.pos += size
        return values

    def count(self, min_item_size):
        (n,) = self.take("i")
        # A count larger than the bytes left could hold is damage, not data:
        # refuse it before building anything of that size.
        if n < 0 or n * min_item_size > self.end - self.pos:
            raise BlobError("impossible count %d at byte %d" % (n, self.pos - 4))
        return n


def _dims(class_type):
    """(base class, has z, has m, compressed) of a class type."""
    compressed = class_type >= 1000000
    t = class_type - 1000000 if compressed else class_type
    base, variant = t % 1000, t // 1000
    if base < 1 or base > 7 or variant > 3:
        raise BlobError("unknown class type %d" % class_type)
    return base, variant in (1, 3), variant in (2, 3), compressed


def _point(r, has_z, has_m):
    n = 2 + has_z + has_m
    v = r.take("%dd" % n)
    return v[:3] if has_z else v[:2]


def _line(r, has_z, has_m, compressed):
    width = 2 + has_z + has_m
    if not compressed:
        n = r.count(8 * width)
        if n == 0:
            return []
        flat = r.take("%dd" % (n * width))
        if width == 2:
            # The common case, a national set's coverage among it: one zip.
            return list(zip(flat[0::2], flat[1::2]))
        return [tuple(flat[i:i + 2 + has_z]) for i in range(0, n * width, width)]
    # Middle points: float32 offsets for x, y (and z); m stays a double.
    middle_size = 4 * (2 + has_z) + 8 * has_m
    n = r.count(middle_size)
    pts = []
    for i in range(n):
        if i == 0 or i == n - 1:
            p = _point(r, has_z, has_m)
        else:
            d = r.take("%df" % (2 + has_z))
            if has_m:
                r.take("d")
            prev = pts[-1]
            p = tuple(prev[k] + d[k] for k in range(2 + has_z))
        pts.append(p)
    return pts


def _body(r, class_type, geom, depth):
    base, has_z, has_m, compressed = _dims(class_type)
    if base == 1:
        if compressed:
            raise BlobError("compressed point class %d" % class_type)
        geom.points.append(_point(r, has_z, has_m))
    elif base == 2:
        line = _line(r, has_z, has_m, compressed)
        geom.lines.append([p[:2] for p in line] if has_z else line)
    elif base == 3:
        rings = [_line(r, has_z, has_m, compressed) for _ in range(r.count(4))]
        if has_z:
            rings = [[p[:2] for p in ring] for ring in rings]
        geom.polygons.append(rings)
    else:
        if compressed or depth > 0:
            raise BlobError("nested collection class %d" % class_type)
        for _ in range(r.count(5)):
            (marker,) = r.take("B")
            if marker != _ENTITY:
                raise BlobError("entity marker 0x%02X instead of 0x69 at byte %d"
                                % (marker, r.pos - 1))
            (sub,) = r.take("i")
            sub_base = _dims(sub)[0]
            if base in (4, 5, 6) and sub_base != base - 3:
                raise BlobError("class %d inside a collection of class %d" % (sub, class_type))
            _body(r, sub, geom, depth + 1)


def decode(blob):
    """Decodes one blob into a Geometry. Raises BlobError for anything that is
    not a complete, well-formed blob; never reads past its end."""
    if blob is None:
        return None
    data = bytes(blob)
    if len(data) < 2 or data[0] != _START or data[-1] != _END:
        raise BlobError("not a SpatiaLite geometry blob")
    order_byte = data[1]
    if order_byte in (0x80, 0x81):
        order = "<" if order_byte == 0x81 else ">"
        r = _Reader(data, order, len(data) - 1)
        r.pos = 2
        srid, class_type = r.take("ii")
        base, has_z, has_m, compressed = _dims(class_type)
        if base != 1 or compressed:
            raise BlobError("tiny point blob of class %d" % class_type)
        p = _point(r, has_z, has_m)
        geom = Geometry(srid, (p[0], p[1], p[0], p[1]))
        geom.points.append(p)
    elif order_byte in (0x00, 0x01):
        order = "<" if order_byte == 0x01 else ">"
        if len(data) < _HEADER + 1 or data[38] != _MBR_END:
            raise BlobError("blob header damaged")
        r = _Reader(data, order, len(data) - 1)
        r.pos = 2
        (srid,) = r.take("i")
        mbr = r.take("4d")
        r.pos = 39
        (class_type,) = r.take("i")
        geom = Geometry(srid, mbr)
        _body(r, class_type, geom, 0)
    else:
        raise BlobError("unknown byte order mark 0x%02X" % order_byte)
    if r.pos != r.end:
        raise BlobError("%d stray bytes after the geometry" % (r.end - r.pos))
    return geom


def _is_position(x, y):
    return math.isfinite(x) and math.isfinite(y) and not (x == 0.0 and y == 0.0)


def extent(blob):
    """(min x, min y, max x, max y) of a blob's positions, or None when it
    holds none. The box stored in the header is used as it is unless it
    touches a zero or a non-finite value: then the geometry is decoded and
    the (0, 0) filler points older conversions wrote are left out. Raises
    BlobError as `decode` does."""
    if blob is None:
        return None
    data = bytes(blob)
    if len(data) >= _HEADER + 1 and data[0] == _START and data[1] in (0, 1) \
            and data[38] == _MBR_END:
        box = struct.unpack_from("<4d" if data[1] == 1 else ">4d", data, 6)
        if all(math.isfinite(v) and v != 0.0 for v in box) and box[0] <= box[2] \
                and box[1] <= box[3]:
            return box
    geom = decode(data)
    pts = [p for p in geom.points if _is_position(p[0], p[1])]
    for line in geom.lines + [ring for poly in geom.polygons for ring in poly]:
        pts.extend(p for p in line if _is_position(p[0], p[1]))
    if not pts:
        return None
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    return min(xs), min(ys), max(xs), max(ys)
