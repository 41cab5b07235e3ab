"""QGIS styles (QGIS 3.22) of the light tables: LIGHT_SECTOR_<level> and
LIGHT_CHARACTER_<level>.

A sector is drawn as an ECDIS draws it, at a fixed size on the screen
whatever the scale: its arc 20 mm from the light (25 mm where another
sector of the same light overlaps it, LARGE_RADIUS), in the light's colour
over a wider black line; obscured and faint sectors as a thin dashed black
arc; its two limits as 25 mm dashed black legs. The arcs and legs are made
by geometry generators from the row's bearings, so that the table holds
only the light's position: on a Mercator map (the project's), a bearing
and a distance on the screen are a bearing and @map_scale times that
distance in map metres at any latitude.

The legs at their full length (VALNMR nautical miles) are the table's
second geometry, LegGeometry: `legs_qml()` styles a layer opened on it.

Lights without sectors are labelled with their characteristic
("Fl(2)R.6s10m5M") beside the light's flare, which the point layer draws.
"""


def _palette():
    """The one palette; read when a style is made, as styles.py imports
    this module."""
    try:
        from .palette import PALETTE
    except ImportError:  # before the palette had a module of its own
        from .styles import PALETTE
    return PALETTE

SECTOR_KIND = "LIGHT_SECTOR"
CHARACTER_KIND = "LIGHT_CHARACTER"
KINDS = (SECTOR_KIND, CHARACTER_KIND)

ARC_RADIUS_MM = 20.0
LARGE_ARC_RADIUS_MM = 25.0
LEG_LENGTH_MM = 25.0

# The light colour tokens the converter stores (COLOUR_TOKEN), with the
# palette token each is drawn in when the palette lacks the light's own
# (the day values are the same).
_TOKENS = (
    ("LITRD", "CHRED", "red sectors"),
    ("LITGN", "CHGRN", "green sectors"),
    ("LITYW", "CHYLW", "white and yellow sectors"),
    ("CHMGD", "CHMGD", "other sectors"),
)
OBSCURED = "obscured"

# Metres of a Mercator map per degree of longitude (WGS 84 equator).
_METRES_PER_DEGREE = 111319.490793


def _rgba(token):
    r, g, b = _palette()[token]
    return "%d,%d,%d,255" % (r, g, b)


def _colour(light_token):
    for token, fallback, _ in _TOKENS:
        if token == light_token:
            return _rgba(token if token in _palette() else fallback)
    raise KeyError(light_token)


def _quote(text):
    from xml.sax.saxutils import quoteattr
    return quoteattr(text)


def _options(props):
    return ('<Option type="Map">%s</Option>'
            % "".join('<Option name=%s value=%s type="QString"/>'
                      % (_quote(k), _quote(str(props[k]))) for k in sorted(props)))


def _line_layer(colour, width, dash=False):
    props = {"line_color": colour, "line_width": width, "line_width_unit": "MM",
             "line_style": "dash" if dash else "solid", "capstyle": "flat",
             "joinstyle": "round", "use_custom_dash": "0"}
    return '<layer class="SimpleLine" enabled="1" locked="0" pass="0">%s</layer>' % _options(props)


def _point_at(distance_mm, bearing):
    """A point `distance_mm` millimetres on the screen from the light along
    `bearing` (both expressions; the bearing in degrees from true north)."""
    degrees = "(%s) * @map_scale / 1000.0 / %r" % (distance_mm, _METRES_PER_DEGREE)
    return ("make_point($x + %s * sin(radians(%s)), "
            "$y + %s * cos(radians($y)) * cos(radians(%s)))" % (degrees, bearing, degrees, bearing))


def arc_expression(steps=64):
    """The sector's arc: from BEARING_START clockwise through SWEEP degrees,
    at the row's radius on the screen."""
    radius = ('CASE WHEN "LARGE_RADIUS" = 1 THEN %g ELSE %g END'
              % (LARGE_ARC_RADIUS_MM, ARC_RADIUS_MM))
    bearing = '"BEARING_START" + "SWEEP" * @element / %d' % steps
    return ("make_line(array_foreach(generate_series(0, %d), %s))"
            % (steps, _point_at(radius, bearing)))


def leg_expression(column):
    """A leg: LEG_LENGTH_MM on the screen along the bearing in `column`;
    none for an all-round sector."""
    return ('CASE WHEN "SWEEP" < 360 THEN make_line($geometry, %s) END'
            % _point_at("%g" % LEG_LENGTH_MM, '"%s"' % column))


def _generator(expression, line_layers):
    """A geometry generator drawing `expression` with `line_layers`."""
    props = {"SymbolType": "Line", "geometryModifier": expression}
    return ('<layer class="GeometryGenerator" enabled="1" locked="0" pass="0">%s'
            '<symbol type="line" name="@0@%%d" alpha="1" clip_to_extent="1" force_rhr="0">'
            '%s</symbol></layer>' % (_options(props), "".join(line_layers)))


def _sector_symbol(index, token):
    legs = [_line_layer(_rgba("CHBLK"), 0.3, dash=True)]
    if token == OBSCURED:
        arc = [_line_layer(_rgba("CHBLK"), 0.3, dash=True)]
    else:
        arc = [_line_layer(_rgba("CHBLK"), 1.2), _line_layer(_colour(token), 0.6)]
    layers = [_generator(leg_expression("BEARING_START"), legs),
              _generator(leg_expression("BEARING_END"), legs),
              _generator(arc_expression(), arc)]
    # Each generator's sub-symbol is named after its place in the symbol.
    layers = [layer.replace("@0@%d", "@%d@%d" % (index, i)) for i, layer in enumerate(layers)]
    return ('<symbol type="marker" name="%d" alpha="1" clip_to_extent="1" force_rhr="0">%s'
            '</symbol>' % (index, "".join(layers)))


SECTOR_CATEGORY = ('CASE WHEN "OBSCURED" = 1 OR "FAINT" = 1 THEN %s ELSE "COLOUR_TOKEN" END'
                   % ("'%s'" % OBSCURED))


def _qml(renderer, labeling=""):
    return ("<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>\n"
            '<qgis version="3.22.0" styleCategories="Symbology|Labeling" labelsEnabled="%d">'
            "%s%s<blendMode>0</blendMode><featureBlendMode>0</featureBlendMode>"
            "<layerOpacity>1</layerOpacity><layerGeometryType>0</layerGeometryType></qgis>\n"
            % (1 if labeling else 0, renderer, labeling))


def _shown(columns, visible=None):
    """What must hold for a row to be drawn: SCAMIN, and `visible` (the
    project's band and scale rule)."""
    from .styles import SCAMIN_SHOWN  # on the true scale, as every layer
    names = {c.upper() for c in columns}
    tests = [t for t in (visible, SCAMIN_SHOWN if "SCAMIN" in names else None) if t]
    return " AND ".join("(%s)" % t for t in tests) or None


def sector_qml(columns=(), visible=None):
    categories = [(token, label) for token, _, label in _TOKENS]
    categories.append((OBSCURED, "obscured and faint sectors"))
    symbols = "".join(_sector_symbol(i, token) for i, (token, _) in enumerate(categories))
    cats = "".join('<category value=%s label=%s symbol="%d" render="true"/>'
                   % (_quote(token), _quote(label), i)
                   for i, (token, label) in enumerate(categories))
    attr = SECTOR_CATEGORY
    show = _shown(columns, visible)
    if show:
        # A row SCAMIN hides falls in no category and is not drawn.
        attr = "CASE WHEN %s THEN %s END" % (show, SECTOR_CATEGORY)
    renderer = ('<renderer-v2 type="categorizedSymbol" attr=%s symbollevels="0" '
                'enableorderby="0" forceraster="0"><categories>%s</categories><symbols>%s'
                '</symbols></renderer-v2>' % (_quote(attr), cats, symbols))
    return _qml(renderer)


def character_qml(columns=(), visible=None):
    """No symbol (the point layer draws the flare); the characteristic of
    each light without sectors beside it."""
    show = '"SECTORED" = 0 AND "CHARACTERISTIC" <> \'\''
    scamin = _shown(columns, visible)
    if scamin:
        show = "(%s) AND (%s)" % (show, scamin)
    from . import styles
    labeling = styles.labels('"CHARACTERISTIC"', "CHBLK",
                             7.0, styles.AROUND_POINT, priority=6, dd={"Show": show},
                             dist=3.0, buffer=True)
    return _qml('<renderer-v2 type="nullSymbol"/>', labeling)


def legs_qml():
    """A layer on LegGeometry: the legs at the light's range, dashed black."""
    renderer = ('<renderer-v2 type="singleSymbol" symbollevels="0" enableorderby="0" '
                'forceraster="0"><symbols><symbol type="line" name="0" alpha="1" '
                'clip_to_extent="1" force_rhr="0">%s</symbol></symbols></renderer-v2>'
                % _line_layer(_rgba("CHBLK"), 0.3, dash=True))
    return _qml(renderer).replace("<layerGeometryType>0<", "<layerGeometryType>1<")


def layer_qml(kind, columns=(), visible=None):
    """The default style of a light table kind (the table name without its
    chart level), `columns` its column names; None for another kind."""
    if kind == SECTOR_KIND:
        return sector_qml(columns, visible)
    if kind == CHARACTER_KIND:
        return character_qml(columns, visible)
    return None
