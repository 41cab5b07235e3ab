"""The MapLibre style of `marlune serve`, generated from the QGIS styles'
tables (python/marlune/styles.py) so that the page and QGIS draw a chart
alike: the same day palette, depth shades, fills, lines and names.

The tiles already hold only what the one-chart rule draws at their zoom
(bands, SCAMIN, coverage); the style draws what a tile holds, layer by
layer in chart order: depth areas, dredged areas, land, area fills, area
boundaries, lines, obstructions, points, soundings, names.

Text is drawn without font files: soundings and names are images the page
paints on a canvas when MapLibre first asks for them (its
`styleimagemissing` event). The image id carries what to paint:
`sdg:<c>:<depth>` (c: 1 deeper than the safety contour, 2 at or above it)
and `txt:<n|i>:<name>` (italic for water names). MapLibre's collision
handling works on images as on text, so soundings still never overlap and
the shallowest is placed first.
"""
import math

from . import styles
from .palette import PALETTE

SOURCE = "chart"
# MapLibre's tiles are 512 pixels; a pixel is taken as 0.28 mm, as the tile
# maker does when it turns a zoom into a display scale.
TILE_PIXELS = 512
PIXEL_METRES = 0.00028
EQUATOR_METRES = 40075016.686

# The side of a symbol's square on the map, as the QGIS styles draw it.
SYMBOL_MM = getattr(styles, "POINT_SYMBOL_SIZE", 16.0)

UPDATE_COLOURS = (("inserted", "CHGRN"), ("deleted", "CHRED"), ("attributes", "CHYLW"),
                  ("geometry", "CHMGD"))


def colour(token, alpha=1.0):
    r, g, b = PALETTE[token]
    if alpha >= 1.0:
        return "#%02x%02x%02x" % (r, g, b)
    return "rgba(%d,%d,%d,%g)" % (r, g, b, alpha)


def zoom_of_scale(scale, lat):
    """The zoom at which the display scale (denominator) is `scale` at
    latitude `lat`: names appear from there on."""
    metres = EQUATOR_METRES * math.cos(math.radians(lat)) / TILE_PIXELS
    return max(0.0, math.log2(metres / (PIXEL_METRES * scale)))


def mm(width):
    return round(max(0.75, width / PIXEL_METRES / 1000.0), 2)


def _codes(acronyms, names):
    return sorted(code for code, acr in names.items() if acr in acronyms)


def _objl_in(codes):
    return ["match", ["get", "OBJL"], codes, True, False] if codes else False


def _greatest_depth():
    """DRVAL2, or DRVAL1 when DRVAL2 is not given (stored as -10 under a
    deeper DRVAL1), as the QGIS styles read it."""
    d1 = ["to-number", ["get", "DRVAL1"], -10]
    d2 = ["to-number", ["get", "DRVAL2"], -10]
    return ["case", ["all", ["==", d2, -10], [">", d1, -10]], ["+", d1, 0.001], d2]


def depth_colour(dredged=False):
    """Depth shade from both depth limits: the first shade whose least depth
    DRVAL1 reaches its contour and whose greatest depth lies deeper than
    it; areas that dry take the drying colour, except dredged areas, which
    are never drying and take the shallowest shade instead."""
    d1 = ["to-number", ["get", "DRVAL1"], -10]
    d2 = ["to-number", ["get", "DRVAL2"], -10]
    expr = ["case", ["all", ["==", d1, -10], ["==", d2, -10]], colour(styles.UNKNOWN_DEPTH[2])]
    for _, _, token, lower in styles.DEPTH_SHADES:
        expr += [["all", [">=", d1, lower], [">", _greatest_depth(), lower]], colour(token)]
    expr.append(colour(styles.DEPTH_SHADES[-1][2] if dredged else styles.DRYING[2]))
    return expr


def _class_match(table, default, field, names):
    """A match on OBJL giving field `field` of each class's row (None rows
    excluded), `default`'s otherwise."""
    pairs = []
    for acr in sorted(table):
        row = table[acr]
        codes = _codes((acr,), names)
        if row is None or not codes:
            continue
        pairs += [codes, field(row)]
    if not pairs:
        return field(default)
    return ["match", ["get", "OBJL"]] + pairs + [field(default)]


def _not_drawn(table, names):
    return _codes([acr for acr, row in table.items() if row is None], names)


def _dash(kind, width_mm):
    w = max(width_mm, 0.2)
    if kind == "dash":
        return [3.6 / w, 1.8 / w]
    if kind == "dot":
        return [0.6 / w, 1.2 / w]
    if kind == "dash dot":
        return [3.6 / w, 1.2 / w, 0.6 / w, 1.2 / w]
    return None


def _line_layers(prefix, source_layer, table, default, names, geometry_filter=None):
    """One layer per dash kind (a dash pattern cannot vary by feature),
    colour and width by class."""
    out = []
    kinds = {}
    for acr, row in table.items():
        kinds.setdefault(row[2], []).append(acr)
    default_kind = default[2]
    for kind in ("solid", "dash", "dot", "dash dot"):
        acrs = kinds.get(kind, [])
        codes = _codes(acrs, names)
        if kind == default_kind:
            others = _codes([a for k, v in kinds.items() if k != kind for a in v], names)
            flt = ["!", _objl_in(others)] if others else True
        else:
            if not codes:
                continue
            flt = _objl_in(codes)
        if geometry_filter is not None:
            flt = ["all", geometry_filter, flt]
        sub = {a: table[a] for a in acrs}
        paint = {"line-color": _class_match(sub, default, lambda r: colour(r[0]), names),
                 "line-width": _class_match(sub, default, lambda r: mm(r[1]), names)}
        dash = _dash(kind, min(r[1] for r in sub.values()) if sub else default[1])
        if dash:
            paint["line-dasharray"] = [round(v, 2) for v in dash]
        out.append({"id": "%s-%s" % (prefix, kind.replace(" ", "-")), "type": "line",
                    "source": SOURCE, "source-layer": source_layer, "filter": flt,
                    "layout": {"line-join": "round", "line-cap": "butt"}, "paint": paint})
    return out


def _name_layer(layer_id, source_layer, rows, names, lat, point_offset=False):
    tests, italic = [], []
    for acronyms, max_scale, slanted in rows:
        codes = _codes(acronyms, names)
        if not codes:
            continue
        tests.append(["all", _objl_in(codes), [">=", ["zoom"], round(zoom_of_scale(max_scale, lat), 2)]])
        if slanted:
            italic += codes
    if not tests:
        return None
    style = ["match", ["get", "OBJL"], italic, "i", "n"] if italic else "n"
    layout = {"icon-image": ["concat", "txt:", style, ":", ["get", "OBJNAM"]],
              "icon-allow-overlap": False, "icon-padding": 2 if point_offset else 24,
              "symbol-sort-key": 1}
    if point_offset:
        layout["icon-anchor"] = "left"
        layout["icon-offset"] = [8, 0]
    return {"id": layer_id, "type": "symbol", "source": SOURCE, "source-layer": source_layer,
            "filter": ["all", ["has", "OBJNAM"], ["!=", ["get", "OBJNAM"], ""],
                       ["any"] + tests],
            "layout": layout}


def _point_groups(names):
    """Circle marks by group of classes, as the QGIS style's marks."""
    groups = []
    for key, _, shape, fill, outline, size, acronyms in styles.POINT_GROUPS:
        groups.append((key, _codes(acronyms, names), fill, outline, size))
    return groups


def symbol_expression(names):
    """The chart symbol of a point icon row from its OBJL and CATEGORY, as
    symbols.symbol_for gives it: the class and category's symbol, else the
    class's own, else the generic point."""
    from . import symbols
    by_class = {}
    for acr, category, name in symbols.POINT_SYMBOLS:
        if category is not None:
            by_class.setdefault(acr, {})[category] = name
    pairs = []
    for code, acr in sorted(names.items()):
        own = symbols.symbol_for(acr, None)
        cats = {c: n for c, n in sorted(by_class.get(acr, {}).items()) if n != own}
        if cats:
            expr = ["match", ["to-number", ["get", "CATEGORY"], -1]]
            for c, n in cats.items():
                expr += [c, n]
            expr.append(own)
        else:
            expr = own
        if expr != symbols.DEFAULT_SYMBOL:
            pairs += [code, expr]
    if not pairs:
        return symbols.DEFAULT_SYMBOL
    return ["match", ["get", "OBJL"]] + pairs + [symbols.DEFAULT_SYMBOL]


def _marker_dot_filter(hidden, symbol_names):
    """Area symbol positions drawn as a dot: not hidden, no chart symbol."""
    tests = []
    if hidden:
        tests.append(["!", _objl_in(hidden)])
    if symbol_names:
        from . import symbols
        markers = sorted(getattr(symbols, "MARKER_SYMBOLS", {}))
        if markers:
            tests.append(["!", ["in", ["to-string", ["get", "MarkerName1"]],
                                ["literal", markers]]])
    return ["all"] + tests if tests else True


def turned_classes(names):
    """OBJL codes of the classes one of whose symbols turns by VAL1."""
    from . import symbols
    turned = getattr(symbols, "TURNED_BY_VAL1", ())
    acrs = {a for a, _, n in symbols.POINT_SYMBOLS if n in turned}
    acrs |= {a for a, n in getattr(symbols, "CLASS_FALLBACK", {}).items() if n in turned}
    return sorted(code for code, acr in names.items() if acr in acrs)


def point_layers(names, symbol_names):
    """The point features: chart symbols when the symbol set is there, the
    QGIS style's simple marks otherwise. Symbols are never hidden by others
    or by labels, as on a chart."""
    if symbol_names:
        from . import symbols
        layout = {"icon-image": symbol_expression(names), "icon-allow-overlap": True,
                  "icon-ignore-placement": True, "icon-rotation-alignment": "map"}
        turned = turned_classes(names)
        if turned:
            # Turned clockwise from north by VAL1 (the feature's ORIENT).
            layout["icon-rotate"] = ["match", ["get", "OBJL"], turned,
                                     ["to-number", ["get", "VAL1"], 0], 0]
        out = [{"id": "points", "type": "symbol", "source": SOURCE,
                "source-layer": "POINT_COMMON_ICON", "layout": layout}]
        markers = getattr(symbols, "MARKER_SYMBOLS", {})
        if markers:
            image = ["match", ["to-string", ["get", "MarkerName1"]]]
            for marker, name in sorted(markers.items()):
                image += [marker, name]
            image.append("")
            turn = sorted(m for m, n in markers.items()
                          if n in getattr(symbols, "TURNED_BY_VAL1", ()))
            marker_layout = {"icon-image": image, "icon-allow-overlap": True,
                             "icon-ignore-placement": True, "icon-rotation-alignment": "map"}
            if turn:
                marker_layout["icon-rotate"] = ["match", ["to-string", ["get", "MarkerName1"]],
                                                turn, ["to-number", ["get", "ORIENT"], 0], 0]
            out.insert(0, {"id": "area-symbols", "type": "symbol", "source": SOURCE,
                           "source-layer": "AREA_COMMON_M",
                           "filter": ["in", ["to-string", ["get", "MarkerName1"]],
                                      ["literal", sorted(markers)]],
                           "layout": marker_layout})
        return out
    layers = []
    groups = _point_groups(names)
    colour_pairs, stroke_pairs, size_pairs = [], [], []
    other = groups[-1]
    for key, codes, fill, outline, size in groups[:-1]:
        if not codes:
            continue
        colour_pairs += [codes, colour(fill) if fill else "rgba(0,0,0,0)"]
        stroke_pairs += [codes, colour(outline)]
        size_pairs += [codes, round(size / PIXEL_METRES / 2000.0, 2)]

    def by_group(pairs, fallback):
        return ["match", ["get", "OBJL"]] + pairs + [fallback] if pairs else fallback

    layers.append({"id": "points", "type": "circle", "source": SOURCE,
                   "source-layer": "POINT_COMMON_ICON",
                   "paint": {"circle-color": by_group(colour_pairs, "rgba(0,0,0,0)"),
                             "circle-stroke-color": by_group(stroke_pairs, colour(other[3])),
                             "circle-stroke-width": 1,
                             "circle-radius": by_group(size_pairs,
                                                       round(other[4] / PIXEL_METRES / 2000, 2))}})
    return layers


def _images_used(layers, known):
    """The symbol names the layers' icon expressions can give: the page
    loads these before the map asks for them."""
    known, found = set(known), set()

    def walk(v):
        if isinstance(v, str) and v in known:
            found.add(v)
        elif isinstance(v, list):
            for item in v:
                walk(item)
    for layer in layers:
        walk(layer.get("layout", {}).get("icon-image"))
    return sorted(found)


# Usage bands, coarsest first; tiles without a BAND (another tile maker's)
# are drawn below all of them.
BANDS = (1, 2, 3, 4, 5, 6)


def by_band(chart_layers):
    """The chart layers once per usage band, coarser bands first, as the
    QGIS project groups them: a row of a coarser chart that runs into a
    finer chart's coverage (the tiles keep it whole) is hidden there by
    the finer chart's depth and land areas drawn over it."""
    out = []
    for band in (None,) + BANDS:
        test = ["!", ["has", "BAND"]] if band is None else ["==", ["get", "BAND"], band]
        for layer in chart_layers:
            copy = dict(layer, id="%s-b%s" % (layer["id"], band or 0))
            old = layer.get("filter", True)
            copy["filter"] = test if old is True else ["all", test, old]
            out.append(copy)
    return out


def style(metadata, classes, symbol_names=()):
    """The style document for tiles described by `metadata` (bounds, center,
    minzoom, maxzoom) and object classes {OBJL: (acronym, name)}."""
    names = {code: acr for code, (acr, _) in classes.items()}
    bounds = metadata.get("bounds") or [-180, -85.05, 180, 85.05]
    center = metadata.get("center") or [(bounds[0] + bounds[2]) / 2, (bounds[1] + bounds[3]) / 2,
                                        metadata.get("minzoom", 0)]
    lat = max(-85.0, min(85.0, float(center[1])))
    source = {"type": "vector", "tiles": ["/tiles/{z}/{x}/{y}.pbf"],
              "minzoom": int(metadata.get("minzoom", 0)),
              "maxzoom": int(metadata.get("maxzoom", 14)), "bounds": bounds,
              "attribution": "marlune"}
    fill_table = {a: r for a, r in styles.AREA_FILLS.items()}
    hidden_fills = _not_drawn(fill_table, names)
    shown_fills = {a: r for a, r in fill_table.items() if r is not None}
    chart_layers = [
        {"id": "depth-areas", "type": "fill", "source": SOURCE, "source-layer": "AREA_DEPARE",
         "paint": {"fill-color": depth_colour(), "fill-antialias": False}},
        {"id": "dredged-areas", "type": "fill", "source": SOURCE, "source-layer": "AREA_DRGARE",
         "paint": {"fill-color": depth_colour(dredged=True), "fill-antialias": False}},
        {"id": "land", "type": "fill", "source": SOURCE, "source-layer": "AREA_LNDARE",
         "paint": {"fill-color": colour(styles.LAND[0]), "fill-antialias": False}},
        {"id": "area-fills", "type": "fill", "source": SOURCE, "source-layer": "AREA_COMMON_A",
         "filter": ["!", _objl_in(hidden_fills)] if hidden_fills else True,
         "paint": {"fill-color": _class_match(shown_fills, styles.DEFAULT_AREA_FILL,
                                              lambda r: colour(r[0]), names),
                   "fill-opacity": _class_match(shown_fills, styles.DEFAULT_AREA_FILL,
                                                lambda r: r[1], names)}},
    ]
    chart_layers += _line_layers("area-boundaries", "AREA_COMMON_L", styles.BOUNDARIES,
                                 styles.DEFAULT_BOUNDARY, names)
    chart_layers += _line_layers("lines", "LINE_COMMON_ML", styles.LINES, styles.DEFAULT_LINE,
                                 names)
    chart_layers.append(
        {"id": "obstruction-areas", "type": "fill", "source": SOURCE,
         "source-layer": "AREA_OBSTRN",
         "paint": {"fill-color": colour(styles.OBSTRUCTION_AREA[0]), "fill-opacity": 0.8,
                   "fill-outline-color": colour(styles.OBSTRUCTION_AREA[1])}})
    hidden_markers = _codes(styles.HIDDEN_MARKERS, names)
    chart_layers.append(
        {"id": "area-markers", "type": "circle", "source": SOURCE,
         "source-layer": "AREA_COMMON_M",
         "filter": _marker_dot_filter(hidden_markers, symbol_names),
         "paint": {"circle-radius": 2.5, "circle-color": "rgba(0,0,0,0)",
                   "circle-stroke-color": colour(styles.MARKER[2]), "circle-stroke-width": 1}})
    layers = [{"id": "background", "type": "background",
               "paint": {"background-color": colour("NODTA")}}]
    layers += by_band(chart_layers)
    layers += point_layers(names, symbol_names)
    depth = ["to-number", ["get", "DEPTH"], 0]
    text = ["case", [">=", depth, 31], ["to-string", ["round", depth]],
            ["to-string", ["/", ["round", ["*", depth, 10]], 10]]]
    layers.append({"id": "soundings", "type": "symbol", "source": SOURCE,
                   "source-layer": "POINT_SOUNDG",
                   "layout": {"icon-image": ["concat", "sdg:",
                                             ["case", ["<=", depth, styles.SAFETY_CONTOUR],
                                              "2", "1"], ":", text],
                              "symbol-sort-key": depth, "icon-allow-overlap": False,
                              "icon-padding": 1}})
    for layer_id, source_layer, rows, offset in (
            ("names-land", "AREA_LNDARE", styles.LAND_NAMES, False),
            ("names-areas", "AREA_COMMON_A", styles.AREA_NAMES, False),
            ("names-points", "POINT_COMMON_ICON", styles.POINT_NAMES, True)):
        layer = _name_layer(layer_id, source_layer, rows, names, lat, offset)
        if layer:
            layers.append(layer)
    kind_colour = ["match", ["get", "CHANGE"]]
    for kind, token in UPDATE_COLOURS:
        kind_colour += [kind, colour(token)]
    kind_colour.append(colour("CHGRD"))
    layers.append({"id": "updates", "type": "circle", "source": SOURCE, "source-layer": "UPDATES",
                   "layout": {"visibility": "none"},
                   "paint": {"circle-radius": 5, "circle-color": kind_colour,
                             "circle-opacity": 0.8, "circle-stroke-color": colour("CHBLK"),
                             "circle-stroke-width": 1}})
    for layer in layers:
        if layer.get("filter") is True:
            del layer["filter"]
    return {"version": 8, "name": "marlune chart (S-52 day)",
            "center": [float(center[0]), float(center[1])],
            "zoom": float(center[2]) if len(center) > 2 else float(source["minzoom"]),
            "sources": {SOURCE: source}, "layers": layers,
            "metadata": {"marlune:palette": {k: colour(k) for k in PALETTE},
                         "marlune:safety_contour": styles.SAFETY_CONTOUR,
                         "marlune:symbols": _images_used(layers, symbol_names),
                         "marlune:symbol_pixels": round(SYMBOL_MM / PIXEL_METRES / 1000, 1),
                         "marlune:update_colours": {k: colour(t) for k, t in UPDATE_COLOURS}}}
