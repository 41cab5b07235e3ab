"""The chart set drawn by QGIS through the project `marlune qgis` writes
(scripts/qgis_render.py, headless PyQGIS): inside a finer chart's coverage
no pixel of a coarser chart's sounding, and a dredged area whose DRVAL2 is
stored as absent shaded by its depth, not as drying. On the two-chart
fixture, and on the real harbour cells inside their approach cell when the
converter stores chart coverage. Skipped where PyQGIS is not installed."""
import json
import os
import shutil
import sqlite3
import subprocess
import tempfile
import unittest

import support
from marlune import blob, styles
from test_chart_set import FIXTURE, Fixture
from test_qgis_styles import SYSTEM_PYTHON, have_pyqgis, qgis
from test_styles import have_native

S64 = support.shared("iho-s64")

# Colours of the pixels of a picture: how many are not white, and the
# colour at the centre.
PIXELS = ("import sys, json\nfrom qgis.PyQt.QtGui import QImage\n"
          "im = QImage(sys.argv[1]); ink = 0\n"
          "for y in range(im.height()):\n"
          "    for x in range(im.width()):\n"
          "        c = im.pixelColor(x, y)\n"
          "        ink += (c.red(), c.green(), c.blue()) != (255, 255, 255)\n"
          "c = im.pixelColor(im.width() // 2, im.height() // 2)\n"
          "print(json.dumps([ink, [c.red(), c.green(), c.blue()]]))\n")


def pixels(png):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("PYTHONPATH", None)
    p = subprocess.run([SYSTEM_PYTHON, "-c", PIXELS, png], capture_output=True, text=True,
                       env=env, timeout=300)
    assert p.returncode == 0, p.stderr
    return json.loads(p.stdout)


def rgb(token):
    return list(styles.PALETTE[token])


class Drawn:
    def draw(self, name, bbox, scale, *extra):
        png = os.path.join(self.dir.name, name + ".png")
        p = qgis(self.db, png, "--project", self.qgz, "--bbox", *map(str, bbox),
                 "--scale", str(scale), "--width", "300", *extra)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        return pixels(png)


@unittest.skipUnless(have_pyqgis(), "needs PyQGIS (Debian package python3-qgis)")
@unittest.skipUnless(shutil.which("spatialite"), "needs the spatialite shell (spatialite-bin)")
class FixtureSetTest(Drawn, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        Fixture.make.__func__(cls, FIXTURE)
        cls.qgz = os.path.join(cls.dir.name, "set.qgz")
        from test_cli_args import run_cli
        p = run_cli("qgis", cls.db)
        assert p.returncode == 0, p.stdout + p.stderr

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_no_coarse_sounding_inside_the_finer_coverage(self):
        coarse = ("--layers", r"POINT_SOUNDG_10 \(band 4")
        ink, _ = self.draw("inside", (-76.49, 38.91, -76.41, 38.99), 20000, *coarse)
        self.assertEqual(ink, 0)
        # The same layer draws the coarse sounding outside it.
        ink, _ = self.draw("outside", (-76.36, 38.84, -76.34, 38.86), 20000, *coarse)
        self.assertGreater(ink, 0)
        # Zoomed out beyond the harbour band the covered one is drawn: no hole.
        ink, _ = self.draw("zoomed_out", (-76.49, 38.91, -76.41, 38.99), 120000, *coarse)
        self.assertGreater(ink, 0)

    def test_dredged_area_in_its_depth_shade(self):
        _, centre = self.draw("dredged", (-76.475, 38.965, -76.465, 38.975), 10000)
        self.assertEqual(centre, rgb("DEPMD"))  # 12 m, DRVAL2 stored as -10


@unittest.skipUnless(have_pyqgis(), "needs PyQGIS (Debian package python3-qgis)")
@unittest.skipUnless(os.path.exists(os.path.join(S64, "GB4X0000.000")), "no shared data")
@unittest.skipUnless(have_native(), "needs the built native module")
class RealSetTest(Drawn, unittest.TestCase):
    """GB5X01SW (1:25,000) lies inside GB4X0000 (1:52,000)."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.dir.name, "s64.sqlite")
        cls.qgz = os.path.join(cls.dir.name, "s64.qgz")
        rc, out, err = support.convert(cls.db, [os.path.join(S64, n) for n in
                                                ("GB4X0000.000", "GB5X01SW.000")])
        assert rc == 0, out + err
        con = sqlite3.connect(cls.db)
        try:
            tables = {r[0] for r in con.execute("SELECT name FROM sqlite_master")}
            if "CHART_COVERAGE" not in tables:
                cls.bands = None
                return
            cls.bands = dict(con.execute(
                "SELECT CHART_NAME, USAGE_BAND FROM CHART_COVERAGE JOIN CHART_FILE_NAME "
                "USING (CHART_UID)"))
            cls.fine_box = blob.extent(con.execute(
                "SELECT c.Geometry FROM CHART_COVERAGE c JOIN CHART_FILE_NAME f USING (CHART_UID) "
                "WHERE CHART_NAME = 'GB5X01SW.000'").fetchone()[0])
            cls.coarse_rows = con.execute(
                "SELECT count(*) FROM POINT_SOUNDG_10 s JOIN CHART_FILE_NAME f "
                "ON f.CHART_UID = s.CHARTID WHERE CHART_NAME = 'GB4X0000.000'").fetchone()[0]
        finally:
            con.close()
        from test_cli_args import run_cli
        p = run_cli("qgis", cls.db)
        assert p.returncode == 0, p.stdout + p.stderr

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def setUp(self):
        if self.bands is None:
            self.skipTest("the converter stores no chart coverage")

    def test_no_coarse_sounding_inside_the_harbour_chart(self):
        self.assertGreater(self.bands["GB5X01SW.000"], self.bands["GB4X0000.000"])
        self.assertGreater(self.coarse_rows, 0)
        coarse = ("--layers", r"POINT_SOUNDG_10 \(band %d" % self.bands["GB4X0000.000"])
        w, s, e, n = self.fine_box
        dx, dy = (e - w) * 0.1, (n - s) * 0.1
        ink, _ = self.draw("inside", (w + dx, s + dy, e - dx, n - dy), 20000, *coarse)
        self.assertEqual(ink, 0)
        # East of the harbour chart the approach chart's soundings are drawn.
        ink, _ = self.draw("outside", (e + 0.02, s, e + 0.12, n), 50000, *coarse)
        self.assertGreater(ink, 0)


if __name__ == "__main__":
    unittest.main()
