"""Default QGIS styles for the layer tables, kept in the database itself.

QGIS looks for a layer's default style in the table `layer_styles` of the
file it opens (its own schema), so a converted database opens as a chart:
depth areas in the day depth shades, land, area fills and boundaries,
lines by class, point features by their chart symbols and soundings as figures.

Everything a style says is in the tables below; the QML is generated from
them. Classes are named by acronym and turned into OBJL codes through the
object class catalogue the conversion used, so the styles follow whatever
codes that catalogue gives.

`install(db_path, resources)` is the step run once after a conversion: it
names the codes (table OBJECT_CLASS), fills SpatiaLite's layer statistics
(both through the native module, which can load SpatiaLite) and writes a
default style for each layer table that has none yet.
"""
import os
import sqlite3

from . import catalogue, database, layers, light_styles
from .palette import PALETTE

# symbols.py is imported where a symbol is drawn: a run that finds every
# layer styled already (a weekly update) need not load its tables.


def quoteattr(text):
    """xml.sax.saxutils.quoteattr, imported when a style is made: the
    module pulls in urllib.request, which the tool's process need not hold
    for the whole run."""
    from xml.sax.saxutils import quoteattr as quote
    return quote(text)

# ------------------------------------------------------------- depth areas

# Contours that split depths into shades (metres), as a mariner would set
# them for coastal waters.
SHALLOW_CONTOUR, SAFETY_CONTOUR, DEEP_CONTOUR = 2.0, 10.0, 30.0

# Depth shades: an area takes the first row whose least depth (DRVAL1) is
# at least `from` and whose greatest depth (DRVAL2) lies deeper than it;
# areas that dry (DRVAL2 at or above the datum) take none. The converter
# stores -10 in both columns when DRVAL1 is missing.
DEPTH_SHADES = (
    # key, legend label, colour, from
    ("very deep", "very deep: %g m and deeper" % DEEP_CONTOUR, "DEPDW", DEEP_CONTOUR),
    ("deep", "deep: %g - %g m" % (SAFETY_CONTOUR, DEEP_CONTOUR), "DEPMD", SAFETY_CONTOUR),
    ("medium", "medium: %g - %g m" % (SHALLOW_CONTOUR, SAFETY_CONTOUR), "DEPMS", SHALLOW_CONTOUR),
    ("shallow", "shallow: 0 - %g m" % SHALLOW_CONTOUR, "DEPVS", 0.0),
)
DRYING = ("drying", "drying (above chart datum)", "DEPIT")
UNKNOWN_DEPTH = ("unknown", "depth not given", "NODTA")
# Legend order, shallow first.
DEPTH_ORDER = (DRYING,) + tuple(s[:3] for s in reversed(DEPTH_SHADES)) + (UNKNOWN_DEPTH,)

# ---------------------------------------------------------- area fills (A)

# AREA_COMMON_A by class: acronym -> (colour, opacity, brush). A brush other
# than "solid" is a QGIS fill pattern. Classes listed as None are left
# unfilled: they lie over the water and would hide the depths.
AREA_FILLS = {
    "BUAARE": ("CHBRN", 0.7, "solid"),
    "BUISGL": ("CHBRN", 0.9, "solid"),
    "LNDRGN": ("LANDA", 0.0, "no"),
    "LAKARE": ("DEPVS", 1.0, "solid"),
    "RIVERS": ("DEPVS", 1.0, "solid"),
    "CANALS": ("DEPVS", 1.0, "solid"),
    "LOKBSN": ("DEPVS", 1.0, "solid"),
    "DOCARE": ("DEPVS", 0.6, "solid"),
    "VEGATN": ("CHGRN", 0.5, "dense5"),
    "UNSARE": ("NODTA", 0.8, "solid"),
    "PONTON": ("CHBRN", 0.9, "solid"),
    "HULKES": ("CHBRN", 0.9, "solid"),
    "SLCONS": ("CHGRD", 0.9, "solid"),
    "CAUSWY": ("CHBRN", 0.9, "solid"),
    "DAMCON": ("CHGRD", 0.9, "solid"),
    "DRYDOC": ("CHGRD", 0.7, "solid"),
    "FLODOC": ("CHGRD", 0.7, "solid"),
    "RUNWAY": ("CHGRD", 0.7, "solid"),
    "AIRARE": ("CHBRN", 0.4, "solid"),
    "SILTNK": ("CHBRN", 0.9, "solid"),
    "LNDMRK": ("CHBRN", 0.9, "solid"),
    "ICEARE": ("CHWHT", 0.6, "solid"),
    "MARCUL": ("CHMGF", 0.4, "b_diagonal"),
    "TSEZNE": ("TRFCF", 0.5, "solid"),
    "SEAARE": None, "SBDARE": None, "TSSLPT": None, "TSSCRS": None, "TSSRON": None,
    "SNDWAV": None, "SLOGRD": None, "ACHBRT": None, "PRCARE": None, "MORFAC": None,
}
DEFAULT_AREA_FILL = ("CHBRN", 0.4, "solid")

# --------------------------------------------- area boundaries (L), lines

# Lines by class: acronym -> (colour, width mm, dash). Dash: "solid",
# "dash", "dot" or "dash dot".
BOUNDARIES = {
    "RESARE": ("CHMGD", 0.35, "dash"), "ACHARE": ("CHMGD", 0.35, "dash"),
    "CBLARE": ("CHMGD", 0.3, "dash"), "PIPARE": ("CHMGD", 0.3, "dash"),
    "FAIRWY": ("CHGRD", 0.3, "dash"), "DRGARE": ("CHGRD", 0.3, "dash"),
    "MIPARE": ("CHMGD", 0.3, "dash"), "DMPGRD": ("CHMGD", 0.3, "dash"),
    "FSHFAC": ("CHGRD", 0.3, "dash"), "MARCUL": ("CHGRD", 0.3, "dash"),
    "PRCARE": ("TRFCD", 0.35, "dash"), "TSEZNE": ("TRFCD", 0.3, "solid"),
    "ADMARE": ("CHGRD", 0.3, "dash dot"), "CTNARE": ("CHMGD", 0.3, "dash"),
    "OBSTRN": ("CHBLK", 0.3, "dot"), "BRIDGE": ("CHGRD", 0.5, "solid"),
    "BUAARE": ("CHBRN", 0.2, "solid"), "BUISGL": ("CHBLK", 0.25, "solid"),
    "PONTON": ("CSTLN", 0.3, "solid"), "HULKES": ("CSTLN", 0.3, "solid"),
    "LAKARE": ("CHBLK", 0.2, "solid"), "RIVERS": ("CHBLK", 0.2, "solid"),
    "VEGATN": ("LANDF", 0.2, "dot"),
}
DEFAULT_BOUNDARY = ("CHGRD", 0.25, "dash")

LINES = {
    "COALNE": ("CSTLN", 0.3, "solid"), "SLCONS": ("CSTLN", 0.3, "solid"),
    "DEPCNT": ("DEPCN", 0.2, "solid"), "NAVLNE": ("CHGRD", 0.3, "dash"),
    "RECTRC": ("CHBLK", 0.3, "dash"), "CBLSUB": ("CHMGD", 0.3, "dash dot"),
    "CBLOHD": ("CHGRD", 0.3, "dash"), "PIPSOL": ("CHGRD", 0.3, "dash dot"),
    "PIPOHD": ("CHGRD", 0.3, "dash"), "BRIDGE": ("CHGRD", 0.6, "solid"),
    "RIVERS": ("DEPCN", 0.3, "solid"), "CANALS": ("DEPCN", 0.3, "solid"),
    "ROADWY": ("LANDF", 0.3, "solid"), "RAILWY": ("CHGRD", 0.3, "dash"),
    "FNCLNE": ("LANDF", 0.2, "dot"), "DYKCON": ("LANDF", 0.4, "solid"),
    "CAUSWY": ("LANDF", 0.4, "solid"), "LNDELV": ("LANDF", 0.15, "solid"),
    "SLOTOP": ("LANDF", 0.2, "solid"), "FERYRT": ("CHMGD", 0.3, "dash"),
    "MARCUL": ("CHGRD", 0.25, "dash"), "TSELNE": ("TRFCF", 0.6, "solid"),
    "OBSTRN": ("CHBLK", 0.3, "dot"), "WATTUR": ("CHGRD", 0.25, "dot"),
}
DEFAULT_LINE = ("CHGRD", 0.2, "solid")

# ------------------------------------------------------ point symbols, marks

# Point features are drawn with the chart symbols of symbols.py; each
# symbol's square is this wide on the map (the symbols share one scale).
POINT_SYMBOL_SIZE = 16.0

# AREA_COMMON_M: positions of area symbols. Classes listed here carry no
# navigational meaning at a glance (magnetic variation, local magnetic
# anomaly) and are not drawn by default; they stay in the layer.
HIDDEN_MARKERS = ("MAGVAR", "LOCMAG")
MARKER = ("square", None, "CHMGD", 1.4)

# The safety depth (metres), a project variable the mariner sets for the
# vessel: soundings at or above it black, deeper ones grey; the safety
# contour (the contour at that depth, or the next deeper one of the chart)
# drawn bolder. The stored styles, read without the project, use 10 m.
SAFETY_DEPTH_VARIABLE = "marlune_safety_depth"
SAFETY_DEPTH_DEFAULT = 10
SAFETY_DEPTH = "coalesce(to_real(@%s), %g)" % (SAFETY_DEPTH_VARIABLE, SAFETY_DEPTH_DEFAULT)

# Soundings are labelled with their depth (the Z of the point): whole metres
# with one decimal below 31 m, as charts print them; the shallowest win
# when labels would overlap.
SOUNDING_TEXT = ("CASE WHEN z($geometry) >= 31 THEN to_string(round(z($geometry))) "
                 "ELSE regexp_replace(to_string(round(z($geometry), 1)), '\\\\.0$', '') END")
SOUNDING_PRIORITY = "10 - min(10, max(0, z($geometry)) / 3)"
# A label keeps only its own box clear: a no-break space on each side keeps
# a gap between neighbouring figures, so that "5.2" and "3.3" never read
# as "5.23.3".
SOUNDING_PADDED = "'\u00a0' || (%s) || '\u00a0'" % SOUNDING_TEXT

# The true scale at the map's latitude, as an ECDIS compares with SCAMIN.
# On a Mercator map the scale QGIS shows (@map_scale) is that of Mercator
# metres, 1/cos(latitude) times the true one (1.37 at 43 degrees N); other
# maps QGIS scales at their centre already. The latitude of the map's centre
# comes from its Mercator y on the sphere (EPSG:3857; within 0.5 % on the
# ellipsoidal Mercator): a transform() or a LIKE costs ten times as much,
# for every feature drawn.
TRUE_SCALE = ("(@map_scale * CASE WHEN @map_crs_acronym = 'merc' THEN cos(2 * atan(exp("
              "(y_min(@map_extent) + y_max(@map_extent)) / 12756274)) - pi() / 2) ELSE 1 END)")


def true_scale_below(limit):
    """The display scale is `limit` or larger (zoomed in at least as far)."""
    return "%s <= %s" % (TRUE_SCALE, limit)


# Display scale (denominator) up to which a row with a SCAMIN is drawn; a
# row without one is always drawn.
SCAMIN_SHOWN = '"SCAMIN" IS NULL OR %s <= "SCAMIN"' % TRUE_SCALE

# Feature names (OBJNAM) by layer: (classes, most zoomed-out display scale
# at which the name shows, italic). Water names are italic, as on charts.
AREA_NAMES = (
    (("SEAARE",), 700000, True),
    (("LNDRGN",), 180000, False),
    (("BUAARE",), 120000, False),
    (("LAKARE", "RIVERS", "CANALS", "DOCARE"), 60000, True),
    (("LNDMRK", "BUISGL", "SILTNK", "PONTON", "HULKES", "AIRARE"), 30000, False),
)
LAND_NAMES = ((("LNDARE",), 180000, False),)
POINT_NAMES = (
    (("LNDMRK", "BUISGL", "SILTNK", "CHIMNY", "TOWERS"), 45000, False),
    (("BOYCAR", "BOYINB", "BOYISD", "BOYLAT", "BOYSAW", "BOYSPP", "LITFLT", "LITVES",
      "BCNCAR", "BCNISD", "BCNLAT", "BCNSAW", "BCNSPP"), 22000, False),
    (("SEAARE", "LNDRGN", "BUAARE"), 180000, False),
)

LAND = ("LANDA", "CSTLN")
SAFETY_CONTOUR_STYLE = ("DEPCN", 0.6)
OBSTRUCTION_AREA = ("DEPVS", "CHBLK")

STYLE_NAME = "marlune chart"
STYLE_DESCRIPTION = "S-52 day colours; written by marlune at conversion"

# ------------------------------------------------------------ QML pieces


def _rgba(token, alpha=1.0):
    r, g, b = PALETTE[token]
    return "%d,%d,%d,%d" % (r, g, b, round(255 * alpha))


def _options(props):
    out = ['<Option type="Map">']
    for k in sorted(props):
        out.append('<Option name=%s value=%s type="QString"/>' % (quoteattr(k), quoteattr(str(props[k]))))
    out.append("</Option>")
    return "".join(out)


def _layer(cls, props):
    return '<layer class="%s" enabled="1" locked="0" pass="0">%s</layer>' % (cls, _options(props))


_PEN = {"solid": "solid", "dash": "dash", "dot": "dot", "dash dot": "dash dot", "no": "no"}


def fill_symbol(fill, opacity, brush="solid", outline=None, outline_width=0.0,
                outline_style="solid"):
    props = {"color": _rgba(fill, opacity) if fill else "0,0,0,0", "style": brush,
             "outline_color": _rgba(outline) if outline else "0,0,0,0",
             "outline_style": _PEN[outline_style] if outline else "no",
             "outline_width": outline_width, "outline_width_unit": "MM",
             "joinstyle": "round"}
    return "fill", _layer("SimpleFill", props)


def line_symbol(colour, width, dash="solid"):
    props = {"line_color": _rgba(colour), "line_width": width, "line_width_unit": "MM",
             "line_style": _PEN[dash], "capstyle": "flat", "joinstyle": "round"}
    return "line", _layer("SimpleLine", props)


def marker_symbol(shape, fill, outline, size):
    props = {"name": shape, "color": _rgba(fill) if fill else "0,0,0,0",
             "outline_color": _rgba(outline), "outline_style": "solid",
             "outline_width": 0.25 if shape == "cross2" else 0.2, "outline_width_unit": "MM",
             "size": size, "size_unit": "MM", "angle": 0, "scale_method": "diameter"}
    return "marker", _layer("SimpleMarker", props)


# The symbols drawn so far, by (name, size): drawing and encoding them is
# most of a point layer's style, which the tables of every chart level share.
_SVG_SYMBOLS = {}


def svg_symbol(name, size=None):
    """A marker drawing chart symbol `name` (symbols.py), its SVG embedded:
    a style kept in the database needs no file beside it. The symbols of
    symbols.TURNED_BY_VAL1 turn by VAL1."""
    size = POINT_SYMBOL_SIZE if size is None else size
    key = (name, size)
    if key not in _SVG_SYMBOLS:
        _SVG_SYMBOLS[key] = _draw_svg_symbol(name, size)
    return _SVG_SYMBOLS[key]


def _draw_svg_symbol(name, size):
    import base64
    from . import symbols
    data = base64.b64encode(symbols.svg(name).encode("utf-8")).decode("ascii")
    props = {"name": "base64:" + data, "size": size, "size_unit": "MM",
             "fixedAspectRatio": 0, "angle": 0, "scale_method": "diameter",
             "color": "0,0,0,255", "outline_color": "0,0,0,255", "outline_width": 0,
             "horizontal_anchor_point": 1, "vertical_anchor_point": 1}
    layer = _layer("SvgMarker", props)
    if name in symbols.TURNED_BY_VAL1:
        turn = _dd({"angle": 'coalesce("VAL1", 0)'})[len("<dd_properties>"):
                                                      -len("</dd_properties>")]
        layer = layer.replace("</layer>", "<data_defined_properties>%s</data_defined_properties>"
                              "</layer>" % turn)
    return "marker", layer


def point_symbol_expression(names):
    """CASE expression giving the symbol name of a point icon row from its
    OBJL and CATEGORY (symbols.POINT_SYMBOLS through the class catalogue),
    the class's own symbol for another CATEGORY, the generic one for a class
    without any."""
    from . import symbols
    code = {}
    for objl, acronym in names.items():
        code.setdefault(acronym, []).append(objl)
    by_class = {}
    for acronym, category, _ in symbols.POINT_SYMBOLS:
        by_class.setdefault(acronym, set()).add(category)
    whens = []
    for acronym in sorted(by_class):
        if acronym not in code:
            continue
        cats = sorted(c for c in by_class[acronym] if c is not None)
        inner = " ".join('WHEN "CATEGORY" = %d THEN %s' % (c, _sql_text(symbols.symbol_for(
            acronym, c))) for c in cats)
        fallback = _sql_text(symbols.symbol_for(acronym, None))
        value = "CASE %s ELSE %s END" % (inner, fallback) if inner else fallback
        whens.append('WHEN "OBJL" IN (%s) THEN %s' % (
            ", ".join(str(c) for c in sorted(code[acronym])), value))
    default = _sql_text(symbols.DEFAULT_SYMBOL)
    return "CASE %s ELSE %s END" % (" ".join(whens), default) if whens else default


def point_symbol_categories(names):
    """(expression, categories) of the point icon layer: one category per
    symbol the expression can give."""
    from . import symbols
    used = {symbols.DEFAULT_SYMBOL}
    for acronym, category, _ in symbols.POINT_SYMBOLS:
        if acronym in set(names.values()):
            used.add(symbols.symbol_for(acronym, category))
            used.add(symbols.symbol_for(acronym, None))
    cats = [(name, name, svg_symbol(name), True) for name in sorted(used)]
    return point_symbol_expression(names), cats


def _symbols(items):
    out = ["<symbols>"]
    for i, (kind, layer) in enumerate(items):
        out.append('<symbol type="%s" name="%d" alpha="1" clip_to_extent="1" force_rhr="0">%s'
                   '</symbol>' % (kind, i, layer))
    out.append("</symbols>")
    return "".join(out)


def categorized(expression, categories):
    """A categorised renderer on `expression`; categories are (value, label,
    symbol, shown). Features whose value has no category are not drawn."""
    cats = "".join('<category value=%s label=%s symbol="%d" render="%s"/>'
                   % (quoteattr(v), quoteattr(label), i, "true" if shown else "false")
                   for i, (v, label, _, shown) in enumerate(categories))
    return ('<renderer-v2 type="categorizedSymbol" attr=%s symbollevels="0" enableorderby="0" '
            'forceraster="0"><categories>%s</categories>%s</renderer-v2>'
            % (quoteattr(expression), cats, _symbols([c[2] for c in categories])))


def single(symbol):
    return ('<renderer-v2 type="singleSymbol" symbollevels="0" enableorderby="0" forceraster="0">'
            '%s</renderer-v2>' % _symbols([symbol]))


def _sql_text(text):
    return "'%s'" % text.replace("'", "''")


def class_expression(groups, default):
    """CASE expression mapping OBJL to a group key: groups is a list of
    (key, [codes]); codes the catalogue lacks are simply absent."""
    whens = ["WHEN \"OBJL\" IN (%s) THEN %s" % (", ".join(str(c) for c in sorted(codes)),
                                                 _sql_text(key))
             for key, codes in groups if codes]
    if not whens:
        return _sql_text(default)
    return "CASE %s ELSE %s END" % (" ".join(whens), _sql_text(default))


# The converter stores -10 for a missing depth value. DRVAL2 can never be
# shallower than DRVAL1, so a stored DRVAL2 of -10 under a deeper DRVAL1 is
# "not given" (a dredged area gives DRVAL1 alone): the area is then shaded
# by DRVAL1, as if DRVAL2 were NULL, never as drying.
GREATEST_DEPTH = ('CASE WHEN "DRVAL2" IS NULL OR ("DRVAL2" = -10 AND "DRVAL1" > -10) '
                  'THEN "DRVAL1" + 0.001 ELSE "DRVAL2" END')


def depth_expression():
    """The shade key of a depth or dredged area, as a QGIS expression (also
    valid SQL); depth_shade() is the same rule in Python."""
    whens = ['WHEN "DRVAL1" IS NULL OR ("DRVAL1" = -10 AND "DRVAL2" = -10) THEN %s'
             % _sql_text(UNKNOWN_DEPTH[0])]
    for key, _, _, lower in DEPTH_SHADES:
        whens.append('WHEN "DRVAL1" >= %g AND (%s) > %g THEN %s'
                     % (lower, GREATEST_DEPTH, lower, _sql_text(key)))
    return "CASE %s ELSE %s END" % (" ".join(whens), _sql_text(DRYING[0]))


def depth_shade(drval1, drval2):
    """(key, legend label, colour token) of a depth or dredged area: the
    shade the QGIS styles give it (depth_expression), for `render` and any
    other client drawing without QGIS."""
    if drval1 is None or (drval1 == -10 and drval2 == -10):
        return UNKNOWN_DEPTH
    greatest = drval1 + 0.001 if drval2 is None or (drval2 == -10 and drval1 > -10) else drval2
    for key, label, colour, lower in DEPTH_SHADES:
        if drval1 >= lower and greatest > lower:
            return key, label, colour
    return DRYING


def _dd(properties):
    """Data-defined properties: {name: expression}."""
    inner = "".join('<Option name=%s type="Map"><Option name="active" value="true" type="bool"/>'
                    '<Option name="expression" value=%s type="QString"/>'
                    '<Option name="type" value="3" type="int"/></Option>'
                    % (quoteattr(name), quoteattr(expr)) for name, expr in sorted(properties.items()))
    return ('<dd_properties><Option type="Map"><Option name="name" value="" type="QString"/>'
            '<Option name="properties" type="Map">%s</Option>'
            '<Option name="type" value="collection" type="QString"/></Option></dd_properties>'
            % inner)


# QGIS label placements.
AROUND_POINT, OVER_POINT = 0, 1


def labels(text, colour, size, placement, priority=5, dd=None, dist=0.0, italic=False,
           buffer=False, flags=10):
    """Simple labelling on expression `text`; `dd` are data-defined label
    properties (Show, Priority...). Labels of every layer are obstacles to
    each other and never overlap: QGIS leaves out the lower priority one."""
    return ('<labeling type="simple"><settings calloutType="simple">'
            '<text-style fieldName=%s isExpression="1" fontFamily="DejaVu Sans" fontSize="%g" '
            'fontSizeUnit="Point" textColor="%s" textOpacity="1" namedStyle="%s" '
            'fontWeight="50" fontItalic="%d" blendMode="0" multilineHeight="1">'
            '<text-buffer bufferDraw="%d" bufferSize="0.6" bufferSizeUnits="MM" '
            'bufferColor="255,255,255,255" bufferOpacity="0.7" bufferJoinStyle="128" '
            'bufferNoFill="1" bufferBlendMode="0"/></text-style>'
            '<placement placement="%d" offsetType="0" dist="%g" distUnits="MM" quadOffset="4" '
            'priority="%d" placementFlags="%d" centroidWhole="0" centroidInside="1" '
            'fitInPolygonOnly="0" overrunDistance="0" repeatDistance="0"/>'
            '<rendering obstacle="1" obstacleFactor="1" obstacleType="0" displayAll="0" '
            'drawLabels="1" scaleVisibility="0" upsidedownLabels="0" labelPerPart="0" '
            'limitNumLabels="0" mergeLines="0" minFeatureSize="0" zIndex="0"/>%s'
            '</settings></labeling>'
            % (quoteattr(text), size, _rgba(colour), "Italic" if italic else "Book",
               1 if italic else 0, 1 if buffer else 0, placement, dist, priority, flags,
               _dd(dd or {})))


def sounding_labels(show=None):
    dd = {"Priority": SOUNDING_PRIORITY,
          "Color": "CASE WHEN z($geometry) <= %s THEN '%s' ELSE '%s' END"
                   % (SAFETY_DEPTH, _rgba("SNDG2"), _rgba("SNDG1"))}
    if show:
        dd["Show"] = show
    return labels(SOUNDING_PADDED, "SNDG2", 6.5, OVER_POINT, dd=dd)


def rule_labels(rules):
    """Rule-based labelling: `rules` are (filter expression, labels() text),
    so that one layer carries labels of several kinds."""
    out = []
    for n, (test, text) in enumerate(rules):
        inner = text[len('<labeling type="simple">'):-len("</labeling>")]
        out.append('<rule key="{marlune-%d}" filter=%s>%s</rule>' % (n, quoteattr(test), inner))
    return '<labeling type="rule-based"><rules key="{marlune}">%s</rules></labeling>' % "".join(out)


def depth_text(value):
    """A depth as charts print it (whole metres with one decimal below 31 m),
    from an expression giving metres."""
    return ("CASE WHEN (%s) >= 31 THEN to_string(round(%s)) ELSE "
            "regexp_replace(to_string(round(%s, 1)), '\\\\.0$', '') END" % (value, value, value))


def _all(*tests):
    tests = [t for t in tests if t]
    return " AND ".join("(%s)" % t for t in tests) if tests else None


# An area's name once per layer: a land area split by cell edges is one
# polygon per piece, each with the name; only the largest is labelled.
LARGEST_OF_NAME = 'area($geometry) >= maximum(area($geometry), group_by:="OBJNAM")'


def name_labels(rows, names, placement, show=None, dist=0.0, once=False):
    """Labels of OBJNAM for the classes of `rows`: (acronyms, most zoomed
    out display scale, italic); `once`: areas labelled once per name. None
    when the catalogue knows none of them."""
    visible, italic = [], []
    for acronyms, max_scale, slanted in rows:
        codes = _codes(acronyms, names)
        if not codes:
            continue
        test = '"OBJL" IN (%s)' % ", ".join(str(c) for c in sorted(codes))
        visible.append("WHEN %s THEN %s" % (test, true_scale_below(max_scale)))
        if slanted:
            italic.append(test)
    if not visible:
        return None
    shown = "CASE %s ELSE false END" % " ".join(visible)
    if show:
        shown = "(%s) AND (%s)" % (show, shown)
    if once:
        shown = "(%s) AND %s" % (shown, LARGEST_OF_NAME)
    dd = {"Show": shown}
    if italic:
        dd["Italic"] = " OR ".join(italic)
    return labels('"OBJNAM"', "CHBLK", 7.5, placement, priority=7, dd=dd, dist=dist,
                  buffer=True)


def qml(renderer, geometry_type, labeling=""):
    """A QGIS style document: symbology and labels only, so that the rest of
    the layer's settings (fields, forms) stay QGIS's own."""
    return ("<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>\n"
            '<qgis version="3.22.0" styleCategories="Symbology|Labeling" labelsEnabled="%d">'
            "%s%s<blendMode>0</blendMode><featureBlendMode>0</featureBlendMode>"
            "<layerOpacity>1</layerOpacity><layerGeometryType>%d</layerGeometryType></qgis>\n"
            % (1 if labeling else 0, renderer, labeling or "", geometry_type))


# ------------------------------------------------------------ layer styles

POINT, LINE, POLYGON = 0, 1, 2


def _codes(acronyms, names):
    return [code for code, acr in names.items() if acr in acronyms]


def _by_class(table, default, symbol, names, label_default):
    """Categories for a {acronym: style or None} table: one per class the
    catalogue knows (sorted by acronym), then the rest."""
    groups, categories = [], []
    for acr in sorted(table):
        codes = _codes((acr,), names)
        if not codes:
            continue
        style = table[acr]
        groups.append((acr, codes))
        categories.append((acr, acr if style else acr + " (not drawn)",
                           symbol(*(style or default)), style is not None))
    categories.append(("other", label_default, symbol(*default), True))
    return class_expression(groups, "other"), categories


def _depth_categories(outline):
    cats = []
    for key, label, colour, _ in DEPTH_SHADES + (DRYING + (None,), UNKNOWN_DEPTH + (None,)):
        cats.append((key, label, fill_symbol(colour, 1.0, "solid", *outline(colour)), True))
    return depth_expression(), cats


def _with_show(symbols_qml, show):
    """Each symbol layer of a renderer drawn only where `show` holds."""
    if not show:
        return symbols_qml
    block = _dd({"enabled": show})[len("<dd_properties>"):-len("</dd_properties>")]
    # A layer with data-defined properties of its own (a symbol turned by a
    # column) takes the condition among them: QGIS reads one such block.
    head = '<Option name="properties" type="Map">'
    enabled = block[block.index(head) + len(head):block.index('</Option><Option name="type"')]
    out = []
    for part in symbols_qml.split("</layer>")[:-1]:
        if "<data_defined_properties>" in part:
            at = part.rindex(head) + len(head)
            out.append(part[:at] + enabled + part[at:] + "</layer>")
        else:
            out.append(part + "<data_defined_properties>%s</data_defined_properties></layer>"
                       % block)
    return "".join(out) + symbols_qml.split("</layer>")[-1]


# Lines that carry a vertical clearance, labelled as charts print it.
CLEARANCE_CLASSES = ("BRIDGE", "CBLOHD", "PIPOHD", "CONVYR")
CLEARANCES = (("VERCLR", "clr "), ("VERCCL", "clr cl "), ("VERCOP", "clr op "))
# A track's bearing where the line layer stores no ORIENT: from the first
# part's ends on a Mercator map, which keeps angles (a rhumb line).
TRACK_BEARING = ("(degrees(azimuth(transform(start_point(geometry_n($geometry, 1)), "
                 "'EPSG:4326', 'EPSG:3857'), transform(end_point(geometry_n($geometry, 1)), "
                 "'EPSG:4326', 'EPSG:3857'))) % 180)")
# Rocks, obstructions and wrecks with a depth: the point layer stores
# VALSOU as the label of rocks and obstructions, and as VAL1 of wrecks.
# A number stored as text, NULL when the text is none (to_real fails on it).
NUMBER_IN_OBJNAM = "CASE WHEN regexp_match(\"OBJNAM\", '^ *-?[0-9.]+ *$') THEN to_real(\"OBJNAM\") END"
DANGER_DEPTH = (("UWTROC", "OBSTRN"), NUMBER_IN_OBJNAM, ("WRECKS",), "\"VAL1\"")
# Restricted areas: a magenta circle barred across at their centre.
RESTRICTED = ("RESARE",)


def _in(acronyms, names):
    codes = _codes(acronyms, names)
    return '"OBJL" IN (%s)' % ", ".join(str(c) for c in sorted(codes)) if codes else None


def safety_contour(names, columns):
    """Expression true on the safety contour: of a chart's depth contours,
    the shallowest at or deeper than the safety depth. None without the
    contour values."""
    contour = _in(("DEPCNT",), names)
    if not contour or "VALDCO" not in columns:
        return None
    return ('%s AND "VALDCO" = minimum("VALDCO", group_by:="CHARTID", '
            'filter:=%s AND "VALDCO" >= %s)' % (contour, contour, SAFETY_DEPTH))


def line_labels(names, columns, show):
    """Contour values, clearances and the bearings of tracks and leading
    lines; None when the table and the catalogue give none of them."""
    rules = []
    contour = _in(("DEPCNT",), names)
    if contour and "VALDCO" in columns:
        rules.append((_all(contour, '"VALDCO" IS NOT NULL', show),
                      labels(depth_text('"VALDCO"'), "DEPCN", 6.5, 2, priority=3, buffer=True,
                             flags=9)))
    clear = _in(CLEARANCE_CLASSES, names)
    have = [(c, t) for c, t in CLEARANCES if c in columns]
    if clear and have:
        text = "trim(%s)" % " || ' ' || ".join(
            "coalesce('%s' || to_string(round(\"%s\", 1)), '')" % (t, c) for c, t in have)
        rules.append((_all(clear, " OR ".join('"%s" IS NOT NULL' % c for c, _ in have), show),
                      labels(text, "CHBLK", 6.5, 2, priority=6, buffer=True, flags=10)))
    elif clear:
        # Without the clearance columns the overhead pipe's label says it.
        pipe = _in(("PIPOHD",), names)
        if pipe:
            rules.append((_all(pipe, '"OBJNAM" <> \'\'', show),
                          labels('"OBJNAM"', "CHBLK", 6.5, 2, buffer=True)))
    bearing = []
    navline = _in(("NAVLNE",), names)
    if navline:
        bearing.append((navline, NUMBER_IN_OBJNAM))
    track = _in(("RECTRC",), names)
    if track:
        bearing.append((track, '"ORIENT"' if "ORIENT" in columns else TRACK_BEARING))
    for test, value in bearing:
        # Both ways along the line, as charts print a track: its direction
        # of travel is not the order of its points.
        text = ("lpad(to_string(round(%s, 1)), 3, '0') || '\u00b0-' || "
                "lpad(to_string(round((%s + 180) %% 360, 1)), 3, '0') || '\u00b0'" % (value, value))
        rules.append((_all(test, "(%s) IS NOT NULL" % value, show),
                      labels(text, "CHBLK", 6.5, 2, priority=5, buffer=True, flags=10)))
    return rule_labels(rules) if rules else None


def danger_labels(names, show):
    """(filter, labels) of the depths of rocks, obstructions and wrecks, as
    charts print them beside the symbol (a drying height underlined); None
    when the catalogue knows none of the classes."""
    cases = []
    for acronyms, value in (DANGER_DEPTH[0:2], DANGER_DEPTH[2:4]):
        test = _in(acronyms, names)
        if test:
            cases.append(("%s AND (%s) IS NOT NULL" % (test, value), value))
    if not cases:
        return None
    value = "CASE %s END" % " ".join("WHEN %s THEN %s" % c for c in cases)
    return (_all(" OR ".join("(%s)" % t for t, _ in cases), show),
            labels(depth_text("abs(%s)" % value), "CHBLK", 6.5, AROUND_POINT, priority=8,
                   dd={"Underline": "(%s) < 0" % value}, dist=0.8, buffer=True))


def restriction_symbol():
    """A magenta circle barred across: drawn in QML, no symbol file."""
    colour = _rgba("CHMGD")
    ring = _layer("SimpleMarker", {
        "name": "circle", "color": "0,0,0,0", "outline_color": colour, "outline_style": "solid",
        "outline_width": 0.35, "outline_width_unit": "MM", "size": 3.2, "size_unit": "MM",
        "angle": 0, "scale_method": "diameter"})
    bar = _layer("SimpleMarker", {
        "name": "line", "color": colour, "outline_color": colour, "outline_style": "solid",
        "outline_width": 0.45, "outline_width_unit": "MM", "size": 2.2, "size_unit": "MM",
        "angle": 90, "scale_method": "diameter"})
    return "marker", ring + bar


def layer_qml(kind, names, columns=(), visible=None):
    """The QML of one layer kind (the table name without its level); `names`
    is {OBJL: acronym}, `columns` the table's column names (a table with
    SCAMIN draws a row only at display scales up to it). `visible`: an
    expression that must also hold for anything to be drawn (the project's
    band and scale rule). None for a kind that is left unstyled (not one of
    layers.LAYERS: the tiled tables)."""
    if kind not in layers.BY_KIND:
        return None
    if kind in light_styles.KINDS:
        return light_styles.layer_qml(kind, columns, visible)
    columns = {c.upper(): c for c in columns}
    show = _all(visible, SCAMIN_SHOWN if "SCAMIN" in columns else None)
    if kind == "AREA_DEPARE":
        expr, cats = _depth_categories(lambda colour: (colour, 0.1, "solid"))
        return qml(_with_show(categorized(expr, cats), visible), POLYGON)
    if kind == "AREA_DRGARE":
        # The boundary is drawn by the area boundary layer, which leaves out
        # the edges a chart marks as data limit or masked.
        expr, cats = _depth_categories(lambda colour: (None,))
        return qml(_with_show(categorized(expr, cats), visible), POLYGON)
    if kind == "AREA_LNDARE":
        # No outline: the coastline is a line feature of its own, and land
        # cut at a chart's edge must not show a shore there.
        return qml(_with_show(single(fill_symbol(LAND[0], 1.0, "solid")), visible), POLYGON,
                   name_labels(LAND_NAMES, names, OVER_POINT, show, once=True))
    if kind == "AREA_OBSTRN":
        return qml(_with_show(single(fill_symbol(OBSTRUCTION_AREA[0], 0.8, "solid")), show),
                   POLYGON)
    if kind == "AREA_COMMON_A":
        expr, cats = _by_class(AREA_FILLS, DEFAULT_AREA_FILL, fill_symbol, names,
                               "other filled areas")
        return qml(_with_show(categorized(expr, cats), show), POLYGON,
                   name_labels(AREA_NAMES, names, OVER_POINT, show, once=True))
    if kind == "AREA_COMMON_L":
        expr, cats = _by_class(BOUNDARIES, DEFAULT_BOUNDARY, line_symbol, names,
                               "other area boundaries")
        return qml(_with_show(categorized(expr, cats), show), LINE)
    if kind == "LINE_COMMON_ML":
        expr, cats = _by_class(LINES, DEFAULT_LINE, line_symbol, names, "other lines")
        safety = safety_contour(names, columns)
        if safety:
            expr = "CASE WHEN %s THEN 'safety contour' ELSE %s END" % (safety, expr)
            cats.insert(0, ("safety contour", "safety contour",
                            line_symbol(SAFETY_CONTOUR_STYLE[0], SAFETY_CONTOUR_STYLE[1]), True))
        return qml(_with_show(categorized(expr, cats), show), LINE,
                   line_labels(names, columns, show))
    if kind == "AREA_COMMON_M":
        groups = [("hidden", _codes(HIDDEN_MARKERS, names)),
                  ("restricted", _codes(RESTRICTED, names))]
        cats = [("hidden", "%s (not drawn)" % ", ".join(HIDDEN_MARKERS),
                 marker_symbol(*MARKER), False),
                ("restricted", "restricted areas", restriction_symbol(), True),
                ("shown", "area symbol positions", marker_symbol(*MARKER), True)]
        return qml(_with_show(categorized(class_expression(groups, "shown"), cats), show), POINT)
    if kind == "POINT_COMMON_ICON":
        expr, cats = point_symbol_categories(names)
        rules = []
        named = name_labels(POINT_NAMES, names, AROUND_POINT, show, dist=1.2)
        if named:
            rules.append(("TRUE", named))
        danger = danger_labels(names, show)
        if danger:
            rules.append(danger)
        return qml(_with_show(categorized(expr, cats), show), POINT,
                   rule_labels(rules) if rules else "")
    if kind == "POINT_SOUNDG":
        return qml('<renderer-v2 type="nullSymbol"/>', POINT, sounding_labels(show))
    raise ValueError("layer %s has no default style" % kind)


# ------------------------------------------------------------ the database

LAYER_STYLES_SQL = (
    "CREATE TABLE IF NOT EXISTS layer_styles(id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "f_table_catalog varchar(256), f_table_schema varchar(256), f_table_name varchar(256), "
    "f_geometry_column varchar(256), styleName text, styleQML text, styleSLD text, "
    "useAsDefault boolean, description text, owner varchar(30), ui text, "
    "update_time timestamp DEFAULT CURRENT_TIMESTAMP)")

# QGIS's SpatiaLite provider finds a table's styles by a NULL catalogue and
# schema, its OGR provider by empty texts: one row for each.
_PROVIDER_KEYS = (None, "")


def read_catalogue(resources):
    """{OBJL: acronym} of `<resources>/s57objectclasses.csv`."""
    return catalogue.object_class_acronyms(resources)


def write_styles(conn, names):
    """Adds a default style for each styled layer table that has no row in
    layer_styles yet; returns the tables styled now. The caller commits."""
    conn.execute(LAYER_STYLES_SQL)
    written = []
    made = {}  # the tables of one kind at every level mostly share their columns
    for table in database.layer_tables(conn):
        # Looked at first: a database styled before (a weekly run) makes no style.
        if conn.execute("SELECT 1 FROM layer_styles WHERE f_table_name = ? COLLATE NOCASE",
                        (table,)).fetchone():
            continue
        columns = [r[1] for r in conn.execute('PRAGMA table_info("%s")' % table)]
        key = (database.layer_kind(table), tuple(columns))
        if key not in made:
            made[key] = layer_qml(key[0], names, columns)
        text = made[key]
        if text is None:
            continue
        for key in _PROVIDER_KEYS:
            conn.execute("INSERT INTO layer_styles (f_table_catalog, f_table_schema, "
                         "f_table_name, f_geometry_column, styleName, styleQML, styleSLD, "
                         "useAsDefault, description, owner, ui) "
                         "VALUES (?, ?, ?, 'Geometry', ?, ?, '', 1, ?, '', NULL)",
                         (key, key, table, STYLE_NAME, text, STYLE_DESCRIPTION))
        written.append(table)
    return written


def _unstyled(conn):
    """Whether a layer table that write_styles styles has no style yet."""
    try:
        styled = {r[0].upper() for r in conn.execute("SELECT f_table_name FROM layer_styles")}
    except sqlite3.Error:  # no table of styles yet
        styled = set()
    return any(t.upper() not in styled and database.layer_kind(t) in layers.BY_KIND
               for t in database.layer_tables(conn))


def install(db_path, resources, busy_timeout=300.0, native=True):
    """After a conversion: object class names, layer statistics and default
    styles (`native` False: the names and statistics are written already,
    by the worker that converted). Returns the layer tables that got a style
    now. Raises RuntimeError (native step) or sqlite3.Error when the
    database refuses."""
    resources = os.path.join(resources, "")
    if native:
        import _marlune_core
        _marlune_core.finish_database(db_path, resources, busy_timeout)
    conn = sqlite3.connect(db_path, timeout=busy_timeout, isolation_level=None)
    try:
        conn.execute("BEGIN IMMEDIATE")
        try:
            # The class names only when a table is to be styled.
            names = read_catalogue(resources) if _unstyled(conn) else {}
            written = write_styles(conn, names)
            conn.execute("COMMIT")
        except BaseException:
            conn.execute("ROLLBACK")
            raise
    finally:
        conn.close()
    return written


def finish(db_path, resources, out, finished=None):
    """install() for the convert command: one line on `out` saying what was
    done or why not. A database that cannot be finished stays as converted;
    the conversion's outcome does not change. `finished` is the worker's
    finishing entry ({"finished": classes or None, "error": text}): the
    names and statistics are then not written again here."""
    if not os.path.isfile(db_path):
        return
    try:
        if finished and finished.get("error"):
            raise RuntimeError(finished["error"])
        written = install(db_path, resources, native=not finished)
    except Exception as e:  # the native step, SQLite, or an older native module
        print("note: names, statistics and QGIS styles not written: %s" % e, file=out)
        return
    print("Wrote object class names and layer statistics%s." % (
        ", and QGIS styles for %d layer table%s" % (len(written), "" if len(written) == 1 else "s")
        if written else ""), file=out)
