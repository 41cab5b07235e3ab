#!/usr/bin/python3
"""Renders a converted database with QGIS, headless, to a PNG: through the
QGIS project that `marlune qgis` writes (bands, drawing order, styles,
scale rules), made on the fly unless --project names one.

    /usr/bin/python3 scripts/qgis_render.py DB OUT.png [--chart NAME] [--width PIXELS]
        [--bbox W S E N] [--scale DENOMINATOR] [--project FILE.qgz] [--layers REGEX] [--flat]
    /usr/bin/python3 scripts/qgis_render.py DB --check [--provider ogr]
    /usr/bin/python3 scripts/qgis_render.py - OUT.png --project FILE.qgz --bbox W S E N

Needs Debian's python3-qgis. --chart draws one chart only (its rows, its
extent); --bbox a part of the set; --scale sets the display scale (the
picture is then as wide as --width at that scale, centred on the extent),
otherwise the extent fills the width. --flat draws the way a set was drawn
before the project: every layer table once, in one fixed order, styled
without SCAMIN, no band groups, filters or scale ranges. --check only loads every layer
table with its default style from the database and prints one line per
layer; the exit status is 1 when a layer or a style did not load.
"""
import argparse
import os
import re
import sqlite3
import sys
import tempfile
import time

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

from marlune import database, layers, project  # noqa: E402  (standard library only)

# Drawing order of --flat and --check, bottom first (see marlune/layers.py).
FLAT_ORDER = layers.FLAT_ORDER
_TABLE = re.compile(r"^(%s)_(\d+)$" % "|".join(FLAT_ORDER))


def layer_tables(db):
    conn = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
    try:
        names = [r[0] for r in conn.execute("SELECT name FROM sqlite_master WHERE type='table'")]
        chart_rows = conn.execute("SELECT CHART_UID, CHART_NAME FROM CHART_FILE_NAME").fetchall()
    finally:
        conn.close()
    found = sorted((FLAT_ORDER.index(m.group(1)), int(m.group(2)), n)
                   for n in names for m in [_TABLE.match(n)] if m)
    return [n for _, _, n in found], chart_rows


def chart_uid(chart_rows, key):
    for uid, name in chart_rows:
        if key in (str(uid), name, os.path.splitext(name)[0]):
            return uid
    raise SystemExit("no chart %r in the database" % key)


def extent_of(db, uid=None):
    """(west, south, east, north) of the set, or of one chart."""
    conn = database.connect(db)
    try:
        if uid is None:
            box = project.SetInfo(conn).extent
            if box:
                return box
        boxes = database.chart_extents(conn)
    finally:
        conn.close()
    boxes = [b for k, b in boxes.items() if uid is None or k == uid]
    if not boxes:
        return None
    return (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes),
            max(b[3] for b in boxes))


def load_layers(db, tables, subset="", provider="spatialite"):
    from qgis.core import QgsDataSourceUri, QgsVectorLayer
    layers, problems = [], []
    for table in tables:
        if provider == "ogr":
            source = "%s|layername=%s" % (db, table.lower())
            if subset:
                source += "|subset=" + subset
        else:
            uri = QgsDataSourceUri()
            uri.setDatabase(db)
            uri.setDataSource("", table, "Geometry", subset)
            source = uri.uri()
        layer = QgsVectorLayer(source, table, provider)
        if not layer.isValid():
            problems.append("%s: layer does not load" % table)
            continue
        message, ok = layer.loadDefaultStyle()
        if not ok:
            problems.append("%s: no default style (%s)" % (table, message))
        layers.append((table, layer, ok))
    return layers, problems


def flat_styles(db, loaded, folder):
    """Gives each layer the style marlune writes for a table without SCAMIN
    and COVERED: the look of a set before scale rules were stored."""
    from marlune import styles
    conn = database.connect(db)
    try:
        names = {r[0]: r[1] for r in conn.execute("SELECT OBJL, ACRONYM FROM OBJECT_CLASS")}
    finally:
        conn.close()
    for table, layer, _ in loaded:
        text = styles.layer_qml(database.layer_kind(table), names)
        if text is None:
            continue
        path = os.path.join(folder, table + ".qml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        layer.loadNamedStyle(path)


def chart_styles(db, layers, folder):
    """One chart drawn whole: each layer styled without the project's band
    and scale rule (which would hide a finer chart zoomed out to its
    extent), SCAMIN still followed."""
    from marlune import styles
    conn = database.connect(db)
    try:
        names = {r[0]: r[1] for r in conn.execute("SELECT OBJL, ACRONYM FROM OBJECT_CLASS")}
    finally:
        conn.close()
    for n, layer in enumerate(layers):
        table = layer.dataProvider().uri().table()
        text = styles.layer_qml(database.layer_kind(table), names,
                                [f.name() for f in layer.fields()])
        if text is None:
            continue
        path = os.path.join(folder, "%d.qml" % n)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        layer.loadNamedStyle(path)


def project_layers(path, uid=None):
    """The checked layers of the project at `path`, top (drawn last) first,
    filtered to one chart when `uid` is given."""
    from qgis.core import QgsProject
    qp = QgsProject.instance()
    if not qp.read(path):
        raise SystemExit("cannot read the project %s: %s" % (path, qp.error()))
    root = qp.layerTreeRoot()
    checked = set(l.id() for l in root.checkedLayers())
    layers = [l for l in root.layerOrder() if l.id() in checked]
    problems = [l.name() + ": layer does not load" for l in layers if not l.isValid()]
    if uid is not None:
        # One chart whole, at any scale: its group's layers keep its rows,
        # covered ones too.
        for l in layers:
            sql = l.subsetString().split(project.NOT_COVERED)[0]
            l.setSubsetString(('(%s) AND ' % sql if sql else "") + '"CHARTID" = %d' % uid)
            l.setScaleBasedVisibility(False)
    return layers, problems


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("db")
    p.add_argument("output", nargs="?")
    p.add_argument("--chart")
    p.add_argument("--width", type=int, default=1000)
    p.add_argument("--check", action="store_true")
    p.add_argument("--provider", choices=("spatialite", "ogr"), default="spatialite",
                   help="QGIS data provider that opens the tables for --check and --flat "
                        "(default: %(default)s)")
    p.add_argument("--bbox", type=float, nargs=4, metavar=("W", "S", "E", "N"),
                   help="draw this part only (degrees)")
    p.add_argument("--scale", type=float, metavar="DENOMINATOR",
                   help="display scale, e.g. 50000 for 1:50,000")
    p.add_argument("--project", help="QGIS project to draw (default: made by marlune qgis)")
    p.add_argument("--flat", action="store_true",
                   help="every table once, styled without SCAMIN, no groups, filters or "
                        "scale ranges (a set as drawn before the project)")
    p.add_argument("--dpi", type=float, default=110)
    p.add_argument("--layers", metavar="REGEX",
                   help="draw only the project's layers whose name matches, e.g. "
                        "'POINT_SOUNDG.*band 4'")
    args = p.parse_args(argv)
    if not args.check and not args.output:
        p.error("OUT.png is needed unless --check")
    db = os.path.abspath(args.db)
    if args.project and args.bbox and not (args.chart or args.check or args.flat):
        # The project names its data (a PostGIS one too): DB is not read.
        tables, chart_rows = [], []
    else:
        tables, chart_rows = layer_tables(db)
    uid = chart_uid(chart_rows, args.chart) if args.chart else None

    from qgis.core import QgsApplication

    app = QgsApplication([], False)
    app.initQgis()
    try:
        # Every QGIS object lives inside work(): they must all be gone
        # before QGIS exits, or the exit crashes.
        with tempfile.TemporaryDirectory() as tmp:
            return work(args, db, tables, uid, tmp)
    finally:
        app.exitQgis()


def work(args, db, tables, uid, tmp):
    from qgis.core import (QgsCoordinateReferenceSystem, QgsCoordinateTransform,
                           QgsExpressionContext, QgsExpressionContextUtils,
                           QgsMapRendererParallelJob, QgsMapSettings, QgsProject, QgsRectangle)
    from qgis.PyQt.QtCore import QSize
    from qgis.PyQt.QtGui import QColor

    if args.check:
        layers, problems = load_layers(db, tables, "", args.provider)
        for table, layer, ok in layers:
            renderer = layer.renderer()
            print("%-22s %6d features  %s  %s" % (
                table, layer.featureCount(), renderer.type() if renderer else "-",
                "default style" if ok else "NO STYLE"))
        for line in problems:
            print("problem: " + line)
        return 1 if problems or len(layers) != len(tables) else 0
    if args.flat:
        subset = '"CHARTID" = %d' % uid if uid is not None else ""
        loaded, problems = load_layers(db, tables, subset, args.provider)
        layers = [layer for _, layer, _ in reversed(loaded)]
        flat_styles(db, loaded, tmp)
    else:
        path = args.project
        if not path:
            path = os.path.join(tmp, "set.qgz")
            project.write_project(db, path)
        layers, problems = project_layers(path, uid)
        if uid is not None:
            chart_styles(db, layers, tmp)
        if args.layers:
            layers = [l for l in layers if re.search(args.layers, l.name())]
    for line in problems:
        print("warning: " + line, file=sys.stderr)
    box = args.bbox or extent_of(db, uid)
    if not box or not layers:
        print("nothing to draw", file=sys.stderr)
        return 1
    # Charts are drawn in Mercator.
    mercator = QgsCoordinateReferenceSystem("EPSG:3857")
    to_mercator = QgsCoordinateTransform(QgsCoordinateReferenceSystem("EPSG:4326"), mercator,
                                         QgsProject.instance())
    extent = to_mercator.transformBoundingBox(QgsRectangle(*box))
    if not args.bbox:
        extent.scale(1.03)
    settings = QgsMapSettings()
    settings.setLayers(layers)  # top of the list draws last
    settings.setDestinationCrs(mercator)
    settings.setBackgroundColor(QColor(255, 255, 255))
    settings.setOutputDpi(args.dpi)
    aspect = extent.height() / extent.width()
    height = max(1, round(args.width * aspect))
    if args.scale:
        # The scale QGIS shows: Mercator metres on the map per metre on the
        # picture at its dpi.
        ground = args.width / args.dpi * 0.0254 * args.scale
        centre = extent.center()
        extent = QgsRectangle(centre.x() - ground / 2, centre.y() - ground * aspect / 2,
                              centre.x() + ground / 2, centre.y() + ground * aspect / 2)
    settings.setOutputSize(QSize(args.width, height))
    settings.setExtent(extent)
    # Styles read @map_scale (SCAMIN, names): a canvas gives it, a job of
    # our own must be given it.
    context = QgsExpressionContext()
    context.appendScope(QgsExpressionContextUtils.globalScope())
    context.appendScope(QgsExpressionContextUtils.projectScope(QgsProject.instance()))
    context.appendScope(QgsExpressionContextUtils.mapSettingsScope(settings))
    settings.setExpressionContext(context)
    start = time.monotonic()
    job = QgsMapRendererParallelJob(settings)
    job.start()
    job.waitForFinished()
    seconds = time.monotonic() - start
    image = job.renderedImage()
    if not image.save(args.output, "PNG"):
        print("cannot write %s" % args.output, file=sys.stderr)
        return 1
    print("Wrote %s (%dx%d, %d layers, 1:%d, %.2f s)" % (
        args.output, image.width(), image.height(), len(layers), settings.scale(), seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
