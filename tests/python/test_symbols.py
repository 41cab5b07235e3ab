"""The chart symbols against the point icon rules: every (class, CATEGORY)
the rules can give has a symbol of its own in the colours of the rule row
that gives it; the symbols are SVG that QGIS and librsvg draw; the QGIS
default style draws a red lateral buoy red and a green one green."""
import itertools
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import support
from marlune import symbols
from marlune.palette import PALETTE
from test_styles import build_fixture, have_native, install

SYSTEM_PYTHON = "/usr/bin/python3"


def native():
    import _marlune_core
    return _marlune_core


def matches(tests, attributes):
    """A rule row's tests against `attributes` (first-match semantics of the
    rule tables: whole-text comparison, '|' separates alternatives)."""
    for attribute, op, literals in tests:
        value = attributes.get(attribute, "")
        if op == "in":
            if value not in literals.split("|"):
                return False
        elif op == "present":
            if not value:
                return False
        else:
            raise AssertionError("a test the symbol table does not read: %s" % op)
    return True


# Inputs for the classes that classify by numbers in code rather than by
# rows alone: every value their rules tell apart.
NUMERIC_INPUTS = {
    "LIGHTS": {"CATLIT": ["", "1", "8", "9", "11"],
               "COLOUR": ["", "1", "3", "4", "6", "9", "11", "12", "5", "1,3", "1,4", "3,4"],
               "SECTR1": ["", "10"], "SECTR2": ["", "80"], "VALNMR": ["", "5", "15"]},
    "OBSTRN": {"CATOBS": ["", "1", "7", "8", "9", "10"],
               "WATLEV": ["", "1", "3", "4", "6", "7"],
               "VALSOU": ["", "3.5", "25"], "EXPSOU": ["", "1"]},
    "UWTROC": {"WATLEV": ["", "2", "3", "4"], "VALSOU": ["", "3.5", "25"],
               "EXPSOU": ["", "1"], "CATOBS": ["", "6"]},
    "WRECKS": {"CATWRK": ["", "1", "2", "3", "4"], "WATLEV": ["", "1", "3", "5", "7"],
               "VALSOU": ["", "3.5", "35"], "QUASOU": ["", "7"], "EXPSOU": ["", "1"]},
}


def reachable():
    """{(class, category): [(attributes, deciding row or None)]}: every row of
    the rule tables tried with exactly the values it tests (each alternative
    literal), topmarks with each shape on and off a buoy, and the numeric
    classes over NUMERIC_INPUTS; the category is the module's own answer."""
    core = native()
    rows = core.point_rules()
    by_class = {}
    for row in rows:
        by_class.setdefault(row[0], []).append(row)
    inputs = []
    for acronym, tests, _ in rows:
        choices = []
        for attribute, op, literals in tests:
            choices.append([(attribute, v) for v in (literals.split("|") if op == "in"
                                                     else ["1"])])
        for combo in itertools.product(*choices):
            inputs.append((acronym, dict(combo)))
    for shape in range(0, 35):
        inputs.append(("TOPMAR", {"TOPSHP": str(shape)} if shape else {}))
    for acronym, grid in NUMERIC_INPUTS.items():
        keys = sorted(grid)
        for values in itertools.product(*(grid[k] for k in keys)):
            inputs.append((acronym, {k: v for k, v in zip(keys, values) if v}))
    found = {}
    for acronym, attributes in inputs:
        for on_buoy in ((False, True) if acronym == "TOPMAR" else (False,)):
            category = core.point_category(acronym, attributes, on_floating_aid=on_buoy)
            deciding = next((r for r in by_class.get(acronym, ()) if matches(r[1], attributes)),
                            None)
            if deciding is not None and deciding[2] is not None:
                # The rows decide, and the Python reading of them agrees.
                assert deciding[2] == category, (acronym, attributes, deciding, category)
            found.setdefault((acronym, category), []).append((attributes, deciding))
    return found


def colour_tokens(colour_text, light=False):
    codes = [int(c) for c in colour_text.split(",") if c.strip().isdigit()]
    if light:
        return {symbols.LIGHT_COLOURS.get(c) for c in codes} - {None}
    return {symbols.COLOURS[c][1] for c in codes}


def svg_colours(text):
    return set(re.findall(r'(?:fill|stroke)="(#[0-9a-f]{6})"', text))


@unittest.skipUnless(have_native(), "needs the built native module")
class RuleTableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.reached = reachable()

    def test_every_category_the_rules_give_has_its_own_symbol(self):
        missing = []
        for acronym, category in sorted(self.reached):
            if category == -1:
                continue  # the rules give none: the class's own symbol
            if (acronym, category) not in {(a, c) for a, c, _ in symbols.POINT_SYMBOLS}:
                missing.append((acronym, category))
        self.assertEqual(missing, [])
        # ... and the table names no category the rules cannot give.
        extra = [(a, c) for a, c, _ in symbols.POINT_SYMBOLS
                 if c is not None and (a, c) not in self.reached]
        self.assertEqual(extra, [])

    def test_a_symbol_shows_the_colours_of_the_row_that_gives_it(self):
        for (acronym, category), cases in sorted(self.reached.items()):
            if category == -1:
                continue
            name = symbols.symbol_for(acronym, category)
            drawn = symbols.colours(name)
            hexes = svg_colours(symbols.svg(name))
            for token in drawn:
                self.assertIn(symbols.hex_colour(token), hexes, name)
            if acronym == "LIGHTS":
                # The flare takes one of the light's colours as charts show
                # them, or magenta, the colour of a light of other colours.
                for attributes, _ in cases:
                    codes = attributes.get("COLOUR", "12")
                    want = colour_tokens(codes, light=True)
                    with self.subTest(category=category, colour=codes):
                        self.assertLessEqual(drawn, want | {"CHMGD"})
                        if codes in ("3", "4", "1,3", "1,4") and category not in (5, 6):
                            self.assertEqual(drawn, colour_tokens(codes[-1], light=True))
                continue
            # The colours tested by the deciding rows (a TOPMAR row that
            # defers to its shape table decides no colour).
            told = [colour_tokens(row_attributes["COLOUR"])
                    for row_attributes, row in cases
                    if row is not None and row[2] is not None and "COLOUR" in row_attributes
                    and any(t[0] == "COLOUR" for t in row[1])]
            silent = any(row is None or row[2] is None or not any(t[0] == "COLOUR" for t in row[1])
                         for _, row in cases)
            with self.subTest(cls=acronym, category=category, symbol=name):
                if not told:
                    continue
                union = set().union(*told)
                self.assertLessEqual(drawn, union)
                if not silent:
                    self.assertIn(drawn, told)

    def test_the_stored_light_colour_classes_and_dangers(self):
        # A few readings a mariner checks at once.
        for acronym, category, want in (
                ("BOYLAT", 13, {"CHRED"}), ("BOYLAT", 4, {"CHGRN"}),
                ("BOYCAR", 14, {"CHBLK", "CHYLW"}), ("BOYISD", 9, {"CHBLK", "CHRED"}),
                ("BOYSAW", 4, {"CHRED", "CHWHT"}), ("BOYSPP", 32, {"CHYLW"}),
                ("LIGHTS", 2, {"CHRED"}), ("LIGHTS", 3, {"CHGRN"}),
                ("LIGHTS", 4, {"CHYLW"}), ("LIGHTS", 1, {"CHMGD"})):
            self.assertEqual(symbols.colours(symbols.symbol_for(acronym, category)), want,
                             (acronym, category))
        # Cardinal marks carry their double cones; the isolated danger stands out.
        self.assertEqual(symbols.symbol_for("BOYCAR", 14), "buoy-pillar-black-yellow-h-top-north")
        self.assertEqual(symbols.symbol_for("WRECKS", 2), "isolated-danger")
        self.assertIn(symbols.hex_colour("CHMGD"), svg_colours(symbols.svg("isolated-danger")))


class PointStyleTest(unittest.TestCase):
    def test_each_symbol_layer_has_one_block_of_data_defined_properties(self):
        # QGIS reads a layer's first block only: SCAMIN and the turn by
        # VAL1 of oriented symbols must share it.
        from marlune import styles
        names = styles.read_catalogue(support.RESOURCES)
        qml = styles.layer_qml("POINT_COMMON_ICON", names, ["SCAMIN", "VAL1"])
        root = ET.fromstring(qml.split("\n", 1)[1])
        renderer = root.find("renderer-v2")
        by_symbol = {c.get("symbol"): c.get("value") for c in renderer.iter("category")}
        turned = 0
        for symbol in renderer.find("symbols"):
            name = by_symbol[symbol.get("name")]
            for layer in symbol.iter("layer"):
                blocks = layer.findall("data_defined_properties")
                self.assertEqual(len(blocks), 1, name)
                props = {o.get("name"): o for o in blocks[0].iter("Option")
                         if o.get("type") == "Map" and o.get("name") not in (None, "properties")}
                self.assertIn("SCAMIN", props["enabled"].find("Option[@name='expression']")
                              .get("value"))
                if name in symbols.TURNED_BY_VAL1:
                    turned += 1
                    self.assertIn("VAL1", props["angle"].find("Option[@name='expression']")
                                  .get("value"))
                else:
                    self.assertNotIn("angle", props)
        self.assertGreater(turned, 0)


class SymbolFileTest(unittest.TestCase):
    def test_every_symbol_is_a_square_svg_and_write_all_writes_each(self):
        for name in symbols.names():
            root = ET.fromstring(symbols.svg(name))
            x, y, w, h = (float(v) for v in root.get("viewBox").split())
            self.assertEqual((w, h, x + w / 2, y + h / 2), (symbols.SIZE, symbols.SIZE, 0, 0))
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(symbols.write_all(folder), len(symbols.names()))
            self.assertEqual(sorted(f[:-4] for f in os.listdir(folder)), symbols.names())

    def test_fallbacks(self):
        self.assertEqual(symbols.symbol_for("BOYLAT", 999), symbols.symbol_for("BOYLAT", None))
        self.assertEqual(symbols.symbol_for("NOSUCH", 1), symbols.DEFAULT_SYMBOL)
        self.assertEqual(symbols.symbol_for("BOYLAT", "13"), symbols.symbol_for("BOYLAT", 13))

    @unittest.skipUnless(shutil.which("rsvg-convert"), "needs rsvg-convert (librsvg2-bin)")
    def test_legend_is_drawn(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "legend.png")
            p = support.run_python("import sys\nfrom marlune import cli\n"
                                   "sys.exit(cli.main(['symbols', '-o', sys.argv[1]]))", out)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            with open(out, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


@unittest.skipUnless(shutil.which("spatialite"), "needs the spatialite shell (spatialite-bin)")
class RenderSymbolTest(unittest.TestCase):
    def test_render_draws_points_with_the_symbol_of_their_class_and_category(self):
        from test_cli_args import run_cli
        with tempfile.TemporaryDirectory() as folder:
            db, out = os.path.join(folder, "two.sqlite"), os.path.join(folder, "out.svg")
            build_fixture(db)
            # The fixture's chart 1 holds a green light (LIGHTS, CATEGORY 3)
            # and a barrel buoy (BOYLAT 1), and a class without rules (159).
            p = run_cli("render", db, "--chart", "TEST0001", "-o", out, "--width", "800")
            self.assertEqual(p.returncode, 0, p.stderr)
            root = ET.parse(out).getroot()
            ns = "{http://www.w3.org/2000/svg}"
            href = "{http://www.w3.org/1999/xlink}href"
            uses = [u.get(href) for u in root.iter(ns + "use")]
            for name in ("light-green", "buoy-barrel"):
                self.assertIn("#s-" + name, uses)
            defined = {g.get("id"): ET.tostring(g, encoding="unicode") for g in root.iter(ns + "g")
                       if (g.get("id") or "").startswith("s-")}
            self.assertIn(symbols.hex_colour("CHGRN"), defined["s-light-green"])
            self.assertNotIn(symbols.hex_colour("CHMGD"), defined["s-light-green"])


# Renders the point layer of DB with its default style around each point of
# the list and prints the share of red and of green pixels there.
QGIS_SCRIPT = r"""
import os
import sys
from qgis.core import (QgsApplication, QgsVectorLayer, QgsMapSettings, QgsMapRendererParallelJob,
                       QgsRectangle, QgsCoordinateReferenceSystem)
from qgis.PyQt.QtCore import QSize
from qgis.PyQt.QtGui import QColor
app = QgsApplication([], False)
app.initQgis()
db = sys.argv[1]
red, green = ([int(v) for v in arg.split(",")] for arg in sys.argv[2:4])
layer = QgsVectorLayer("dbname='%s' table=\"POINT_COMMON_ICON_10\" (Geometry)" % db, "p",
                       "spatialite")
message, ok = layer.loadDefaultStyle()
assert ok, message
for x, y in [tuple(float(v) for v in p.split(",")) for p in sys.argv[4:]]:
    s = QgsMapSettings()
    s.setLayers([layer])
    s.setDestinationCrs(QgsCoordinateReferenceSystem("EPSG:4326"))
    s.setExtent(QgsRectangle(x - 0.002, y - 0.002, x + 0.002, y + 0.002))
    s.setOutputSize(QSize(200, 200))
    s.setBackgroundColor(QColor(255, 255, 255))
    job = QgsMapRendererParallelJob(s)
    job.start(); job.waitForFinished()
    im = job.renderedImage()
    counts = [0, 0]
    for i in range(im.width()):
        for j in range(im.height()):
            c = im.pixelColor(i, j); rgb = (c.red(), c.green(), c.blue())
            for k, want in enumerate((red, green)):
                if all(abs(a - b) <= 12 for a, b in zip(rgb, want)):
                    counts[k] += 1
    print(counts[0], counts[1])
sys.stdout.flush()
os._exit(0)  # leaving through exitQgis() can crash a headless QGIS
"""


def have_pyqgis():
    return os.path.exists(SYSTEM_PYTHON) and subprocess.run(
        [SYSTEM_PYTHON, "-c", "import qgis.core"], capture_output=True,
        timeout=120).returncode == 0


@unittest.skipUnless(have_pyqgis(), "needs PyQGIS (Debian package python3-qgis)")
@unittest.skipUnless(shutil.which("spatialite"), "needs the spatialite shell (spatialite-bin)")
@unittest.skipUnless(have_native(), "needs the built native module")
class QgisSymbolTest(unittest.TestCase):
    def test_qt_draws_every_symbol(self):
        # QGIS draws SVG through Qt's renderer, which knows less SVG than
        # a browser: every symbol must load and leave ink.
        code = ("import os, sys\n"
                "from qgis.PyQt.QtSvg import QSvgRenderer\n"
                "from qgis.PyQt.QtGui import QImage, QPainter\n"
                "from qgis.PyQt.QtWidgets import QApplication\n"
                "app = QApplication([])\n"
                "for f in sorted(os.listdir(sys.argv[1])):\n"
                "    r = QSvgRenderer(os.path.join(sys.argv[1], f))\n"
                "    im = QImage(128, 128, QImage.Format_ARGB32); im.fill(0)\n"
                "    p = QPainter(im); r.render(p); p.end()\n"
                "    ink = sum(1 for x in range(128) for y in range(128)\n"
                "              if im.pixelColor(x, y).alpha() > 0)\n"
                "    print(f[:-4], int(r.isValid()), ink)\n"
                "sys.stdout.flush(); os._exit(0)\n")
        with tempfile.TemporaryDirectory() as folder:
            symbols.write_all(folder)
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            env.pop("PYTHONPATH", None)
            p = subprocess.run([SYSTEM_PYTHON, "-c", code, folder], capture_output=True,
                               text=True, env=env, timeout=600)
        self.assertEqual(p.returncode, 0, p.stderr)
        seen = {}
        for line in p.stdout.splitlines():
            name, valid, ink = line.split()
            seen[name] = (int(valid), int(ink))
        self.assertEqual(sorted(seen), symbols.names())
        for name, (valid, ink) in seen.items():
            self.assertEqual(valid, 1, name)
            self.assertGreater(ink, 0, name)

    def test_red_lateral_buoy_is_red_and_green_one_green(self):
        with tempfile.TemporaryDirectory() as folder:
            db = os.path.join(folder, "buoys.sqlite")
            build_fixture(db)
            # A red starboard-hand cone (BOYSHP 1, COLOUR 3: CATEGORY 13) and a
            # green port-hand can (BOYSHP 2, COLOUR 4: CATEGORY 4) of IALA B,
            # classified by the rules themselves.
            core = native()
            red = core.point_category("BOYLAT", {"BOYSHP": "1", "COLOUR": "3", "CATLAM": "2"})
            green = core.point_category("BOYLAT", {"BOYSHP": "2", "COLOUR": "4", "CATLAM": "1"})
            sql = "DELETE FROM POINT_COMMON_ICON_10;\n" + "".join(
                "INSERT INTO POINT_COMMON_ICON_10 (CHARTID, RCID, OBJL, CATEGORY, Geometry) "
                "VALUES (1, %d, 17, %d, MakePoint(%r, 38.5, 4326));\n" % (rcid, category, x)
                for rcid, (category, x) in enumerate(((red, -75.50), (green, -75.40)), 1))
            subprocess.run(["spatialite", "-batch", "-bail", db], input=sql, text=True,
                           capture_output=True, check=True, timeout=120)
            p = install(db)
            self.assertEqual(p.returncode, 0, p.stderr)
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            env.pop("PYTHONPATH", None)
            p = subprocess.run([SYSTEM_PYTHON, "-c", QGIS_SCRIPT, db,
                                "%d,%d,%d" % PALETTE["CHRED"], "%d,%d,%d" % PALETTE["CHGRN"],
                                "-75.50,38.5", "-75.40,38.5"],
                               capture_output=True, text=True, env=env, timeout=600)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            (red_at_red, green_at_red), (red_at_green, green_at_green) = [
                tuple(int(v) for v in line.split()) for line in p.stdout.split("\n")[-3:-1]]
            self.assertGreater(red_at_red, 30)
            self.assertEqual(green_at_red, 0)
            self.assertGreater(green_at_green, 30)
            self.assertEqual(red_at_green, 0)


if __name__ == "__main__":
    unittest.main()
