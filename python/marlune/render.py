"""A quick-look SVG picture of one converted chart, drawn from the database
alone (geometry decoded by `blob`, no SpatiaLite needed).

The map is in Mercator, as charts are, fitted to the chart's own geometry.
Symbol and text sizes are in pixels, so they stay legible at any chart
scale; soundings are thinned so that no two overlap, the shallowest kept.
Styles are tables keyed by object class acronym (from the catalogue file),
so that a class's look is a row, not a branch.
"""
import math
import os
import subprocess
import tempfile
from xml.sax.saxutils import escape

from . import blob, catalogue, database, styles, symbols
from .palette import PALETTE
from . import layers as layers_table

# Depth and dredged areas take the shades of the QGIS styles, by the same
# rule from both depth limits (styles.depth_shade): one picture whichever
# program draws it.
DEPTH_LEGEND = "depth (m)"
LAND = ("#%02x%02x%02x" % PALETTE["LANDA"], "#%02x%02x%02x" % PALETTE["CSTLN"])
NO_DATA = "#ececec"

# Area fill layer: acronym -> (fill, opacity); classes not listed get the
# default; None means the class is not filled (it would hide the depths).
AREA_FILLS = {
    "BUAARE": ("#b89c68", 0.8), "BUISGL": ("#8c7450", 0.9), "LAKARE": ("#9cc6ea", 1.0),
    "RIVERS": ("#9cc6ea", 1.0), "VEGATN": ("#9ebf7f", 0.6), "UNSARE": ("#c8c8c8", 0.7),
    "DOCARE": ("#9cc6ea", 0.6), "PONTON": ("#8c7450", 0.9), "HULKES": ("#8c7450", 0.9),
    "SEAARE": None, "SBDARE": None, "TSSLPT": None, "TSEZNE": ("#d070c0", 0.2),
    "SNDWAV": None, "ICEARE": ("#ffffff", 0.5),
}
DEFAULT_AREA_FILL = ("#a08c64", 0.35)
OBSTRN_FILL = ("#5a7aa0", 0.35)

# Lines and area boundaries: acronym -> (stroke, width px, dash).
LINE_STYLES = {
    "COALNE": ("#3a3a3a", 1.2, None), "SLCONS": ("#3a3a3a", 1.2, None),
    "DEPCNT": ("#6b8fb3", 0.6, None), "NAVLNE": ("#b0308f", 0.7, "6 3"),
    "RECTRC": ("#3a3a3a", 0.8, "6 3"), "CBLSUB": ("#b0308f", 0.6, "2 2"),
    "PIPSOL": ("#b0308f", 0.6, "4 2 1 2"), "BRIDGE": ("#3a3a3a", 1.5, None),
    "RIVERS": ("#4f86c0", 0.8, None), "ROADWY": ("#8a6a40", 0.7, None),
    "RAILWY": ("#3a3a3a", 0.7, "5 2"), "FNCLNE": ("#6a6a6a", 0.5, "2 2"),
}
DEFAULT_LINE = ("#7a7a7a", 0.5, None)
BOUNDARY_STYLES = {
    "RESARE": ("#b0308f", 0.8, "8 3"), "ACHARE": ("#b0308f", 0.8, "8 3"),
    "CBLARE": ("#b0308f", 0.7, "8 3"), "PIPARE": ("#b0308f", 0.7, "8 3"),
    "FAIRWY": ("#b0308f", 0.7, "3 3"), "DRGARE": ("#707070", 0.6, "4 2"),
    "ADMARE": ("#707070", 0.6, "10 3 2 3"),
}
DEFAULT_BOUNDARY = ("#9a7fa8", 0.5, "4 3")

# Point icon layer: drawn with the chart symbols (symbols.py); the legend
# shows each group of classes by its most frequent symbol.
POINT_GROUPS = (
    ("lights", ("LIGHTS",)),
    ("buoys", ("BOYCAR", "BOYINB", "BOYISD", "BOYLAT", "BOYSAW", "BOYSPP", "LITFLT", "LITVES")),
    ("beacons", ("BCNCAR", "BCNISD", "BCNLAT", "BCNSAW", "BCNSPP", "DAYMAR", "TOPMAR")),
    ("hazards", ("WRECKS", "UWTROC", "OBSTRN")),
    ("landmarks", ("LNDMRK", "BUISGL", "SILTNK", "CHIMNY")),
    ("other points", ()),
)
# A symbol's square on the picture, in pixels.
SYMBOL_PX = 34.0
# Mark shapes, drawn around (0, 0) in pixels.
MARKS = {
    "marker": '<rect x="-2" y="-2" width="4" height="4" fill="none" stroke="{c}" '
              'stroke-width="0.8"/>',
}
MARKER_COLOUR = "#b0308f"
# Area symbol classes that inform rather than warn: magnetic variation, tide
# and tidal stream tables. An overview would be strewn with them.
INFORMATION_MARKERS = frozenset(("MAGVAR", "T_HMON", "T_NHMN", "T_TIMS", "TS_PRH", "TS_PNH",
                                 "TS_PAD", "TS_TIS"))
SOUNDING_COLOUR = "#22384f"

TITLE_H, LEGEND_W, MARGIN = 54, 260, 34


def load_acronyms(resources):
    """{object class code: acronym} from s57objectclasses.csv; empty when
    the file cannot be read (the picture then falls back to default styles)."""
    try:
        return catalogue.object_class_acronyms(resources)
    except OSError:
        return {}


def _finite(p):
    return math.isfinite(p[0]) and math.isfinite(p[1]) and abs(p[1]) <= 90 and abs(p[0]) <= 360


def _real(points):
    """Drops coordinates that are not positions: non-finite values, and the
    exact (0, 0) that older conversions used as filler in line geometries."""
    return [p for p in points if _finite(p) and not (p[0] == 0.0 and p[1] == 0.0)]


class Feature:
    __slots__ = ("objl", "values", "geom", "rank")

    def __init__(self, objl, values, geom, rank=0):
        self.objl, self.values, self.geom, self.rank = objl, values, geom, rank


# The own columns read of each drawn layer kind.
_LAYER_COLUMNS = {layer.kind: layer.render_columns for layer in layers_table.LAYERS}


def load_layers(conn, chart_uid=None, bbox=None, scale=None, ranks=None, covered_kept=()):
    """{layer kind: [Feature]} from the untiled layer tables, and the number
    of blobs that could not be decoded. Rows of one chart (`chart_uid`), or
    of the whole set: then without the rows a finer chart covers (COVERED)
    unless their chart is in `covered_kept`, those whose SCAMIN is under the
    display `scale`, and those of charts that `ranks` ({CHARTID: drawing
    rank}) leaves out; `bbox` (west, south,
    east, north) keeps the rows whose box meets it."""
    layers, bad = {}, 0
    for table in database.layer_tables(conn):
        kind = database.layer_kind(table)
        if kind not in _LAYER_COLUMNS:
            continue
        have = {r[1].upper() for r in conn.execute('PRAGMA table_info("%s")' % table)}
        geometry = "Geometry"
        if kind == "AREA_COMMON_L" and "VISIBLEGEOMETRY" in have:
            # The boundary without the edges that a chart marks as data
            # limit or masked.
            geometry = "VisibleGeometry"
        cols = ", ".join(('"%s"' % c) for c in ("CHARTID", "OBJL") + _LAYER_COLUMNS[kind]
                         + (geometry,))
        where, params = ['"%s" IS NOT NULL' % geometry], []
        if chart_uid is not None:
            where.append("CHARTID = ?")
            params.append(chart_uid)
        else:
            if "COVERED" in have:
                kept = sorted(covered_kept)
                where.append("(coalesce(COVERED, 0) = 0%s)" % (
                    " OR CHARTID IN (%s)" % ", ".join(map(str, kept)) if kept else ""))
            if "SCAMIN" in have and scale:
                where.append("(SCAMIN IS NULL OR SCAMIN >= ?)")
                params.append(scale)
        if bbox is not None:
            index = "idx_%s_%s" % (table, geometry)
            try:
                conn.execute('SELECT 1 FROM "%s" LIMIT 0' % index)
                where.append('PK_UID IN (SELECT pkid FROM "%s" WHERE xmin <= ? AND xmax >= ? '
                             'AND ymin <= ? AND ymax >= ?)' % index)
                params += [bbox[2], bbox[0], bbox[3], bbox[1]]
            except database.sqlite3.Error:  # no spatial index, or no R*Tree: boxes below
                pass
        sql = 'SELECT %s FROM "%s" WHERE %s ORDER BY PK_UID' % (cols, table, " AND ".join(where))
        for row in conn.execute(sql, params):
            rank = 0
            if ranks is not None:
                if row[0] not in ranks:
                    continue
                rank = ranks[row[0]]
            try:
                geom = blob.decode(row[-1])
                box = blob.extent(row[-1]) if bbox is not None else None
            except blob.BlobError:
                bad += 1
                continue
            if geom is None:
                continue
            if box is not None and (box[0] > bbox[2] or box[2] < bbox[0] or box[1] > bbox[3]
                                    or box[3] < bbox[1]):
                continue
            layers.setdefault(kind, []).append(Feature(row[1], row[2:-1], geom, rank))
    return layers, bad


def display_scale(extent, width, dpi=96.0):
    """Scale denominator of `extent` (degrees) drawn `width` pixels wide."""
    lon0, lat0, lon1, lat1 = extent
    ground = math.radians(lon1 - lon0) * 6378137.0 * math.cos(math.radians((lat0 + lat1) / 2))
    return ground / (width / dpi * 0.0254)


def chart_ranks(conn, scale, charts=None):
    """({CHART_UID: rank} of the charts drawn at display `scale`, the set of
    those whose covered rows are drawn too), by the set's drawing rule
    (chartrule): coarser charts rank lower (drawn first); a chart whose
    band is not drawn at this scale is drawn all the same where no chart of
    a drawn coarser band contains it; a chart's rows that a finer chart
    covers are drawn only while no finer band is drawn."""
    from . import chartrule
    charts = charts or chartrule.read(conn)
    drawn = charts.order(u for u in charts.band if charts.chart_drawn(u, scale))
    ranks = {u: i for i, u in enumerate(drawn)}
    return ranks, {u for u in drawn if not charts.finer_band_drawn(charts.band[u], scale)}


class Projection:
    """Mercator fitted to an extent: lon/lat degrees to SVG pixels."""

    def __init__(self, extent, width):
        lon0, lat0, lon1, lat1 = extent
        self.x0, self.x1 = lon0, lon1
        self.y0, self.y1 = self._merc(lat0), self._merc(lat1)
        self.scale = width / (self.x1 - self.x0)
        self.width = width
        self.height = (self.y1 - self.y0) * self.scale
        self.mid_lat = (lat0 + lat1) / 2
        # Degrees of latitude span the fewest pixels where cos(lat) is least.
        self.cos_extreme = math.cos(math.radians(min(85.0, max(abs(lat0), abs(lat1)))))

    @staticmethod
    def _merc(lat):
        lat = max(-85.0, min(85.0, lat))
        return math.degrees(math.log(math.tan(math.pi / 4 + math.radians(lat) / 2)))

    def __call__(self, lon, lat):
        return (MARGIN + (lon - self.x0) * self.scale,
                TITLE_H + (self.y1 - self._merc(lat)) * self.scale)

    def pixels_per_nm(self):
        return self.scale / 60.0 / math.cos(math.radians(self.mid_lat))


def fit_extent(layers, width, max_aspect=1.6, pad=True):
    """Bounding box of the chart's positions, padded by 2 %, then widened in
    one direction so that the map is neither taller than `max_aspect` times
    its width nor flatter than a quarter of it."""
    xs, ys = [], []
    for feats in layers.values():
        for f in feats:
            g = f.geom
            for pts in [g.points] + g.lines + [r for poly in g.polygons for r in poly]:
                for p in _real(pts):
                    xs.append(p[0])
                    ys.append(p[1])
    if not xs:
        return None
    lon0, lon1, lat0, lat1 = min(xs), max(xs), min(ys), max(ys)
    pad_x = max((lon1 - lon0) * 0.02, 0.002) if pad else 0.0
    pad_y = max((lat1 - lat0) * 0.02, 0.002) if pad else 0.0
    lon0, lon1, lat0, lat1 = lon0 - pad_x, lon1 + pad_x, lat0 - pad_y, lat1 + pad_y
    proj = Projection((lon0, lat0, lon1, lat1), width)
    ratio = proj.height / proj.width
    if ratio > max_aspect:
        grow = (lon1 - lon0) * (ratio / max_aspect - 1) / 2
        lon0, lon1 = lon0 - grow, lon1 + grow
    elif ratio < 0.25:
        span = proj.y1 - proj.y0
        grow = span * (0.25 / ratio - 1) / 2
        inv = lambda y: math.degrees(2 * math.atan(math.exp(math.radians(y))) - math.pi / 2)
        lat0, lat1 = inv(proj.y0 - grow), inv(proj.y1 + grow)
    return lon0, lat0, lon1, lat1


def _num(v):
    text = "%.1f" % v
    return text[:-2] if text.endswith(".0") else text


def _path(rings, proj, close, tolerance=0.6):
    """SVG path data in relative steps of tenths of a pixel; vertices closer
    than `tolerance` pixels to the last one kept are dropped (a quick look
    needs no sub-pixel detail), the last vertex of each ring always kept."""
    out = []
    # The same test in degrees first, so that a vertex dropped costs no
    # projection: a whole set drawn small is millions of them.
    d_lon = tolerance / proj.scale
    d_lat = d_lon * proj.cos_extreme
    for ring in rings:
        ring = _real(ring)
        steps, last, prev, kept = [], None, None, None
        end = len(ring) - 1
        for i, (lon, lat) in enumerate(ring):
            if kept is not None and i != end and abs(lon - kept[0]) < d_lon \
                    and abs(lat - kept[1]) < d_lat:
                continue
            x, y = proj(lon, lat)
            if last is not None and abs(x - last[0]) < tolerance and abs(y - last[1]) < tolerance \
                    and i != end:
                continue
            last, kept = (x, y), (lon, lat)
            q = (round(x * 10), round(y * 10))  # tenths, so that steps add up exactly
            if prev is None:
                steps.append("M%s %s" % (_num(q[0] / 10), _num(q[1] / 10)))
            elif q != prev:
                steps.append("%s %s" % (_num((q[0] - prev[0]) / 10), _num((q[1] - prev[1]) / 10)))
            prev = q
        if len(steps) >= 2:
            out.append(steps[0] + "l" + " ".join(steps[1:]) + ("z" if close else ""))
    return "".join(out)


def _hex(token):
    return "#%02x%02x%02x" % PALETTE[token]


def _depth_band(drval1, drval2):
    """(legend label, fill) of a depth or dredged area."""
    _, label, token = styles.depth_shade(drval1, drval2)
    return label, _hex(token)


def _style(table, acronym, default):
    return table.get(acronym, default) if acronym else default


def _stroke(style):
    colour, width, dash = style
    return 'fill="none" stroke="%s" stroke-width="%s"%s' % (
        colour, width, ' stroke-dasharray="%s"' % dash if dash else "")


def _sounding_text(depth):
    """Chart convention: whole metres, tenths as a smaller figure below 31 m."""
    if depth < 0:
        whole, tenth = divmod(round(-depth * 10), 10)
        return "%d" % whole, ("%d" % tenth if tenth else ""), True
    whole, tenth = divmod(round(depth * 10), 10)
    if depth >= 31:
        return "%d" % round(depth), "", False
    return "%d" % whole, ("%d" % tenth if tenth else ""), False


def _nice(value, steps):
    best = steps[0]
    for s in steps:
        if s <= value:
            best = s
    return best


def _dm(value, pos, neg):
    hemi = pos if value >= 0 else neg
    value = abs(value)
    deg = int(value)
    minutes = (value - deg) * 60
    if abs(minutes - round(minutes)) < 1e-6:
        return "%d\u00b0%02d'%s" % (deg, round(minutes), hemi)
    return "%d\u00b0%04.1f'%s" % (deg, minutes, hemi)


class _Svg:
    def __init__(self):
        self.parts = []

    def add(self, text):
        self.parts.append(text)


def render_chart(conn, chart, width=1200, resources=None, all_markers=False):
    """SVG text of one chart (a catalogue entry of `database.charts`) and a
    one-line summary of what was drawn. Area symbols of INFORMATION_MARKERS
    classes are left out unless `all_markers`."""
    layers, bad = load_layers(conn, chart["uid"])
    return _render(layers, bad, fit_extent(layers, width), width, resources, all_markers,
                   lambda svg, extent: _title(svg, chart, extent))


def render_set(conn, width=1200, resources=None, all_markers=False, bbox=None):
    """SVG text of every chart of the database (or of the part `bbox`, west,
    south, east, north in degrees) drawn as one chart, and a summary: the
    charts of each band drawn above the coarser ones, the rows that a finer
    chart covers left out, bands and SCAMIN followed at the picture's
    scale. None when the database has nothing to draw there."""
    extent = bbox
    if extent is None:
        from . import project
        extent = project.SetInfo(conn).extent
        if extent is None:
            boxes = database.chart_extents(conn).values()
            if not boxes:
                return None, "nothing to draw"
            extent = (min(b[0] for b in boxes), min(b[1] for b in boxes),
                      max(b[2] for b in boxes), max(b[3] for b in boxes))
        pad_x, pad_y = (extent[2] - extent[0]) * 0.02, (extent[3] - extent[1]) * 0.02
        extent = (extent[0] - pad_x, extent[1] - pad_y, extent[2] + pad_x, extent[3] + pad_y)
    from . import chartrule
    charts = chartrule.read(conn)
    if bbox is not None:
        boxes = dict(database.chart_extents(conn), **charts.boxes) \
            if len(charts.boxes) < len(charts.band) else charts.boxes
        if not any(b[0] <= bbox[2] and b[2] >= bbox[0] and b[1] <= bbox[3] and b[3] >= bbox[1]
                   for b in boxes.values()):
            return None, "no chart in the box %g %g %g %g (W S E N)" % tuple(bbox)
    extent = _fit(extent, width)
    scale = display_scale(extent, width)
    ranks, kept = chart_ranks(conn, scale, charts)
    layers, bad = load_layers(conn, bbox=bbox, scale=scale, ranks=ranks, covered_kept=kept)
    n = len(database.charts(conn))

    def title(svg, box):
        svg.add('<text x="%d" y="24" font-size="17" font-weight="bold" fill="#222222">%s</text>'
                % (MARGIN, escape("%d chart%s as one chart" % (n, "" if n == 1 else "s"))))
        sub = "display scale 1:%s  \u00b7  %d of them drawn at this scale" % (
            format(int(round(scale, -2 if scale > 1000 else 0)), ","), len(ranks))
        if box:
            sub += "  \u00b7  %s to %s, %s to %s" % (_dm(box[1], "N", "S"), _dm(box[3], "N", "S"),
                                                    _dm(box[0], "E", "W"), _dm(box[2], "E", "W"))
        svg.add('<text x="%d" y="42" font-size="11" fill="#444444">%s</text>'
                % (MARGIN, escape(sub)))

    svg, stats = _render(layers, bad, extent, width, resources, all_markers, title)
    return svg, "1:%d, %s" % (scale, stats)


def _fit(extent, width, max_aspect=1.6):
    """`extent` widened as fit_extent does when too tall or too flat."""
    return fit_extent({"": [Feature(0, (), _Box(extent))]}, width, max_aspect, pad=False)


class _Box:
    def __init__(self, extent):
        self.points = [(extent[0], extent[1]), (extent[2], extent[3])]
        self.lines, self.polygons = [], []


_AREA_AND_LINE_KINDS = ("AREA_DEPARE", "AREA_DRGARE", "AREA_LNDARE", "AREA_COMMON_A",
                        "AREA_OBSTRN", "AREA_COMMON_L", "LINE_COMMON_ML")


def _draw_areas(layers, svg, proj, acr, counts, bands_used, fills_used, lines_used):
    """Depth and dredged areas shaded by their depth range; land, then the
    area fills (built-up areas, lakes...) and obstructions on it; area
    boundaries and lines. Areas have no outline of their own: the edge of a
    chart's data is no shore, and boundaries come from their own layer."""

    def fill(kind, f, attributes):
        """The polygons of `f` as one path; False when none has a point to draw."""
        d = "".join(_path(poly, proj, True) for poly in f.geom.polygons)
        if not d:
            return False
        svg.add('<path d="%s" %s/>' % (d, attributes))
        counts[kind] = counts.get(kind, 0) + 1
        return True

    for kind in ("AREA_DEPARE", "AREA_DRGARE"):
        for f in layers.get(kind, ()):
            band = _depth_band(*f.values[:2])
            bands_used[band] = True
            # A hairline of the fill colour closes the seams between areas.
            fill(kind, f, 'fill="%s" fill-rule="evenodd" stroke="%s" stroke-width="0.3"'
                 % (band[1], band[1]))
    for f in layers.get("AREA_LNDARE", ()):
        fill("AREA_LNDARE", f, 'fill="%s" stroke="%s" stroke-width="0.3" fill-rule="evenodd"'
             % (LAND[0], LAND[0]))
    for f in layers.get("AREA_COMMON_A", ()):
        a = acr(f.objl)
        style = AREA_FILLS.get(a, DEFAULT_AREA_FILL)
        if style is not None and fill("AREA_COMMON_A", f, 'fill="%s" fill-opacity="%s" '
                                      'fill-rule="evenodd"' % style):
            fills_used.setdefault(style, set()).add(a or "class %d" % f.objl)
    for f in layers.get("AREA_OBSTRN", ()):
        fill("AREA_OBSTRN", f, 'fill="%s" fill-opacity="%s" fill-rule="evenodd"' % OBSTRN_FILL)
    for kind, table, default, label in (
            ("AREA_COMMON_L", BOUNDARY_STYLES, DEFAULT_BOUNDARY, "boundaries"),
            ("LINE_COMMON_ML", LINE_STYLES, DEFAULT_LINE, "lines")):
        for f in layers.get(kind, ()):
            a = acr(f.objl)
            style = _style(table, a, default)
            d = _path(f.geom.lines + [r for p in f.geom.polygons for r in p], proj, False)
            if d:
                svg.add('<path d="%s" %s/>' % (d, _stroke(style)))
                lines_used[kind].setdefault(style, set()).add(a if a in table else "other " + label)
                counts[kind] = counts.get(kind, 0) + 1


def _render(layers, bad, extent, width, resources, all_markers, title):
    acronyms = load_acronyms(resources)
    svg = _Svg()
    legend = []  # (kind, style, label)
    counts = {}
    if extent is None:
        proj = Projection((0, 0, 1, 0.6), width)
    else:
        proj = Projection(extent, width)
    svg.add('<defs><clipPath id="map"><rect x="%d" y="%d" width="%.1f" height="%.1f"/>'
            '</clipPath>' % (MARGIN, TITLE_H, proj.width, proj.height))
    svg.add('<g id="m-marker">%s</g>' % MARKS["marker"].format(c=MARKER_COLOUR))
    defs_at = len(svg.parts)  # the symbols used go here, once the points are drawn
    svg.add('</defs>')
    svg.add('<rect x="%d" y="%d" width="%.1f" height="%.1f" fill="%s"/>'
            % (MARGIN, TITLE_H, proj.width, proj.height, NO_DATA))
    svg.add('<g clip-path="url(#map)">')

    def acr(objl):
        return acronyms.get(objl, "")

    # Areas, boundaries and lines chart by chart, coarser charts first: a
    # finer chart's depth and land areas cover what coarser ones draw inside
    # its coverage.
    bands_used, fills_used = {}, {}
    lines_used = {"AREA_COMMON_L": {}, "LINE_COMMON_ML": {}}
    ranks = sorted({f.rank for kind in _AREA_AND_LINE_KINDS for f in layers.get(kind, ())})
    for rank in ranks:
        _draw_areas({k: [f for f in layers.get(k, ()) if f.rank == rank]
                     for k in _AREA_AND_LINE_KINDS}, svg, proj, acr, counts, bands_used,
                    fills_used, lines_used)
    if bands_used:
        legend.append(("heading", None, DEPTH_LEGEND))
    for _, label, token in styles.DEPTH_ORDER:
        if (label, _hex(token)) in bands_used:
            legend.append(("area", (_hex(token), 1.0), label))
    if counts.get("AREA_LNDARE"):
        legend.append(("area", (LAND[0], 1.0), "land"))
    for style, names in sorted(fills_used.items(), key=lambda kv: sorted(kv[1])[0]):
        legend.append(("area", style, _names(names)))
    if counts.get("AREA_OBSTRN"):
        legend.append(("area", OBSTRN_FILL, "obstruction area"))
    for kind in ("AREA_COMMON_L", "LINE_COMMON_ML"):
        for style, names in sorted(lines_used[kind].items(), key=lambda kv: sorted(kv[1])[0]):
            legend.append(("line", style, _names(names)))

    # Soundings, thinned: the shallowest first, none overlapping another.
    font = 9.0
    placed = {}
    sound = []
    total_soundings = 0
    for f in layers.get("POINT_SOUNDG", ()):
        for p in f.geom.points:
            if len(p) < 3 or not _real([p]) or not math.isfinite(p[2]):
                continue
            total_soundings += 1
            sound.append(p)
    sound.sort(key=lambda p: p[2])
    texts = []
    cell = font * 1.2
    for lon, lat, depth in sound:
        x, y = proj(lon, lat)
        if not (MARGIN <= x <= MARGIN + proj.width and TITLE_H <= y <= TITLE_H + proj.height):
            continue
        whole, tenth, drying = _sounding_text(depth)
        w = font * 0.62 * (len(whole) + 0.8 * len(tenth))
        gap = font * 0.2
        box = (x - w / 2 - gap, y - font * 0.8 - gap, x + w / 2 + gap, y + font * 0.4 + gap)
        gx, gy = int(x // cell), int(y // cell)
        if any(_overlap(box, o) for dx in (-2, -1, 0, 1, 2) for dy in (-1, 0, 1)
               for o in placed.get((gx + dx, gy + dy), ())):
            continue
        placed.setdefault((gx, gy), []).append(box)
        text = escape(whole)
        if tenth:
            text += '<tspan font-size="%.1f" dy="2">%s</tspan>' % (font * 0.75, tenth)
        deco = ' text-decoration="underline"' if drying else ""
        texts.append('<text x="%.1f" y="%.1f"%s>%s</text>'
                     % (x - w / 2, y + font * 0.35, deco, text))
    shown = len(texts)
    if total_soundings:
        svg.add('<g font-size="%.1f" fill="%s">' % (font, SOUNDING_COLOUR))
        svg.parts.extend(texts)
        svg.add("</g>")
        legend.append(("text", None, "soundings (m), %d of %d shown" % (shown, total_soundings)))

    # Area markers and point marks on top.
    left_out = 0
    for f in layers.get("AREA_COMMON_M", ()):
        if not all_markers and acr(f.objl) in INFORMATION_MARKERS:
            left_out += 1
            continue
        for p in _real(f.geom.points):
            svg.add('<use xlink:href="#m-marker" x="%.1f" y="%.1f"/>' % proj(p[0], p[1]))
            counts["AREA_COMMON_M"] = counts.get("AREA_COMMON_M", 0) + 1
    if counts.get("AREA_COMMON_M"):
        legend.append(("mark", "marker", "area symbol positions"))
    groups_used, symbols_used = {}, {}
    for f in layers.get("POINT_COMMON_ICON", ()):
        a = acr(f.objl)
        group = next(g for g in POINT_GROUPS if a in g[1] or not g[1])
        name = symbols.symbol_for(a, f.values[0])
        turn = ""
        if name in symbols.TURNED_BY_VAL1 and f.values[1] is not None:
            turn = ' transform="rotate(%.1f %%.1f %%.1f)"' % f.values[1]
        for p in _real(f.geom.points):
            x, y = proj(p[0], p[1])
            svg.add('<use xlink:href="#s-%s" x="%.1f" y="%.1f"%s/>'
                    % (name, x, y, turn % (x, y) if turn else ""))
            used = groups_used.setdefault(group[0], {})
            used[name] = used.get(name, 0) + 1
            symbols_used[name] = True
            counts["POINT_COMMON_ICON"] = counts.get("POINT_COMMON_ICON", 0) + 1
    svg.parts[defs_at:defs_at] = [
        '<g id="s-%s" transform="scale(%s)">%s</g>' % (name, SYMBOL_PX / symbols.SIZE,
                                                       "".join(symbols.body(name)))
        for name in sorted(symbols_used)]
    for label, _ in POINT_GROUPS:
        if label in groups_used:
            used = groups_used[label]
            top = max(sorted(used), key=used.get)
            legend.append(("mark", "s-" + top, "%s (%d)" % (label, sum(used.values()))))
    svg.add("</g>")

    svg.add('<rect x="%d" y="%d" width="%.1f" height="%.1f" fill="none" stroke="#333333" '
            'stroke-width="0.8"/>' % (MARGIN, TITLE_H, proj.width, proj.height))
    if extent is not None:
        _graticule(svg, proj, extent)
        _scale_bar(svg, proj)
    else:
        svg.add('<text x="%.1f" y="%.1f" text-anchor="middle" font-size="16" fill="#555555">'
                'no geometry for this chart</text>'
                % (MARGIN + proj.width / 2, TITLE_H + proj.height / 2))
    title(svg, extent)
    legend_bottom = _legend(svg, legend, MARGIN * 2 + proj.width, TITLE_H)
    svg.add("</svg>")
    W = int(math.ceil(proj.width + 2 * MARGIN + LEGEND_W))
    H = int(math.ceil(max(proj.height + TITLE_H + MARGIN, legend_bottom + 10)))
    svg.parts[0:0] = [
        '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
        'width="%d" height="%d" viewBox="0 0 %d %d" font-family="DejaVu Sans, sans-serif">'
        % (W, H, W, H),
        '<rect width="%d" height="%d" fill="#ffffff"/>' % (W, H)]
    drawn = sum(counts.values())
    stats = "%d features drawn, %d of %d soundings shown" % (drawn, shown, total_soundings)
    if left_out:
        stats += ", %d information area symbols left out" % left_out
    if bad:
        stats += ", %d geometries could not be decoded" % bad
    return "\n".join(svg.parts) + "\n", stats


def _names(names):
    names = sorted(names)
    return ", ".join(names[:4]) + (" +%d" % (len(names) - 4) if len(names) > 4 else "")


def _overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def _title(svg, chart, extent):
    svg.add('<text x="%d" y="24" font-size="17" font-weight="bold" fill="#222222">%s</text>'
            % (MARGIN, escape(str(chart["name"]))))
    scale = chart.get("scale")
    sub = "compilation scale 1:%s" % format(scale, ",") if isinstance(scale, int) and scale > 0 \
        else "compilation scale unknown"
    sub += "  \u00b7  level %s  \u00b7  CHART_UID %s" % (chart.get("level"), chart["uid"])
    if extent:
        sub += "  \u00b7  %s to %s, %s to %s" % (_dm(extent[1], "N", "S"), _dm(extent[3], "N", "S"),
                                                _dm(extent[0], "E", "W"), _dm(extent[2], "E", "W"))
    svg.add('<text x="%d" y="42" font-size="11" fill="#444444">%s</text>' % (MARGIN, escape(sub)))


def _graticule(svg, proj, extent):
    lon0, lat0, lon1, lat1 = extent
    steps = (0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200)
    span = max(lon1 - lon0, 1e-9) * 60
    step = _nice(span / 5, steps) / 60.0
    svg.add('<g font-size="9" fill="#333333" stroke-width="0.4">')
    lon = math.ceil(lon0 / step) * step
    while lon <= lon1:
        x, _ = proj(lon, lat0)
        svg.add('<line x1="%.1f" y1="%d" x2="%.1f" y2="%.1f" stroke="#33333340"/>'
                % (x, TITLE_H, x, TITLE_H + proj.height))
        svg.add('<text x="%.1f" y="%.1f" text-anchor="middle">%s</text>'
                % (x, TITLE_H + proj.height + 12, _dm(lon, "E", "W")))
        lon += step
    lat = math.ceil(lat0 / step) * step
    while lat <= lat1:
        _, y = proj(lon0, lat)
        svg.add('<line x1="%d" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#33333340"/>'
                % (MARGIN, y, MARGIN + proj.width, y))
        svg.add('<text x="%d" y="%.1f" text-anchor="middle" transform="rotate(-90 %d %.1f)">%s'
                '</text>' % (MARGIN - 6, y, MARGIN - 6, y, _dm(lat, "N", "S")))
        lat += step
    svg.add("</g>")


def _scale_bar(svg, proj):
    ppn = proj.pixels_per_nm()
    nm = _nice(proj.width * 0.2 / ppn,
               (0.05, 0.1, 0.2, 0.25, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500))
    length = nm * ppn
    x, y = MARGIN + 14, TITLE_H + proj.height - 16
    svg.add('<g><rect x="%.1f" y="%.1f" width="%.1f" height="22" fill="#ffffff" '
            'fill-opacity="0.8"/>' % (x - 6, y - 14, length + 12))
    svg.add('<path d="M%.1f %.1fv5h%.1fv-5" fill="none" stroke="#222222" stroke-width="1.2"/>'
            % (x, y, length))
    svg.add('<text x="%.1f" y="%.1f" font-size="10" text-anchor="middle" fill="#222222">%s NM'
            '</text></g>' % (x + length / 2, y - 3, ("%g" % nm)))


def _legend(svg, legend, x, y):
    svg.add('<g font-size="11" fill="#222222">')
    svg.add('<text x="%.1f" y="%.1f" font-weight="bold">Legend</text>' % (x, y + 12))
    y += 28
    for kind, style, label in legend:
        if kind == "area":
            svg.add('<rect x="%.1f" y="%.1f" width="22" height="12" fill="%s" fill-opacity="%s" '
                    'stroke="#777777" stroke-width="0.5"/>' % (x, y - 10, style[0], style[1]))
        elif kind == "line":
            svg.add('<path d="M%.1f %.1fh22" %s/>' % (x, y - 4, _stroke(style)))
        elif kind == "mark":
            ref = style if style.startswith("s-") else "m-" + style
            svg.add('<use xlink:href="#%s" x="%.1f" y="%.1f"/>' % (ref, x + 11, y - 4))
        elif kind == "heading":
            svg.add('<text x="%.1f" y="%.1f" font-style="italic">%s</text>' % (x, y, escape(label)))
            y += 17
            continue
        else:
            svg.add('<text x="%.1f" y="%.1f" font-size="9" fill="%s">4<tspan font-size="7" '
                    'dy="2">5</tspan></text>' % (x + 5, y - 1, SOUNDING_COLOUR))
        svg.add('<text x="%.1f" y="%.1f">%s</text>' % (x + 30, y, escape(label)))
        y += 17
    svg.add("</g>")
    return y


def svg_to_png(svg_text, png_path):
    """Converts with rsvg-convert; returns '' or the error text."""
    fd, tmp = tempfile.mkstemp(suffix=".svg")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(svg_text)
        p = subprocess.run(["rsvg-convert", "-f", "png", "-o", png_path, tmp],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return "" if p.returncode == 0 else (p.stderr.decode("utf-8", "replace").strip()
                                              or "status %d" % p.returncode)
    finally:
        os.unlink(tmp)
