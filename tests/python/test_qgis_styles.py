"""The stored styles as QGIS itself reads them: a real cell converted, the
finishing step run, then every layer opened by PyQGIS (Debian's
python3-qgis, under /usr/bin/python3) through both of its providers, and
the chart drawn. Skipped where PyQGIS is not installed."""
import os
import sqlite3
import subprocess
import tempfile
import unittest

import support
from test_styles import have_native, install

SYSTEM_PYTHON = "/usr/bin/python3"
SCRIPT = os.path.join(support.SOURCE, "scripts", "qgis_render.py")
CELL = support.shared("noaa", "US4MD81M.000")


def have_pyqgis():
    if not os.path.exists(SYSTEM_PYTHON):
        return False
    return subprocess.run([SYSTEM_PYTHON, "-c", "import qgis.core"], capture_output=True,
                          timeout=120).returncode == 0


def qgis(*args):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("PYTHONPATH", None)  # the system Python must not see the 3.8 packages
    return subprocess.run([SYSTEM_PYTHON, SCRIPT, *args], capture_output=True, text=True,
                          env=env, timeout=600)


@unittest.skipUnless(have_pyqgis(), "needs PyQGIS (Debian package python3-qgis)")
@unittest.skipUnless(os.path.exists(CELL), "no shared data")
@unittest.skipUnless(have_native(), "needs the built native module")
class QgisTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.dir.name, "noaa.sqlite")
        rc, out, err = support.convert(cls.db, [CELL])
        assert rc == 0, out + err
        con = sqlite3.connect(cls.db)
        try:
            cls.tables = support.layer_tables(con)
        finally:
            con.close()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_every_layer_loads_with_its_default_style_and_the_chart_is_drawn(self):
        # Before the finishing step QGIS finds no style.
        p = qgis(self.db, "--check")
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertIn("no default style", p.stdout)
        p = install(self.db)
        self.assertEqual(p.returncode, 0, p.stderr)
        for provider in ("spatialite", "ogr"):
            with self.subTest(provider=provider):
                p = qgis(self.db, "--check", "--provider", provider)
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                lines = {l.split()[0]: l for l in p.stdout.splitlines() if l.strip()}
                for table in self.tables:
                    self.assertIn(table, lines)
                    self.assertTrue(lines[table].endswith("default style"), lines[table])
                self.assertIn("nullSymbol", lines["POINT_SOUNDG_10"])
                self.assertIn("categorizedSymbol", lines["AREA_DEPARE_10"])
        png = os.path.join(self.dir.name, "chart.png")
        p = qgis(self.db, png, "--chart", "US4MD81M", "--width", "400")
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        # The picture is mostly land and the depth shades of the styles.
        code = ("import sys\nfrom qgis.PyQt.QtGui import QImage\n"
                "im = QImage(sys.argv[1]); seen = {}\n"
                "for y in range(0, im.height(), 3):\n"
                "    for x in range(0, im.width(), 3):\n"
                "        c = im.pixelColor(x, y); k = (c.red(), c.green(), c.blue())\n"
                "        seen[k] = seen.get(k, 0) + 1\n"
                "total = sum(seen.values())\n"
                "for k in ((201, 185, 122), (97, 183, 255), (130, 202, 255), (167, 217, 251)):\n"
                "    print(seen.get(k, 0) / total)\n")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        env.pop("PYTHONPATH", None)
        shares = subprocess.run([SYSTEM_PYTHON, "-c", code, png], capture_output=True, text=True,
                                env=env, timeout=300).stdout.split()
        land, very_shallow, medium, deep = map(float, shares)
        self.assertGreater(land, 0.2)
        self.assertGreater(very_shallow + medium + deep, 0.1)
        self.assertGreater(min(very_shallow, medium, deep), 0.01)


if __name__ == "__main__":
    unittest.main()
