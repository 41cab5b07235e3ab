"""The NOAA cell drawn by QGIS through the project `marlune qgis` writes
(headless PyQGIS): at the sectored Thomas Point Shoal light, the pixels of
each sector's arc at its middle bearing are in the sector's colour; and
every expression of every layer's symbols and labels evaluates on every
feature without an error (QGIS draws nothing where one fails, silently).
Skipped without PyQGIS."""
import json
import math
import os
import sqlite3
import subprocess
import tempfile
import unittest

import support
from marlune import blob, light_styles
from test_cli_args import run_cli
from test_qgis_styles import SYSTEM_PYTHON, have_pyqgis, qgis
from test_styles import have_native

CELL = support.shared("noaa", "US4MD81M.000")
DPI = 110
SCALE = 30000

# [r, g, b] of each (x, y) pixel asked, the pixel nearest in colour to the
# wanted one within 3 pixels.
_PIXELS = r"""
import json, sys
from qgis.PyQt.QtGui import QImage
im = QImage(sys.argv[1])
out = []
for x, y, want in json.loads(sys.argv[2]):
    best = None
    for dx in range(-3, 4):
        for dy in range(-3, 4):
            c = im.pixelColor(int(round(x)) + dx, int(round(y)) + dy)
            rgb = [c.red(), c.green(), c.blue()]
            d = sum((a - b) ** 2 for a, b in zip(rgb, want))
            if best is None or d < best[0]:
                best = (d, rgb)
    out.append(best[1])
print(json.dumps(out))
"""

# Every expression of a renderer's categories, symbol layers' data-defined
# properties and labelling rules, on every feature of every layer of the
# project at a harbour view: the first errors found.
_EXPRESSIONS = r"""
import json, sys
from qgis.core import (QgsApplication, QgsProject, QgsExpression, QgsExpressionContext,
                       QgsExpressionContextUtils, QgsMapSettings, QgsRectangle,
                       QgsCoordinateReferenceSystem, QgsCoordinateTransform, QgsRuleBasedLabeling)
from qgis.PyQt.QtCore import QSize
app = QgsApplication([], False); app.initQgis()
p = QgsProject.instance(); assert p.read(sys.argv[1])
ms = QgsMapSettings(); ms.setDestinationCrs(QgsCoordinateReferenceSystem("EPSG:3857"))
ms.setOutputSize(QSize(800, 800))
to = QgsCoordinateTransform(QgsCoordinateReferenceSystem("EPSG:4326"), ms.destinationCrs(), p)
ms.setExtent(to.transformBoundingBox(QgsRectangle(*json.loads(sys.argv[2]))))
errors, count = [], 0
for layer in p.mapLayers().values():
    texts = []
    r = layer.renderer()
    if r and r.type() == "categorizedSymbol":
        texts.append(r.classAttribute())
    symbols, categories = [], []
    if r and r.type() == "categorizedSymbol":
        categories = r.categories()  # the copies own the symbols: kept while read
        symbols = [c.symbol() for c in categories]
    elif r and r.type() == "singleSymbol":
        symbols = [r.symbol()]
    for sym in symbols:
        for sl in sym.symbolLayers():
            for key in sl.dataDefinedProperties().propertyKeys():
                texts.append(sl.dataDefinedProperties().property(key).expressionString())
    lab = layer.labeling()
    rules = lab.rootRule().children() if isinstance(lab, QgsRuleBasedLabeling) else []
    for rule in rules:
        texts += [rule.filterExpression(), rule.settings().fieldName]
        props = rule.settings().dataDefinedProperties()
        texts += [props.property(k).expressionString() for k in props.propertyKeys()]
    if lab and not rules:
        settings = lab.settings()  # a copy: kept while its properties are read
        texts.append(settings.fieldName)
        props = settings.dataDefinedProperties()
        texts += [props.property(k).expressionString() for k in props.propertyKeys()]
    texts = [t for t in texts if t]
    ctx = QgsExpressionContext(QgsExpressionContextUtils.globalProjectLayerScopes(layer))
    ctx.appendScope(QgsExpressionContextUtils.mapSettingsScope(ms))
    exprs = [QgsExpression(t) for t in texts]
    for e in exprs:
        e.prepare(ctx)
    for f in layer.getFeatures():
        ctx.setFeature(f)
        count += 1
        for e in exprs:
            e.evaluate(ctx)
            if e.hasEvalError() and len(errors) < 5:
                errors.append([layer.name(), e.expression()[:120], e.evalErrorString()])
print(json.dumps([count, errors]))
sys.stdout.flush()
import os
os._exit(0)  # QGIS objects still held here would crash exitQgis()
"""


def _system(code, *args):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("PYTHONPATH", None)
    p = subprocess.run([SYSTEM_PYTHON, "-c", code, *args], capture_output=True, text=True,
                       env=env, timeout=900)
    assert p.returncode == 0, p.stderr
    return json.loads(p.stdout.strip().splitlines()[-1])


@unittest.skipUnless(have_pyqgis(), "needs PyQGIS (Debian package python3-qgis)")
@unittest.skipUnless(os.path.exists(CELL), "no shared data")
@unittest.skipUnless(have_native(), "needs the built native module")
class NoaaChartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.dir.name, "noaa.sqlite")
        cls.qgz = os.path.join(cls.dir.name, "noaa.qgz")
        for args in (("convert", cls.db, CELL), ("qgis", cls.db, "-o", cls.qgz)):
            p = run_cli(*args)
            assert p.returncode == 0, p.stdout + p.stderr

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def sectors(self):
        conn = sqlite3.connect(self.db)
        try:
            rows = conn.execute("SELECT BEARING_START, SWEEP, COLOUR_TOKEN, OBSCURED, FAINT, "
                                "LARGE_RADIUS, Geometry FROM LIGHT_SECTOR_10 "
                                "WHERE CHARACTERISTIC LIKE 'Fl.%.5s13.1m%'").fetchall()
        finally:
            conn.close()
        return [r[:6] + (blob.decode(r[6]).points[0][:2],) for r in rows]

    def test_arc_pixels_in_the_sector_colour(self):
        sectors = self.sectors()
        self.assertEqual(len(sectors), 4)  # Thomas Point Shoal: white and red, twice each
        lon, lat = sectors[0][-1]
        png = os.path.join(self.dir.name, "light.png")
        d = 0.005
        p = qgis(self.db, png, "--project", self.qgz, "--bbox", str(lon - d), str(lat - d),
                 str(lon + d), str(lat + d), "--scale", str(SCALE), "--width", "500",
                 "--dpi", str(DPI))
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        # The light lies at the middle of the picture (a bbox centred on it).
        width = 500
        height = round(width * (math.log(math.tan(math.pi / 4 + math.radians(lat + d) / 2))
                                - math.log(math.tan(math.pi / 4 + math.radians(lat - d) / 2)))
                       / math.radians(2 * d))
        asks, wanted = [], []
        for start, sweep, token, obscured, faint, large, _ in sectors:
            self.assertFalse(obscured or faint)
            radius = (light_styles.LARGE_ARC_RADIUS_MM if large else
                      light_styles.ARC_RADIUS_MM) / 25.4 * DPI
            bearing = math.radians(start + sweep / 2)
            colour = [int(v) for v in light_styles._colour(token).split(",")[:3]]
            asks.append([width / 2 + radius * math.sin(bearing),
                         height / 2 - radius * math.cos(bearing), colour])
            wanted.append(colour)
        got = _system(_PIXELS, png, json.dumps(asks))
        for (start, sweep, token, *_), want, pixel in zip(sectors, wanted, got):
            with self.subTest(sector=(start, sweep, token)):
                self.assertLess(max(abs(a - b) for a, b in zip(pixel, want)), 40, pixel)
                others = [w for w in wanted if w != want]
                self.assertTrue(all(max(abs(a - b) for a, b in zip(pixel, o)) > 40
                                    for o in others))

    def test_every_style_expression_evaluates(self):
        count, errors = _system(_EXPRESSIONS, self.qgz, json.dumps([-76.49, 38.88, -76.41, 38.96]))
        self.assertGreater(count, 1000)
        self.assertEqual(errors, [])


if __name__ == "__main__":
    unittest.main()
