"""A QGIS project of a converted database: the chart set drawn as one chart.

The project (a .qgs XML document, or a .qgz zip holding one) groups the
layer tables by usage band, finer bands above coarser ones, each group
holding every layer table filtered to its band's charts and in drawing
order. A finer chart's opaque areas (depth, dredged, land) thus cover what
coarser charts draw inside its coverage, rows that a finer chart covers
whole (COVERED = 1) are not read while a finer band is drawn, and each
band is shown only up to the display scale its charts support. Symbols and
labels follow SCAMIN through the styles (`styles.layer_qml`).

Databases written before CHART_COVERAGE, SCAMIN and COVERED existed get
the same project without what they lack: bands from the compilation scale
of CHART_FILE_NAME, every row drawn at every scale.
"""
import io
import os
import re
import sqlite3
import zipfile

from . import blob, changes, chartrule, database, layers, styles
from .styles import quoteattr

# Usage bands: (band, name, coarsest display scale at which the band is
# drawn; 0: any). The ranges and the rule that picks the charts drawn at a
# scale are chartrule's, shared with `marlune render`.
BANDS = tuple((band, name, chartrule.BAND_MAX[band] or 0) for band, name in (
    (1, "overview"), (2, "general"), (3, "coastal"), (4, "approach"), (5, "harbour"),
    (6, "berthing")))

BAND_BY_SCALE = chartrule.BAND_BY_SCALE
band_of_scale = chartrule.band_of_scale

# Drawing order inside a band group, bottom first (see layers.py).
ORDER = layers.ORDER

_GEOMETRY_TYPE = {styles.POINT: "Point", styles.LINE: "Line", styles.POLYGON: "Polygon"}

CRS = {
    4326: ("3452", "4326", "EPSG:4326", "+proj=longlat +datum=WGS84 +no_defs", "WGS 84", "true"),
    3857: ("3857", "3857", "EPSG:3857",
           "+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m "
           "+nadgrids=@null +wktext +no_defs", "WGS 84 / Pseudo-Mercator", "false"),
}


# band_of_scale in SQL, on CHART_FILE_NAME.CHART_SCALE.
SCALE_BAND_SQL = "CASE %s END" % " ".join(
    ("WHEN coalesce(CHART_SCALE, 0) <= %d THEN %d" % (largest, band)) if largest else
    "ELSE %d" % band for band, largest in BAND_BY_SCALE)


def band_info(band):
    for row in BANDS:
        if row[0] == band:
            return row
    return (band, "band %d" % band, 0)


class SetInfo:
    """What a project needs to know of a database: its layer tables with
    their columns, the bands present and how to select a band's charts."""

    source = None  # a SpatiaLite file, named by project_xml's caller

    def __init__(self, conn):
        tables = set(r[0] for r in conn.execute("SELECT name FROM sqlite_master "
                                                "WHERE type = 'table'"))
        self.has_coverage = "CHART_COVERAGE" in tables
        self.has_log = changes.LOG_TABLE in tables
        self.layers = []  # (kind, table, [columns])
        for table in database.layer_tables(conn):
            kind = database.layer_kind(table)
            if kind in ORDER:
                columns = [r[1] for r in conn.execute('PRAGMA table_info("%s")' % table)]
                self.layers.append((kind, table, columns))
        self.layers.sort(key=lambda l: (ORDER.index(l[0]), l[1]))
        # Groups, coarsest first: (name, condition on CHARTID, coarsest
        # display scale or 0).
        self.groups = []
        if self.has_coverage:
            # Charts written before coverage was stored have no row there
            # until written again: their band comes from their scale.
            banded = {r[0] for r in conn.execute(
                "SELECT CHART_UID FROM CHART_COVERAGE WHERE USAGE_BAND IS NOT NULL")}
            missing = [c for c in database.charts(conn) if c["uid"] not in banded]
            bands = {r[0] for r in conn.execute("SELECT DISTINCT USAGE_BAND FROM CHART_COVERAGE "
                                                "WHERE USAGE_BAND IS NOT NULL")}
            bands |= {band_of_scale(c["scale"] or 0) for c in missing}
            self.charts = chartrule.read(conn)
            for band in sorted(bands):
                _, name, min_scale = band_info(band)
                cond = ('"CHARTID" IN (SELECT CHART_UID FROM CHART_COVERAGE WHERE USAGE_BAND = %d)'
                        % band)
                if missing:
                    cond = ('"CHARTID" IN (SELECT CHART_UID FROM CHART_FILE_NAME AS f WHERE '
                            'coalesce((SELECT USAGE_BAND FROM CHART_COVERAGE AS c WHERE '
                            'c.CHART_UID = f.CHART_UID), %s) = %d)' % (SCALE_BAND_SQL, band))
                self.groups.append(("band %d: %s" % (band, name), cond, min_scale,
                                    self.fallback_charts(band)))
        else:
            # Without the usage band, charts are grouped by compilation scale.
            # A chart of unknown scale counts as the coarsest.
            scales = sorted({c["scale"] or 0 for c in database.charts(conn)},
                            key=lambda s: -s if s > 0 else float("-inf"))
            for scale in scales:
                _, name, min_scale = band_info(band_of_scale(scale))
                self.groups.append((
                    "1:%s (%s)" % (format(scale, ","), name) if scale > 0 else
                    "compilation scale unknown",
                    '"CHARTID" IN (SELECT CHART_UID FROM CHART_FILE_NAME WHERE '
                    'coalesce(CHART_SCALE, 0) = %d)' % scale, min_scale, ()))
        if self.groups:
            # The coarsest charts there are show at every scale: zoomed out
            # beyond them the set would be blank.
            self.groups[0] = self.groups[0][:2] + (0,) + self.groups[0][3:]
        self.extent = _set_extent(conn, self.has_coverage)
        try:
            self.names = {r[0]: r[1] for r in conn.execute("SELECT OBJL, ACRONYM FROM OBJECT_CLASS")}
        except sqlite3.OperationalError:
            self.names = {}

    def fallback_charts(self, band):
        """[(display scale beyond which they are drawn, [CHART_UID])] of the
        charts of `band` drawn beyond their band's range because no chart of
        a drawn coarser band contains them (0: at every scale)."""
        by_limit = {}
        for uid, b in sorted(self.charts.band.items()):
            if b == band:
                limit = self.charts.fallback_limit(uid)
                if limit is not None:
                    by_limit.setdefault(limit, []).append(uid)
        return sorted(by_limit.items())



def subset(charts, columns):
    """The filter of one layer table in one group: the group's charts, and
    no row that a finer chart covers whole."""
    if "COVERED" in {c.upper() for c in columns}:
        return charts + NOT_COVERED
    return charts


NOT_COVERED = ' AND coalesce("COVERED", 0) = 0'
COVERED_ONLY = ' AND "COVERED" = 1'


def _set_extent(conn, has_coverage):
    """(west, south, east, north) of the set: of the chart coverage when
    stored, else of SpatiaLite's layer statistics; None when unknown."""
    if has_coverage:
        box = None
        for (data,) in conn.execute("SELECT Geometry FROM CHART_COVERAGE WHERE Geometry IS NOT NULL"):
            try:
                b = blob.extent(data)
            except blob.BlobError:
                continue
            if b:
                box = b if box is None else (min(box[0], b[0]), min(box[1], b[1]),
                                             max(box[2], b[2]), max(box[3], b[3]))
        if box:
            return box
    try:
        row = conn.execute("SELECT min(extent_min_x), min(extent_min_y), max(extent_max_x), "
                           "max(extent_max_y) FROM geometry_columns_statistics "
                           "WHERE f_table_name NOT LIKE '%tiled%'").fetchone()
    except sqlite3.OperationalError:
        return None
    return tuple(row) if row and None not in row else None


def _srs(epsg):
    srsid, srid, authid, proj4, description, geographic = CRS[epsg]
    return ("<spatialrefsys><proj4>%s</proj4><srsid>%s</srsid><srid>%s</srid>"
            "<authid>%s</authid><description>%s</description><projectionacronym>%s"
            "</projectionacronym><ellipsoidacronym>EPSG:7030</ellipsoidacronym>"
            "<geographicflag>%s</geographicflag></spatialrefsys>"
            % (proj4, srsid, srid, authid, description,
               "longlat" if epsg == 4326 else "merc", geographic))


def _datasource(db, table, geometry, sql):
    return "dbname='%s' table=\"%s\" (%s) sql=%s" % (db.replace("'", "\\'"), table, geometry,
                                                     sql)


def _style_parts(qml_text):
    """(inner XML, labels enabled) of a QML document."""
    m = re.search(r"<qgis [^>]*labelsEnabled=\"(\d)\"[^>]*>(.*)</qgis>", qml_text, re.S)
    return m.group(2), m.group(1) == "1"


def _mercator(lon, lat):
    import math
    lat = max(-85.0, min(85.0, lat))
    return (math.radians(lon) * 6378137.0,
            math.log(math.tan(math.pi / 4 + math.radians(lat) / 2)) * 6378137.0)


class Layer:
    __slots__ = ("id", "name", "table", "kind", "geometry", "sql", "min_scale", "max_scale",
                 "qml")

    def __init__(self, **kw):
        for k, v in kw.items():
            setattr(self, k, v)


def _stretch(extent):
    """How much larger than the true scale the scale QGIS shows on a
    Mercator map can get over the set (at its highest latitude and a little
    beyond, where a map of it may be centred): layers' scale ranges are
    widened by it, so that they only spare QGIS the reading of what the
    styles' exact test (on the true scale) would not draw anyway."""
    import math
    lat = max(abs(extent[1]), abs(extent[3])) if extent else 60.0
    return 1.0 / math.cos(math.radians(min(80.0, lat + 10.0)))


def plan(info):
    """The project's groups, top (drawn last) first: [(group name, [Layer]
    top first)].

    Each group holds its band's charts by the set's drawing rule
    (chartrule), compared with the true scale at the map's latitude (the
    styles' `visible` expressions): the rows not covered by a finer chart
    while the band is drawn; its covered rows while no finer band is drawn
    (else the set would show holes where the finer charts lie); and the
    charts that no coarser chart contains, beyond their band's range, so
    that no area with charts is blank at any scale. Layer scale ranges are
    the same limits widened by _stretch, to spare QGIS work."""
    groups = []
    count = len(info.groups)
    stretch = _stretch(info.extent)
    below = styles.true_scale_below
    for n in range(count - 1, -1, -1):
        group, charts, limit = info.groups[n][:3]
        fallback = info.groups[n][3] if len(info.groups[n]) > 3 else ()
        finer = info.groups[n + 1][2] if n + 1 < count else None
        layers = []
        for kind, table, columns in info.layers:
            if styles.layer_qml(kind, info.names, columns) is None:
                continue
            geometry = "Geometry"
            if kind == "AREA_COMMON_L" and "VisibleGeometry" in columns:
                # The boundary without the edges a chart marks as data limit
                # or masked.
                geometry = "VisibleGeometry"
            covered = "COVERED" in {c.upper() for c in columns}

            def add(suffix, label, sql, visible, min_scale, max_scale):
                if info.source is not None:
                    sql = info.source.sql(sql)
                layers.append(Layer(
                    id="%s_g%d%s" % (table, n + 1, suffix), table=table,
                    name="%s (%s%s)" % (table, group, label), kind=kind, geometry=geometry,
                    sql=sql, min_scale=round(min_scale * stretch) if min_scale else 0,
                    max_scale=max_scale,
                    qml=styles.layer_qml(kind, info.names, columns, visible=visible)))

            add("", "", subset(charts, columns), below(limit) if limit else None, limit, 0)
            if covered and finer:
                add("_covered", ", covered by finer charts", charts + COVERED_ONLY,
                    " AND ".join(filter(None, ("NOT (%s)" % below(finer),
                                               below(limit) if limit else None))),
                    limit, finer)
            for beyond, uids in fallback:
                # Every row: beyond the band's range no finer band is drawn.
                add("_alone%d" % beyond, ", no coarser chart under them",
                    '"CHARTID" IN (%s)' % ", ".join(str(u) for u in uids),
                    "NOT (%s)" % below(beyond) if beyond else None, 0, beyond)
        groups.append((group, list(reversed(layers))))
    return groups


COVERAGE_QML = styles.qml(styles.single(styles.fill_symbol(None, 0, "no", "CHMGD", 0.4, "dash")),
                          styles.POLYGON)

# The update log's rows by kind of change: colour token and label.
CHANGE_COLOURS = (("inserted", "CHGRN", "inserted"), ("deleted", "CHRED", "deleted"),
                  ("attributes", "CHYLW", "attributes changed"),
                  ("geometry", "CHMGD", "geometry changed"))


def _changes_qml(geometry_type):
    def symbol(colour):
        if geometry_type == styles.POINT:
            return styles.marker_symbol("circle", None, colour, 3.0)
        if geometry_type == styles.LINE:
            return styles.line_symbol(colour, 0.8)
        return styles.fill_symbol(colour, 0.25, "solid", colour, 0.6)
    cats = [(value, label, symbol(colour), True) for value, colour, label in CHANGE_COLOURS]
    return styles.qml(styles.categorized(changes.CHANGES_LAYER["category_column"], cats),
                      geometry_type)


# The log's Geometry column takes every type: one layer per dimension, each
# with a symbol of its kind.
CHANGES_PARTS = (("points", 0, styles.POINT), ("lines", 1, styles.LINE),
                 ("areas", 2, styles.POLYGON))


def project_xml(db_path, project_path, info, title=None, groups=None):
    """The .qgs text. The database is named relative to the project's
    folder when both lie on the same file system tree."""
    db_abs = os.path.abspath(db_path)
    rel = os.path.relpath(db_abs, os.path.dirname(os.path.abspath(project_path)))
    source = rel if rel.startswith("..") else "./" + rel
    groups = plan(info) if groups is None else groups
    tree, maplayers = [], []

    provider = "spatialite" if info.source is None else info.source.provider

    def add_layer(layer_id, name, table, geometry, sql, min_scale, qml_text, checked=True,
                  max_scale=0):
        inner, labels = _style_parts(qml_text)
        geometry_type = re.search(r"<layerGeometryType>(\d)</layerGeometryType>", inner).group(1)
        if info.source is None:
            ds = _datasource(source, table, geometry, sql)
        else:
            ds = info.source.datasource(table, geometry, sql)
        tree.append('<layer-tree-layer id=%s name=%s source=%s providerKey="%s" '
                    'checked="%s" expanded="0" legend_exp=""><customproperties/>'
                    '</layer-tree-layer>'
                    % (quoteattr(layer_id), quoteattr(name), quoteattr(ds), provider,
                       "Qt::Checked" if checked else "Qt::Unchecked"))
        maplayers.append(
            '<maplayer type="vector" geometry="%s" hasScaleBasedVisibilityFlag="%d" '
            'minScale="%d" maxScale="%d" labelsEnabled="%d" readOnly="0" autoRefreshEnabled="0" '
            'simplifyDrawingHints="1" simplifyAlgorithm="0" simplifyDrawingTol="1" '
            'simplifyLocal="1" simplifyMaxScale="1" styleCategories="AllStyleCategories">'
            '<id>%s</id><datasource>%s</datasource><layername>%s</layername>'
            '<srs>%s</srs><provider encoding="UTF-8">%s</provider>%s</maplayer>'
            % (_GEOMETRY_TYPE[int(geometry_type)], 1 if min_scale or max_scale else 0,
               min_scale or 1e8, max_scale, 1 if labels else 0, _esc(layer_id), _esc(ds),
               _esc(name), _srs(4326), provider, inner))

    for group, layers in groups:
        tree.append('<layer-tree-group name=%s checked="Qt::Checked" expanded="0">'
                    '<customproperties/>' % quoteattr(group))
        for l in layers:
            add_layer(l.id, l.name, l.table, l.geometry, l.sql, l.min_scale, l.qml,
                      max_scale=l.max_scale)
        tree.append("</layer-tree-group>")
    if info.has_coverage:
        # Chart outlines, switched off, above the charts.
        bands = tree[:]
        del tree[:]
        tree.append('<layer-tree-group name="chart coverage" checked="Qt::Unchecked" '
                    'expanded="0"><customproperties/>')
        add_layer("CHART_COVERAGE", "CHART_COVERAGE", "CHART_COVERAGE", "Geometry", "", 0,
                  COVERAGE_QML, checked=False)
        tree.append("</layer-tree-group>")
        tree.extend(bands)
    if info.has_log:
        # What the applied updates changed, switched off, above everything.
        bands = tree[:]
        del tree[:]
        name = changes.CHANGES_LAYER["name"]
        tree.append('<layer-tree-group name=%s checked="Qt::Unchecked" expanded="0">'
                    '<customproperties/>' % quoteattr(name))
        for part, dimension, geometry_type in CHANGES_PARTS:
            add_layer("%s_%s" % (changes.LOG_TABLE, part), "%s (%s)" % (name, part),
                      changes.LOG_TABLE, changes.CHANGES_LAYER["geometry_column"],
                      'ST_Dimension("%s") = %d' % (changes.CHANGES_LAYER["geometry_column"],
                                                   dimension),
                      0, _changes_qml(geometry_type), checked=False)
        tree.append("</layer-tree-group>")
        tree.extend(bands)
    extent = ""
    if info.extent:
        x0, y0 = _mercator(info.extent[0], info.extent[1])
        x1, y1 = _mercator(info.extent[2], info.extent[3])
        extent = ('<mapcanvas name="theMapCanvas" annotationsVisible="1"><units>meters</units>'
                  '<extent><xmin>%f</xmin><ymin>%f</ymin><xmax>%f</xmax><ymax>%f</ymax></extent>'
                  '<rotation>0</rotation><destinationsrs>%s</destinationsrs><rendermaptile>0'
                  '</rendermaptile></mapcanvas>' % (x0, y0, x1, y1, _srs(3857)))
    title = title or os.path.splitext(os.path.basename(db_path))[0]
    return ("<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>\n"
            '<qgis projectname=%s version="3.22.0-Białowieża">'
            '<homePath path=""/><title>%s</title>'
            '<projectCrs>%s</projectCrs>'
            '<layer-tree-group><customproperties/>%s</layer-tree-group>'
            '<layer-tree-canvas><custom-order enabled="0"/></layer-tree-canvas>'
            '%s<projectlayers>%s</projectlayers>'
            '<properties><Paths><Absolute type="bool">false</Absolute></Paths>'
            '<Variables><variableNames type="QStringList"><value>%s</value></variableNames>'
            '<variableValues type="QStringList"><value>%g</value></variableValues></Variables>'
            '<Measurement><DistanceUnits type="QString">nautical miles</DistanceUnits>'
            '</Measurement></properties></qgis>\n'
            % (quoteattr(title), _esc(title), _srs(3857), "".join(tree), extent,
               "".join(maplayers), styles.SAFETY_DEPTH_VARIABLE, styles.SAFETY_DEPTH_DEFAULT))


def _esc(text):
    from xml.sax.saxutils import escape
    return escape(text)


def write_project(db_path, output):
    """Writes the project of `db_path` to `output` (.qgz or .qgs); returns
    (number of layers, number of band groups)."""
    conn = database.connect(db_path)
    try:
        info = SetInfo(conn)
    finally:
        conn.close()
    groups = plan(info)
    _write(output, project_xml(db_path, output, info, groups=groups))
    return sum(len(l) for _, l in groups), len(groups)


def _write(output, text):
    data = text.encode("utf-8")
    tmp = output + ".tmp"
    if output.lower().endswith(".qgz"):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr(os.path.splitext(os.path.basename(output))[0] + ".qgs", data)
        data = buf.getvalue()
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, output)


# ------------------------------------------------------------- PostGIS


class PgSource:
    """Layers of a PostGIS schema: the QGIS `postgres` provider with the
    connection's parts, no password (QGIS reads ~/.pgpass or the service
    file, as psql does)."""

    provider = "postgres"

    def __init__(self, db, schema):
        from . import pg
        self.db, self.schema = db, schema
        self.parts = pg.parts(db)

    def datasource(self, table, geometry, sql):
        keys = " ".join("%s='%s'" % (k, self.parts[k].replace("'", "\\'"))
                        for k in ("service", "dbname", "host", "port", "user", "sslmode")
                        if k in self.parts)
        return ("%s key='pk_uid' srid=4326 checkPrimaryKeyUnicity='0' table=\"%s\".\"%s\" (%s) "
                "sql=%s" % (keys, self.schema, table.lower(), geometry.lower(), sql))

    def sql(self, text):
        """A filter written for SpatiaLite in PostgreSQL's names."""
        for name in ("CHARTID", "COVERED"):
            text = text.replace('"%s"' % name, '"%s"' % name.lower())
        return text


class PgSetInfo(SetInfo):
    """SetInfo of a PostGIS schema, read through psql."""

    def __init__(self, db, schema, names):
        from . import pg
        self.source = PgSource(db, schema)
        q = lambda sql: pg.query(db, sql)
        lit = pg.literal(schema)
        columns = {}
        for table, column in q("SELECT table_name, column_name FROM information_schema.columns "
                               "WHERE table_schema = %s ORDER BY table_name, ordinal_position"
                               % lit):
            columns.setdefault(table, []).append(column.upper())
        self.has_coverage = "chart_coverage" in columns
        self.has_log = False  # the update log's layers are SpatiaLite's
        self.layers = []
        for table in sorted(columns):
            kind = database.layer_kind(table.upper())
            if kind in ORDER and "CHARTID" in columns[table]:
                self.layers.append((kind, table.upper(), columns[table]))
        self.layers.sort(key=lambda l: (ORDER.index(l[0]), l[1]))
        s = pg.ident(schema)
        scales = {int(u): int(c) if c else None
                  for u, c in q("SELECT chart_uid, chart_scale FROM %s.chart_file_name" % s)}
        band, container, boxes = {}, {}, {}
        if self.has_coverage:
            # The coarsest band containing each chart: the first of the bands
            # chart_containment keeps (sorted), where the conversion keeps
            # it; comparing every pair of coverages took seconds on a
            # national set.
            container_sql = ("(SELECT min(o.usage_band) FROM %s.chart_coverage AS o WHERE "
                             "o.usage_band < c.usage_band AND ST_Contains(o.geometry, c.geometry))"
                             % s, "")
            if "chart_containment" in columns:
                container_sql = ("k.bands[1]", " LEFT JOIN %s.chart_containment AS k "
                                               "ON k.chart_uid = c.chart_uid" % s)
            for uid, b, m, x0, y0, x1, y1 in q(
                    "SELECT c.chart_uid, c.usage_band, %s, ST_XMin(c.geometry), "
                    "ST_YMin(c.geometry), ST_XMax(c.geometry), ST_YMax(c.geometry) "
                    "FROM %s.chart_coverage AS c%s" % (container_sql[0], s, container_sql[1])):
                uid = int(uid)
                if b is not None:
                    band[uid] = int(b)
                container[uid] = int(m) if m is not None else None
                if x0 is not None:
                    boxes[uid] = (float(x0), float(y0), float(x1), float(y1))
        for uid, scale in scales.items():
            band.setdefault(uid, chartrule.band_of_scale(scale or 0))
        self.charts = chartrule.ChartSet(band, scales, container, boxes)
        self.groups = []
        for b in self.charts.bands:
            _, name, limit = band_info(b)
            cond = ('"chartid" IN (%s)' % ", ".join(
                str(u) for u in sorted(u for u in band if band[u] == b)))
            if self.has_coverage:
                cond = ('"chartid" IN (SELECT chart_uid FROM %s.chart_coverage WHERE '
                        'usage_band = %d)' % (s, b))
            self.groups.append(("band %d: %s" % (b, name), cond, limit, self.fallback_charts(b)))
        if self.groups:
            self.groups[0] = self.groups[0][:2] + (0,) + self.groups[0][3:]
        self.extent = None
        if boxes:
            self.extent = (min(b[0] for b in boxes.values()), min(b[1] for b in boxes.values()),
                           max(b[2] for b in boxes.values()), max(b[3] for b in boxes.values()))
        self.names = names
        if "object_class" in columns:
            self.names = {int(o): a for o, a in q("SELECT objl, acronym FROM %s.object_class"
                                                   % s)} or names


# QGIS's own table of styles in a PostgreSQL database (QGIS 3.22 creates it
# so when it first saves a style there); QGIS reads a layer's default style
# from it by catalogue (the database), schema, table and geometry column.
PG_LAYER_STYLES_SQL = (
    "CREATE TABLE IF NOT EXISTS public.layer_styles(id SERIAL PRIMARY KEY, "
    "f_table_catalog varchar, f_table_schema varchar, f_table_name varchar, "
    "f_geometry_column varchar, styleName text, styleQML xml, styleSLD xml, "
    "useAsDefault boolean, description text, owner varchar(63) DEFAULT CURRENT_USER, "
    "ui xml, update_time timestamp DEFAULT CURRENT_TIMESTAMP, type varchar)")

# The type column is left NULL: QGIS matches it against the geometry type
# of the layer, which it does not know for a column declared without one
# ("Unknown geometry"), and a NULL type matches every layer.


def write_pg_styles(info):
    """A default style in public.layer_styles for each layer table of the
    schema that has none; returns the tables styled now."""
    from . import pg
    db, schema = info.source.db, info.source.schema
    catalogue = pg.query(db, "SELECT current_database()")[0][0]
    have = {(t, g) for t, g in pg.query(
        db, "SELECT f_table_name, f_geometry_column FROM public.layer_styles "
            "WHERE f_table_catalog = %s AND f_table_schema = %s"
            % (pg.literal(catalogue), pg.literal(schema)))} \
        if pg.query(db, "SELECT to_regclass('public.layer_styles') IS NOT NULL")[0][0] == "t" \
        else set()
    script, written = [PG_LAYER_STYLES_SQL + ";"], []
    for kind, table, columns in info.layers:
        if (table.lower(), "geometry") in have:
            continue  # before the style is made: making them took most of a rerun
        text = styles.layer_qml(kind, info.names, columns)
        if text is None:
            continue
        script.append(
            "INSERT INTO public.layer_styles (f_table_catalog, f_table_schema, f_table_name, "
            "f_geometry_column, styleName, styleQML, styleSLD, useAsDefault, description, "
            "type) VALUES (%s, %s, %s, 'geometry', %s, XMLPARSE(DOCUMENT %s), NULL, true, %s, "
            "NULL);" % (pg.literal(catalogue), pg.literal(schema), pg.literal(table.lower()),
                        pg.literal(styles.STYLE_NAME), pg.literal(text),
                        pg.literal(styles.STYLE_DESCRIPTION)))
        written.append(table.lower())
    pg.execute(db, "\n".join(script) + "\n")
    return written


def write_pg_project(db, schema, output, names):
    """The project of a PostGIS schema, and its default styles in the
    database; returns (layers, groups, tables styled now)."""
    info = PgSetInfo(db, schema, names)
    written = write_pg_styles(info)
    groups = plan(info)
    text = project_xml(info.source.parts.get("dbname", "postgres"), output, info,
                       title="%s %s" % (info.source.parts.get("dbname", "postgres"), schema),
                       groups=groups)
    _write(output, text)
    return sum(len(l) for _, l in groups), len(groups), written
