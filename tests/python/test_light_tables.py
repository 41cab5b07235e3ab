"""The light tables of real cells against GDAL's reading of the same cells:
one LIGHT_SECTOR row per sectored light, its limits turned by 180 degrees
into bearings from the light, its colour, obscured flag and leg length,
legs that are geodesics of that length; one LIGHT_CHARACTER row per light
with GDAL's values; and a light that the NOAA cell's updates change gets
its new characteristic."""
import glob
import json
import os
import subprocess
import tempfile
import unittest

import support

SYSTEM_PYTHON = "/usr/bin/python3"
# The cells with sectored lights, base cells alone.
CELLS = sorted(glob.glob(support.shared("iho-s64", "GB*.000")) +
               glob.glob(support.shared("inland-nl", "1R7WAD01.000")) +
               glob.glob(support.shared("noaa", "US4MD81M.000")) +
               glob.glob(support.shared("br-dhn", "BR323000.000")))
METRES_PER_MILE = 1852.0

# GDAL reads the lights of each cell; the database is read through
# SpatiaLite; each leg vertex is given as (distance, azimuth) from its light
# in an azimuthal equidistant projection centred on the light, in which
# geodesics through the centre are straight and keep their length.
_READ = r"""
import json, math, sqlite3, sys
from osgeo import gdal, ogr, osr
gdal.UseExceptions()
db, updates, cells = sys.argv[1], sys.argv[2], sys.argv[3:]
FIELDS = ("LITCHR", "SIGGRP", "COLOUR", "SIGPER", "HEIGHT", "VALNMR", "SECTR1", "SECTR2",
          "LITVIS", "CATLIT")
out = {"gdal": {}, "sectors": {}, "lights": {}}
for path in cells:
    name = path.rsplit("/", 1)[-1]
    ds = gdal.OpenEx(path, open_options=["UPDATES=" + updates])
    lights = {}
    layer = ds.GetLayerByName("LIGHTS")
    for f in layer or ():
        g = f.GetGeometryRef()
        d = {k: f.GetField(k) for k in FIELDS if layer.GetLayerDefn().GetFieldIndex(k) >= 0}
        d["xy"] = [g.GetX(), g.GetY()] if g else None
        lights[str(f.GetField("RCID"))] = d
    out["gdal"][name] = lights
wgs = osr.SpatialReference()
wgs.ImportFromEPSG(4326)
wgs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
c = sqlite3.connect(db)
c.enable_load_extension(True)
c.load_extension("mod_spatialite")
charts = dict(c.execute("SELECT CHART_UID, CHART_NAME FROM CHART_FILE_NAME"))
c.row_factory = sqlite3.Row
for row in c.execute("SELECT *, ST_X(Geometry) AS x, ST_Y(Geometry) AS y, "
                     "AsBinary(LegGeometry) AS legs FROM LIGHT_SECTOR_10"):
    d = {k: row[k] for k in row.keys() if k not in ("Geometry", "LegGeometry")}
    legs = []
    if row["legs"]:
        aeqd = osr.SpatialReference()
        aeqd.ImportFromProj4("+proj=aeqd +lat_0=%r +lon_0=%r +datum=WGS84" % (row["y"], row["x"]))
        to = osr.CoordinateTransformation(wgs, aeqd)
        for line in ogr.CreateGeometryFromWkb(bytes(row["legs"])):
            points = []
            for lon, lat in line.GetPoints():
                e, n, _ = to.TransformPoint(lon, lat)
                points.append([math.hypot(e, n), math.degrees(math.atan2(e, n)) % 360])
            legs.append(points)
    d["legs"] = legs
    out["sectors"].setdefault(charts[row["CHARTID"]], {})[str(row["RCID"])] = d
for row in c.execute("SELECT *, ST_X(Geometry) AS x, ST_Y(Geometry) AS y FROM LIGHT_CHARACTER_10"):
    d = {k: row[k] for k in row.keys() if k != "Geometry"}
    out["lights"].setdefault(charts[row["CHARTID"]], {})[str(row["RCID"])] = d
print(json.dumps(out))
"""


def _read(db, cells, updates="IGNORE"):
    p = subprocess.run([SYSTEM_PYTHON, "-c", _READ, db, updates] + cells,
                       capture_output=True, text=True, timeout=600)
    assert p.returncode == 0, p.stderr
    return json.loads(p.stdout)


def _codes(value):
    """GDAL's list attribute as the text the cell holds ("1,3"), "" when absent."""
    return ",".join(value) if value else ""


def _angle_difference(a, b):
    return abs((a - b + 180) % 360 - 180)


@unittest.skipUnless(CELLS and os.path.exists(SYSTEM_PYTHON), "no shared chart data or GDAL")
class LightTablesAgainstGdal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.tmp.name, "lights.sqlite")
        rc, _, err = support.convert(cls.db, CELLS)
        assert rc == 0, err
        cls.data = _read(cls.db, CELLS)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_one_sector_row_per_sectored_light(self):
        total = 0
        for name, lights in self.data["gdal"].items():
            with self.subTest(cell=name):
                sectored = {r for r, d in lights.items()
                            if d.get("SECTR1") is not None and d.get("SECTR2") is not None}
                self.assertEqual(set(self.data["sectors"].get(name, {})), sectored)
                total += len(sectored)
        self.assertGreater(total, 90)

    def test_sector_bearings_colour_visibility_and_legs(self):
        for name, rows in self.data["sectors"].items():
            for rcid, row in rows.items():
                with self.subTest(cell=name, rcid=rcid):
                    light = self.data["gdal"][name][rcid]
                    s1, s2 = light["SECTR1"], light["SECTR2"]
                    self.assertAlmostEqual(row["SECTR1"], s1, places=9)
                    self.assertAlmostEqual(row["BEARING_START"], (s1 + 180) % 360, places=9)
                    self.assertAlmostEqual(row["BEARING_END"], (s2 + 180) % 360, places=9)
                    self.assertAlmostEqual(row["SWEEP"], (s2 - s1) % 360 or 360, places=9)
                    self.assertEqual(row["COLOUR"], _codes(light["COLOUR"]))
                    visibility = set(light.get("LITVIS") or ())
                    self.assertEqual(row["OBSCURED"], int(bool(visibility & {"7", "8"})))
                    self.assertEqual(row["FAINT"], int("3" in visibility))
                    miles = light["VALNMR"] if light["VALNMR"] is not None else 9.0
                    self.assertEqual(row["LEG_LENGTH"], miles)
                    self.assertEqual(row["VALNMR"], light["VALNMR"])
                    self.assertAlmostEqual(row["x"], light["xy"][0], places=9)
                    self.assertAlmostEqual(row["y"], light["xy"][1], places=9)
                    self.assertIn(row["LARGE_RADIUS"], (0, 1))
                    if row["SWEEP"] == 360:
                        self.assertEqual(row["legs"], [])
                        continue
                    self.assertEqual(len(row["legs"]), 2)
                    bearings = (row["BEARING_START"], row["BEARING_END"])
                    for leg, bearing in zip(row["legs"], bearings):
                        self.assertLess(leg[0][0], 0.01)  # starts at the light
                        self.assertAlmostEqual(leg[-1][0], miles * METRES_PER_MILE, delta=0.01)
                        for distance, azimuth in leg[1:]:
                            self.assertLess(_angle_difference(azimuth, bearing), 1e-6)

    def test_colours_of_a_sectored_light(self):
        """The NOAA cell's sectored light: white and red sectors around
        one position, their tokens those of the drawing colours."""
        rows = self.data["sectors"].get("US4MD81M.000")
        if not rows:
            self.skipTest("no NOAA cell")
        by_colour = {}
        for row in rows.values():
            by_colour.setdefault(row["COLOUR"], set()).add(
                (row["COLOUR_TOKEN"], row["COLOUR_NAME"]))
        self.assertEqual(by_colour, {"1": {("LITYW", "yellow")}, "3": {("LITRD", "red")}})
        # Four sectors that share only their limits: no arc takes the larger radius.
        self.assertEqual({row["LARGE_RADIUS"] for row in rows.values()}, {0})
        self.assertEqual(sum(row["SWEEP"] for row in rows.values()), 360)

    def test_larger_radius_where_sectors_of_one_position_overlap(self):
        """LARGE_RADIUS, told independently from GDAL's positions and limits."""
        checked = 0
        for name, rows in self.data["sectors"].items():
            lights = self.data["gdal"][name]
            for rcid, row in rows.items():
                me = lights[rcid]
                expected = 0
                for other, light in lights.items():
                    if other == rcid or light.get("SECTR1") is None or light.get("SECTR2") is None:
                        continue
                    if (abs(light["xy"][0] - me["xy"][0]) > 1e-7
                            or abs(light["xy"][1] - me["xy"][1]) > 1e-7):
                        continue
                    if _arcs_overlap(me["SECTR1"], me["SECTR2"], light["SECTR1"], light["SECTR2"]):
                        expected = 1
                with self.subTest(cell=name, rcid=rcid):
                    self.assertEqual(row["LARGE_RADIUS"], expected)
                checked += expected
        self.assertGreater(checked, 0)

    def test_one_light_row_per_light_with_gdals_values(self):
        for name, lights in self.data["gdal"].items():
            rows = self.data["lights"].get(name, {})
            with self.subTest(cell=name):
                self.assertEqual(set(rows), {r for r, d in lights.items() if d["xy"]})
            for rcid, row in rows.items():
                light = lights[rcid]
                with self.subTest(cell=name, rcid=rcid):
                    self.assertEqual(row["LITCHR"], light["LITCHR"])
                    self.assertEqual(row["SIGGRP"], light["SIGGRP"] or "")
                    self.assertEqual(row["COLOUR"], _codes(light["COLOUR"]))
                    self.assertEqual(row["SIGPER"], light["SIGPER"])
                    self.assertEqual(row["HEIGHT"], light["HEIGHT"])
                    self.assertEqual(row["VALNMR"], light["VALNMR"])
                    self.assertEqual(row["SECTORED"], int(light.get("SECTR1") is not None and
                                                          light.get("SECTR2") is not None))
                    self.assertTrue(row["CHARACTERISTIC"])

    def test_characteristics_of_real_lights(self):
        lights = self.data["lights"].get("US4MD81M.000")
        if not lights:
            self.skipTest("no NOAA cell")
        # The sectored light's white sector, and the lights with a
        # composite group, a morse letter and an alternating character.
        self.assertEqual(lights["588"]["CHARACTERISTIC"], "Fl.W.5s13.1m16M")
        self.assertEqual(lights["589"]["CHARACTERISTIC"], "Fl.R.5s13.1m11M")
        self.assertEqual(lights["564"]["CHARACTERISTIC"], "Al.Fl.WG")
        texts = {row["CHARACTERISTIC"] for row in lights.values()}
        self.assertTrue(any(t.startswith("Fl(4+5)") for t in texts), texts)
        self.assertTrue(any(t.startswith("Mo(A)") for t in texts), texts)


def _arcs_overlap(a1, a2, b1, b2):
    """Whether the clockwise arcs a1-a2 and b1-b2 share more than a limit,
    tested on a tenth-of-a-degree grid of bearings (the limits' precision)."""
    def inside(bearing, start, end):
        sweep = (end - start) % 360 or 360
        return 0 < (bearing - start) % 360 < sweep
    return any(inside(k / 20.0, a1, a2) and inside(k / 20.0, b1, b2) for k in range(7200))


@unittest.skipUnless(os.path.exists(support.shared("noaa", "US4MD81M.003"))
                     and os.path.exists(SYSTEM_PYTHON), "no NOAA cell with updates or GDAL")
class LightChangedByAnUpdate(unittest.TestCase):
    def test_the_updated_light_has_its_new_characteristic(self):
        """The NOAA cell's updates turn light 564 from alternating flashing
        (LITCHR 19) to alternating fixed and flashing (28), as GDAL reads it."""
        cell = support.shared("noaa", "US4MD81M.000")
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, "updated.sqlite")
            p = support.run_python(
                "import sys, _marlune_core as m\n"
                "r = m.convert_charts(sys.argv[1], [sys.argv[2]], apply_updates=True)\n"
                "assert r[0]['outcome'] == 'converted', r\n", db, cell)
            self.assertEqual(p.returncode, 0, p.stderr)
            data = _read(db, [cell], "APPLY")
        light = data["lights"]["US4MD81M.000"]["564"]
        self.assertEqual(data["gdal"]["US4MD81M.000"]["564"]["LITCHR"], 28)
        self.assertEqual(light["LITCHR"], 28)
        self.assertEqual(light["CHARACTERISTIC"], "Al.FFl.WG")
        self.assertEqual(len(data["lights"]["US4MD81M.000"]), len(data["gdal"]["US4MD81M.000"]))


if __name__ == "__main__":
    unittest.main()
