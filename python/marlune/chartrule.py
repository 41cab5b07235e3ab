"""Which charts and rows of a set are drawn at a display scale: one rule for
`marlune render`, the QGIS project and the README's query (the tile server
follows it too), so that no area with charts is blank at any scale.

At a display scale S (the true scale at the map's latitude), band b is
drawn when S <= BAND_MAX[b] or b is the coarsest band in the database. A
chart is drawn when its band is drawn, or when no chart of a drawn coarser
band contains its coverage. A row of a drawn chart is drawn when SCAMIN is
NULL or S <= SCAMIN, and when COVERED = 0 or no band finer than its chart's
band is drawn. Coarser charts first (band ascending, CHART_SCALE
descending), then PK_UID.

A chart is thus hidden exactly while S <= BAND_MAX of the coarsest band
whose charts contain it (that band not being the coarsest of the set) and
S > its own BAND_MAX: `fallback` gives each chart that coarsest containing
band once, and the rest is arithmetic on S.
"""
from . import blob, database

# Usage band -> coarsest display scale at which the band is drawn (None:
# any). A band is drawn down to the coarsest compilation scale of the next
# coarser band: beyond it the finer data would be shown at a quarter of its
# scale or less, packed beyond reading.
BAND_MAX = {1: None, 2: 10000000, 3: 1500000, 4: 350000, 5: 90000, 6: 22000}

# The band a chart is given by its compilation scale when the database has
# no CHART_COVERAGE row for it: the usual scale ranges of the bands, (band,
# largest CSCL).
BAND_BY_SCALE = ((6, 4000), (5, 22000), (4, 90000), (3, 350000), (2, 1500000), (1, None))


def band_of_scale(scale):
    for band, largest in BAND_BY_SCALE:
        if largest is None or (scale or 0) <= largest:
            return band


def band_max(band):
    return BAND_MAX.get(band)


def band_drawn(band, scale, coarsest):
    limit = band_max(band)
    return band == coarsest or limit is None or scale <= limit


class ChartSet:
    """The charts of a database as the rule sees them: `band` {uid: usage
    band}, `scale` {uid: CHART_SCALE}, `container` {uid: the coarsest band
    of the coarser charts whose coverage contains the chart's, or None}."""

    def __init__(self, band, scale, container, boxes=None):
        self.band, self.scale, self.container = band, scale, container
        self.boxes = boxes or {}  # {uid: (west, south, east, north)} of the coverage
        self.bands = sorted(set(band.values()))
        self.coarsest = self.bands[0] if self.bands else None

    def chart_drawn(self, uid, scale):
        b = self.band[uid]
        if band_drawn(b, scale, self.coarsest):
            return True
        m = self.container.get(uid)
        return m is None or not band_drawn(m, scale, self.coarsest)

    def finer_band_drawn(self, band, scale):
        return any(b > band and band_drawn(b, scale, self.coarsest) for b in self.bands)

    def order(self, uids):
        """Drawing order: coarser bands first, then larger CHART_SCALE."""
        return sorted(uids, key=lambda u: (self.band[u], -(self.scale.get(u) or 0), u))

    def fallback_limit(self, uid):
        """The display scale beyond which chart `uid` is drawn although its
        band is not (None: never, 0: at every scale)."""
        b = self.band[uid]
        if b == self.coarsest or band_max(b) is None:
            return None
        m = self.container.get(uid)
        if m is None:
            return band_max(b)
        if m == self.coarsest or band_max(m) is None:
            return None
        return band_max(m)


def read(conn):
    """The ChartSet of an SQLite database (coverage decoded from its blobs)."""
    charts = database.charts(conn)
    stored, shapes = {}, {}
    try:
        for uid, band, data in conn.execute(
                "SELECT CHART_UID, USAGE_BAND, Geometry FROM CHART_COVERAGE"):
            if band is not None:
                stored[uid] = band
            try:
                geom = blob.decode(data) if data is not None else None
            except blob.BlobError:
                geom = None
            if geom is not None and geom.polygons:
                shapes[uid] = geom.polygons
    except database.sqlite3.Error:  # a database written before chart coverage was stored
        pass
    band = {c["uid"]: stored.get(c["uid"]) or band_of_scale(c["scale"] or 0) for c in charts}
    scale = {c["uid"]: c["scale"] for c in charts}
    return ChartSet(band, scale, containers(band, shapes),
                    {u: _box(p) for u, p in shapes.items()})


def containers(band, shapes):
    """{uid: coarsest band of a coarser chart whose coverage contains the
    chart's} for the charts with a coverage; None where no chart does."""
    boxes = {u: _box(p) for u, p in shapes.items()}
    grid = _Grid(boxes)
    edges = {}  # uid -> _Edges of its coverage, made once
    out = {}
    for uid, polys in shapes.items():
        best = None
        # Coarser first: the first chart that contains it is the coarsest.
        for other in sorted(grid.holding(boxes[uid]), key=lambda o: (band.get(o) or 0, o)):
            if band.get(other) is None or band[other] >= band.get(uid, 0):
                continue
            if best is not None and band[other] >= best:
                break
            if not _box_within(boxes[uid], boxes[other]):
                continue
            if other not in edges:
                edges[other] = _Edges(shapes[other])
            # Inside its box, the chart is inside what holds the box: a test
            # of four corners before one of every vertex.
            x0, y0, x1, y1 = boxes[uid]
            frame = [[[(x0, y0), (x1, y0), (x1, y1), (x0, y1), (x0, y0)]]]
            if contains(shapes[other], frame, edges[other]) or \
                    contains(shapes[other], polys, edges[other]):
                best = band[other]
        out[uid] = best
    return out


class _Grid:
    """Boxes by the one-degree cells they touch, so that the charts that may
    contain a box are found without comparing every pair of a national set:
    a box that contains another touches the cell of its centre. A box over
    more cells than CELLS is kept aside and always offered."""

    CELLS = 400

    def __init__(self, boxes):
        import math
        self.cells, self.wide = {}, []
        self.floor = math.floor
        for uid, (x0, y0, x1, y1) in boxes.items():
            if x1 < x0 or y1 < y0:
                continue
            cx0, cy0, cx1, cy1 = (math.floor(x0), math.floor(y0), math.floor(x1),
                                  math.floor(y1))
            if (cx1 - cx0 + 1) * (cy1 - cy0 + 1) > self.CELLS:
                self.wide.append(uid)
                continue
            for cx in range(cx0, cx1 + 1):
                for cy in range(cy0, cy1 + 1):
                    self.cells.setdefault((cx, cy), []).append(uid)

    def holding(self, box):
        """The boxes that may contain `box`."""
        if box[2] < box[0] or box[3] < box[1]:
            return []
        centre = (self.floor((box[0] + box[2]) / 2), self.floor((box[1] + box[3]) / 2))
        return self.wide + self.cells.get(centre, [])


# ------------------------------------------------------------ containment

def _box(polygons):
    xs = [p[0] for poly in polygons for ring in poly for p in ring]
    ys = [p[1] for poly in polygons for ring in poly for p in ring]
    return (min(xs), min(ys), max(xs), max(ys)) if xs else (0.0, 0.0, -1.0, -1.0)


def _box_within(inner, outer):
    return (outer[0] <= inner[0] and outer[1] <= inner[1] and inner[2] <= outer[2]
            and inner[3] <= outer[3])


def _edges(polygons):
    for poly in polygons:
        for ring in poly:
            for i in range(len(ring) - 1):
                yield ring[i], ring[i + 1]


def _orient(a, b, c):
    v = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
    return (v > 0) - (v < 0)


def _on_segment(p, a, b):
    return (_orient(a, b, p) == 0 and min(a[0], b[0]) <= p[0] <= max(a[0], b[0])
            and min(a[1], b[1]) <= p[1] <= max(a[1], b[1]))


def _crosses(a, b, c, d):
    """The segments cross at a point inside both (touching does not count)."""
    o1, o2, o3, o4 = _orient(a, b, c), _orient(a, b, d), _orient(c, d, a), _orient(c, d, b)
    return o1 * o2 < 0 and o3 * o4 < 0


def _locate(p, polygons):
    """1 inside, 0 on the boundary, -1 outside of a multipolygon."""
    return _Edges(polygons).locate(p)


class _Edges:
    """A multipolygon's edges in horizontal bands: a point or an edge meets
    only the edges of the bands its y range covers, where a coverage of a
    few thousand vertices would otherwise have every point compared with
    every edge (minutes for a national set's harbour charts)."""

    def __init__(self, polygons):
        self.edges = list(_edges(polygons))
        ys = [y for a, b in self.edges for y in (a[1], b[1])]
        self.y0, y1 = (min(ys), max(ys)) if ys else (0.0, 0.0)
        self.count = max(1, len(self.edges) // 4)
        self.height = (y1 - self.y0) / self.count or 1.0
        self.bands = [[] for _ in range(self.count)]
        for edge in self.edges:
            a, b = edge
            for k in range(self.band(min(a[1], b[1])), self.band(max(a[1], b[1])) + 1):
                self.bands[k].append(edge)

    def band(self, y):
        return min(self.count - 1, max(0, int((y - self.y0) / self.height)))

    def near(self, lo_y, hi_y):
        """The edges of the bands from lo_y to hi_y (an edge may come twice)."""
        for k in range(self.band(lo_y), self.band(hi_y) + 1):
            yield from self.bands[k]

    def locate(self, p):
        """1 inside, 0 on the boundary, -1 outside."""
        px, py = p[0], p[1]
        inside = False
        # Every edge that spans py, or ends on it, lies in py's band.
        for a, b in self.bands[self.band(py)] if self.edges else ():
            above_a, above_b = a[1] > py, b[1] > py
            if above_a != above_b or a[1] == py or b[1] == py:
                if _on_segment(p, a, b):
                    return 0
            if above_a != above_b:
                x = a[0] + (py - a[1]) * (b[0] - a[0]) / (b[1] - a[1])
                if x > px:
                    inside = not inside
        return 1 if inside else -1


def contains(outer, inner, outer_edges=None):
    """Whether multipolygon `outer` contains `inner` (lists of polygons, each
    a list of closed rings, exterior first): every vertex of `inner` inside
    or on `outer`, no edges crossing, and no vertex of `outer` inside
    `inner` (a hole of `outer` under `inner`). `outer_edges`: _Edges(outer)
    when made already."""
    if not inner or not outer:
        return False
    outer_edges = outer_edges or _Edges(outer)
    for poly in inner:
        for ring in poly:
            if any(outer_edges.locate(p) < 0 for p in ring):
                return False
    for a, b in _edges(inner):
        lo_x, hi_x, lo_y, hi_y = min(a[0], b[0]), max(a[0], b[0]), min(a[1], b[1]), max(a[1], b[1])
        for c, d in outer_edges.near(lo_y, hi_y):
            if max(c[0], d[0]) < lo_x or min(c[0], d[0]) > hi_x or max(c[1], d[1]) < lo_y \
                    or min(c[1], d[1]) > hi_y:
                continue
            if _crosses(a, b, c, d):
                return False
    box = _box(inner)
    inner_edges = None
    for poly in outer:
        for ring in poly:
            for p in ring:
                if box[0] <= p[0] <= box[2] and box[1] <= p[1] <= box[3]:
                    inner_edges = inner_edges or _Edges(inner)
                    if inner_edges.locate(p) > 0:
                        return False
    return True
