#!/usr/bin/python3
"""Renders one converted chart with QGIS, headless, using only the styles
stored in the database (table layer_styles), to a PNG.

    /usr/bin/python3 scripts/qgis_render.py DB OUT.png [--chart NAME] [--width PIXELS]
    /usr/bin/python3 scripts/qgis_render.py DB --check

Needs Debian's python3-qgis. Each layer table is opened through QGIS's
SpatiaLite provider (or its OGR provider, --provider ogr) and given its default style from the database; with
--chart the layers are filtered to that chart and the picture shows its
extent, otherwise the extent of all layers. --check only loads every layer
and its default style and prints one line per layer; the exit status is 1
when a layer or a style did not load.
"""
import argparse
import os
import re
import sqlite3
import sys

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

# Drawing order, bottom first.
ORDER = ("AREA_DEPARE", "AREA_DRGARE", "AREA_LNDARE", "AREA_COMMON_A", "AREA_OBSTRN",
         "AREA_COMMON_L", "LINE_COMMON_ML", "POINT_SOUNDG", "AREA_COMMON_M",
         "POINT_COMMON_ICON")
_TABLE = re.compile(r"^(%s)_(\d+)$" % "|".join(ORDER))


def layer_tables(db):
    conn = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
    try:
        names = [r[0] for r in conn.execute("SELECT name FROM sqlite_master WHERE type='table'")]
        chart_rows = conn.execute("SELECT CHART_UID, CHART_NAME FROM CHART_FILE_NAME").fetchall()
    finally:
        conn.close()
    found = sorted((ORDER.index(m.group(1)), int(m.group(2)), n)
                   for n in names for m in [_TABLE.match(n)] if m)
    return [n for _, _, n in found], chart_rows


def chart_uid(chart_rows, key):
    for uid, name in chart_rows:
        if key in (str(uid), name, os.path.splitext(name)[0]):
            return uid
    raise SystemExit("no chart %r in the database" % key)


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


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("db")
    p.add_argument("output", nargs="?")
    p.add_argument("--chart")
    p.add_argument("--width", type=int, default=1000)
    p.add_argument("--check", action="store_true")
    p.add_argument("--provider", choices=("spatialite", "ogr"), default="spatialite",
                   help="QGIS data provider that opens the tables (default: %(default)s)")
    p.add_argument("--bbox", type=float, nargs=4, metavar=("W", "S", "E", "N"),
                   help="draw this part only (degrees)")
    args = p.parse_args(argv)
    if not args.check and not args.output:
        p.error("OUT.png is needed unless --check")
    db = os.path.abspath(args.db)
    tables, chart_rows = layer_tables(db)
    subset = '"CHARTID" = %d' % chart_uid(chart_rows, args.chart) if args.chart else ""

    from qgis.core import QgsApplication

    app = QgsApplication([], False)
    app.initQgis()
    try:
        # Every QGIS object lives inside work(): they must all be gone
        # before QGIS exits, or the exit crashes.
        return work(args, db, tables, subset)
    finally:
        app.exitQgis()


def work(args, db, tables, subset):
    from qgis.core import (QgsCoordinateReferenceSystem, QgsCoordinateTransform,
                           QgsMapRendererParallelJob, QgsMapSettings, QgsProject, QgsRectangle)
    from qgis.PyQt.QtCore import QSize
    from qgis.PyQt.QtGui import QColor

    layers, problems = load_layers(db, tables, subset, args.provider)
    if args.check:
        for table, layer, ok in layers:
            renderer = layer.renderer()
            print("%-22s %6d features  %s  %s" % (
                table, layer.featureCount(), renderer.type() if renderer else "-",
                "default style" if ok else "NO STYLE"))
        for line in problems:
            print("problem: " + line)
        return 1 if problems or len(layers) != len(tables) else 0
    for line in problems:
        print("warning: " + line, file=sys.stderr)
    extent = QgsRectangle()
    extent.setMinimal()
    for _, layer, _ in layers:
        if layer.featureCount() > 0:
            layer.updateExtents()
            extent.combineExtentWith(layer.extent())
    if extent.isEmpty():
        print("nothing to draw", file=sys.stderr)
        return 1
    # Charts are drawn in Mercator.
    mercator = QgsCoordinateReferenceSystem("EPSG:3857")
    to_mercator = QgsCoordinateTransform(layers[0][1].crs(), mercator, QgsProject.instance())
    extent = to_mercator.transformBoundingBox(extent)
    if args.bbox:
        extent = to_mercator.transformBoundingBox(QgsRectangle(*args.bbox))
    extent.scale(1.03)
    settings = QgsMapSettings()
    # Top of the list draws last.
    settings.setLayers([layer for _, layer, _ in reversed(layers)])
    settings.setDestinationCrs(mercator)
    settings.setBackgroundColor(QColor(255, 255, 255))
    aspect = extent.height() / extent.width()
    settings.setOutputSize(QSize(args.width, max(1, round(args.width * aspect))))
    settings.setExtent(extent)
    settings.setOutputDpi(110)
    job = QgsMapRendererParallelJob(settings)
    job.start()
    job.waitForFinished()
    image = job.renderedImage()
    if not image.save(args.output, "PNG"):
        print("cannot write %s" % args.output, file=sys.stderr)
        return 1
    print("Wrote %s (%dx%d, %d layers)" % (args.output, image.width(), image.height(),
                                         len(layers)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
