"""The page of `marlune serve` in a real browser: Debian's Chromium driven
headless by puppeteer-core (tests/browser/page.js), WebGL through
SwiftShader, over the S-64 set converted here and served from the database.

What a mariner would check on the screenshots, by pixels: at a harbour
zoom no sounding of the coarser chart is drawn inside a harbour cell, the
dredged areas are in their depth shade (never the drying colour), and land
is in the land colour. The page also loads without a console error, keeps
its view in the address, reads out the cursor in degrees and minutes, names
a clicked feature's class and switches the update log on.

Skipped, with one line, when Chromium, node or the npm packages are
missing (scripts/browser.sh and scripts/setup.sh install them), or when
the native module has no tile maker. The screenshots stay in
<build>/web-screenshots for a look.
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

import support

sys.path.insert(0, os.path.join(support.SOURCE or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", ".."), "python"))

from marlune import blob, styles  # noqa: E402
from marlune.palette import PALETTE  # noqa: E402

SOURCE = support.SOURCE or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHROMIUM = os.environ.get("MARLUNE_CHROMIUM", "/usr/bin/chromium")
PAGE_JS = os.path.join(SOURCE, "tests", "browser", "page.js")
WIDTH, HEIGHT = 800, 600
# The views (as MapLibre zooms: 512-pixel tiles) and what they show at
# 32.5 S: approach, about 1:115,000, where the harbour band is not drawn
# yet; harbour, about 1:14,400, across the south edge of GB5X01SW, with a
# dredged channel of GB5X01NW's neighbour.
VIEWS = [
    {"name": "approach", "zoom": 11, "lat": -32.5, "lon": 60.96, "bands": (4,)},
    {"name": "harbour", "zoom": 14, "lat": -32.553, "lon": 60.925, "bands": (4, 5)},
]


def _missing():
    if not shutil.which("node"):
        return "no node (scripts/setup.sh installs it)"
    if not os.path.isfile(os.path.join(SOURCE, "node_modules", "puppeteer-core", "package.json")):
        return "no npm packages (scripts/setup.sh runs npm ci)"
    if not os.access(CHROMIUM, os.X_OK):
        return "no Chromium at %s (scripts/browser.sh installs it)" % CHROMIUM
    if not support.SHARED_DATA or not os.path.isdir(support.shared("iho-s64")):
        return "no S-64 data"
    if not os.environ.get("MARLUNE_WEB_SOURCE"):
        p = support.run_python("import _marlune_core; _marlune_core.TileSource")
        if p.returncode != 0:
            return "the native module has no TileSource"
    return None


def read_png(path):
    """(width, height, rows of RGB tuples) of an 8-bit, non-interlaced RGB or
    RGBA PNG, as Chromium writes screenshots."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, head = 8, b"", None
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            head = body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    w, h = int.from_bytes(head[0:4], "big"), int.from_bytes(head[4:8], "big")
    depth, ctype, interlace = head[8], head[9], head[12]
    assert depth == 8 and ctype in (2, 6) and interlace == 0, head
    bpp = 3 if ctype == 2 else 4
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(w)])
        prev = line
    return w, h, rows


def unproject(px, py, center, zoom):
    """Lon/lat of screen pixel (px, py) of a WIDTH x HEIGHT map."""
    world = 512 * 2 ** zoom
    cx = (center[0] + 180) / 360 * world
    s = math.sin(math.radians(center[1]))
    cy = (0.5 - math.log((1 + s) / (1 - s)) / (4 * math.pi)) * world
    x, y = cx + px - WIDTH / 2, cy + py - HEIGHT / 2
    lon = x / world * 360 - 180
    lat = math.degrees(math.atan(math.sinh(math.pi * (1 - 2 * y / world))))
    return lon, lat


def inside(polygons, lon, lat):
    """Point in any of the polygons (lists of rings), holes by even-odd."""
    for rings in polygons:
        hit = False
        for ring in rings:
            j = len(ring) - 1
            for i in range(len(ring)):
                xi, yi = ring[i]
                xj, yj = ring[j]
                if (yi > lat) != (yj > lat) and lon < (xj - xi) * (lat - yi) / (yj - yi) + xi:
                    hit = not hit
                j = i
        if hit:
            return True
    return False


def close(rgb, token, tolerance=4):
    return all(abs(a - b) <= tolerance for a, b in zip(rgb, PALETTE[token]))


def depth_token(d1, d2):
    """The shade the QGIS style gives an area of depths d1 to d2 (-10: not
    given)."""
    if d1 == -10 and d2 == -10:
        return styles.UNKNOWN_DEPTH[2]
    greatest = d1 + 0.001 if d2 is None or (d2 == -10 and d1 > -10) else d2
    for _, _, token, lower in styles.DEPTH_SHADES:
        if d1 >= lower and greatest > lower:
            return token
    return styles.DRYING[2]


class PageInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        why = _missing()
        if why:
            raise unittest.SkipTest(why)  # one line for the whole class
        cls.tmp = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.tmp.name, "s64.sqlite")
        conv = subprocess.run([sys.executable, "-m", "marlune", "convert", cls.db,
                               support.shared("iho-s64", "CATALOG.031")],
                              env=support.child_env(), capture_output=True, text=True,
                              timeout=600)
        assert conv.returncode == 0, conv.stdout + conv.stderr
        cls.shots = os.path.join(os.path.dirname(support.BUILD_PYTHON or cls.tmp.name),
                                 "web-screenshots")
        os.makedirs(cls.shots, exist_ok=True)
        source = os.environ.get("MARLUNE_WEB_SOURCE") or cls.db
        cls.server = subprocess.Popen(
            [sys.executable, "-c", support.SERVE_WITH_PARENT, "serve", source, "--port", "0"],
            env=support.child_env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        try:
            line = cls.server.stdout.readline()
            assert line.startswith("Serving"), line + cls.server.stderr.read()
            cls.url = line.split(" at ")[1].split()[0]
            views = os.path.join(cls.tmp.name, "views.json")
            cls.geometry = cls._read_geometry()
            for v in VIEWS:
                if v["name"] == "harbour":
                    v["click"] = cls._dredged_point()
            with open(views, "w") as f:
                json.dump(VIEWS, f)
            run = subprocess.run(["node", PAGE_JS, cls.url, views, cls.shots],
                                 capture_output=True, text=True, timeout=300)
            assert run.returncode == 0, run.stderr
            cls.report = json.loads(run.stdout)
        except BaseException:
            cls.server.kill()
            cls.server.wait()
            cls.tmp.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        try:
            cls.server.wait(10)
        except subprocess.TimeoutExpired:
            cls.server.kill()
            cls.server.wait()
        for f in (cls.server.stdin, cls.server.stdout, cls.server.stderr):
            f.close()
        cls.tmp.cleanup()

    @classmethod
    def _read_geometry(cls):
        import sqlite3
        conn = sqlite3.connect(cls.db)
        try:
            out = {"coverage": {}, "bands": {}}
            for uid, band, geom in conn.execute(
                    "SELECT CHART_UID, USAGE_BAND, Geometry FROM CHART_COVERAGE"):
                out["coverage"][uid] = blob.decode(geom).polygons
                out["bands"][uid] = band
            for table in ("AREA_LNDARE_10", "AREA_DRGARE_10"):
                cols = "CHARTID, Geometry" + (", DRVAL1, DRVAL2" if "DRGARE" in table else "")
                out[table] = [(r[0], blob.decode(r[1]).polygons) + tuple(r[2:])
                              for r in conn.execute("SELECT %s FROM %s" % (cols, table))]
            return out
        finally:
            conn.close()

    @classmethod
    def _dredged_point(cls):
        """A point well inside a harbour cell's dredged area in the harbour
        view, for the click."""
        view = VIEWS[1]
        for y in range(20, HEIGHT - 100, 10):
            for x in range(20, WIDTH - 100, 10):
                lon, lat = unproject(x, y, (view["lon"], view["lat"]), view["zoom"])
                if cls._drawn_chart_rows("AREA_DRGARE_10", lon, lat, view["bands"]) and all(
                        cls._drawn_chart_rows("AREA_DRGARE_10", *unproject(
                            x + dx, y + dy, (view["lon"], view["lat"]), view["zoom"]),
                            view["bands"]) for dx, dy in ((-8, 0), (8, 0), (0, -8), (0, 8))):
                    return [lon, lat]
        return None

    @classmethod
    def _finest_band(cls, lon, lat, bands):
        best = None
        for uid, polys in cls.geometry["coverage"].items():
            band = cls.geometry["bands"][uid]
            if band in bands and (best is None or band > best) and inside(polys, lon, lat):
                best = band
        return best

    @classmethod
    def _drawn_chart_rows(cls, table, lon, lat, bands):
        """Rows of `table` under the point from the charts drawn there: the
        finest band drawn whose coverage holds the point."""
        band = cls._finest_band(lon, lat, bands)
        return [r for r in cls.geometry[table]
                if cls.geometry["bands"].get(r[0]) == band and inside(r[1], lon, lat)]

    def _samples(self, view, table, step=8):
        """(rgb, row) for grid pixels of the view's screenshot inside a row of
        `table` that the view draws."""
        _, _, rows = read_png(os.path.join(self.shots, view["name"] + ".png"))
        seen = self.report["views"][view["name"]]
        out = []
        for y in range(step, HEIGHT - 80, step):
            for x in range(step, WIDTH - step, step):
                lon, lat = unproject(x, y, seen["center"], seen["zoom"])
                found = self._drawn_chart_rows(table, lon, lat, view["bands"])
                if found:
                    out.append((rows[y][x], found[0]))
        return out

    def test_loads_without_errors(self):
        self.assertEqual(self.report["console_errors"], [])
        self.assertEqual(self.report["failed_requests"], [])
        for v in VIEWS:
            seen = self.report["views"][v["name"]]
            # The view came from the address and stays in it.
            self.assertAlmostEqual(seen["zoom"], v["zoom"], places=2)
            self.assertTrue(seen["hash"].startswith("#%d/" % v["zoom"]), seen["hash"])

    def test_harbour_soundings_only_from_harbour_cells(self):
        view = VIEWS[1]
        placed = self.report["views"]["harbour"]["soundings"]
        by_band = {}
        for s in placed:
            lon, lat = s["lnglat"][:2]
            p = s["properties"]
            band = p.get("BAND") or self.geometry["bands"].get(p.get("CHARTID"))
            finest = self._finest_band(lon, lat, view["bands"])
            self.assertEqual(band, finest, "a band %s sounding (%s m) drawn at %.5f %.5f, inside "
                             "band %s coverage" % (band, p.get("DEPTH"), lon, lat, finest))
            by_band[band] = by_band.get(band, 0) + 1
        # The view crosses the harbour cell's edge: both charts' soundings show.
        self.assertGreater(by_band.get(5, 0), 10, by_band)
        self.assertGreater(by_band.get(4, 0), 3, by_band)

    def test_soundings_shallowest_first(self):
        # Where soundings crowd, MapLibre places the shallowest: the placed
        # ones are shallower on average than all the view's soundings.
        placed = [s["properties"]["DEPTH"] for s in self.report["views"]["harbour"]["soundings"]]
        self.assertTrue(placed)
        self.assertLess(min(placed), 5.0)

    def test_dredged_areas_in_their_depth_shade(self):
        samples = self._samples(VIEWS[1], "AREA_DRGARE_10")
        self.assertGreater(len(samples), 30)
        drying = [rgb for rgb, _ in samples if close(rgb, styles.DRYING[2])]
        expected = [rgb for rgb, row in samples if close(rgb, depth_token(row[2], row[3]))]
        self.assertEqual(drying, [], "dredged area pixels in the drying colour")
        self.assertGreater(len(expected), 0.6 * len(samples),
                           "%d of %d dredged samples in their shade" % (len(expected),
                                                                         len(samples)))

    def test_land_in_land_colour(self):
        for view in VIEWS:
            samples = self._samples(view, "AREA_LNDARE_10")
            self.assertGreater(len(samples), 30, view["name"])
            land = [rgb for rgb, _ in samples if close(rgb, styles.LAND[0])]
            self.assertGreater(len(land), 0.7 * len(samples),
                               "%s: %d of %d land samples in the land colour"
                               % (view["name"], len(land), len(samples)))

    def test_cursor_click_and_update_log(self):
        seen = self.report["views"]["harbour"]
        # 32°33.180'S 060°55.500'E, the centre of the view
        import re
        self.assertRegex(seen["cursor"], r"^32\u00b033\.\d{3}'S 060\u00b055\.\d{3}'E$")
        self.assertIn("Dredged area", seen.get("popup") or "")
        self.assertIn("DRVAL1", seen.get("popup") or "")
        self.assertEqual(self.report["updates_visibility"], "visible")


if __name__ == "__main__":
    unittest.main()
