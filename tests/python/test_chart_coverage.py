"""Coverage and SCAMIN of the real cells against GDAL's reading of them:
the IHO exchange set's five 1:25,000 harbour cells lie inside its
1:52,000 approach cell GB4X0000."""
import glob
import json
import os
import subprocess
import tempfile
import unittest

import support

SYSTEM_PYTHON = "/usr/bin/python3"
# The NOAA cell for SCAMIN: the IHO cells carry it on soundings only.
CELLS = sorted(glob.glob(support.shared("iho-s64", "*.000")) +
               glob.glob(support.shared("noaa", "US4MD81M.000")))

# GDAL reads each cell; the database is read with SpatiaLite; the script
# prints both sides as JSON.
_COMPARE = r"""
import json, sqlite3, sys
from osgeo import gdal, ogr
gdal.UseExceptions()
db, cells = sys.argv[1], sys.argv[2:]
out = {"gdal": {}, "db": {}}
for path in cells:
    name = path.rsplit("/", 1)[-1]
    ds = gdal.OpenEx(path, open_options=["SPLIT_MULTIPOINT=ON", "RETURN_PRIMITIVES=OFF"])
    union, scamin, scale, band = None, {}, None, None
    dsid = ds.GetLayerByName("DSID")
    for f in dsid:
        scale, band = f.GetField("DSPM_CSCL"), f.GetField("DSID_INTU")
    for i in range(ds.GetLayerCount()):
        layer = ds.GetLayer(i)
        defn = layer.GetLayerDefn()
        if defn.GetFieldIndex("RCID") < 0:
            continue
        has_scamin = defn.GetFieldIndex("SCAMIN") >= 0
        for f in layer:
            if has_scamin:
                scamin[f.GetField("RCID")] = f.GetField("SCAMIN") if f.IsFieldSetAndNotNull("SCAMIN") else None
            if layer.GetName() == "M_COVR" and f.GetField("CATCOV") == 1 and f.GetGeometryRef():
                g = f.GetGeometryRef().Clone()
                union = g if union is None else union.Union(g)
    out["gdal"][name] = {"scale": scale, "band": band, "scamin": scamin,
                         "coverage": union.ExportToWkt() if union is not None else None,
                         "area": union.GetArea() if union is not None else None}
c = sqlite3.connect(db)
c.enable_load_extension(True)
c.load_extension("mod_spatialite")
tables = [t for (t,) in c.execute("SELECT upper(f_table_name) FROM geometry_columns "
                                  "WHERE f_geometry_column = 'geometry' "
                                  "AND upper(f_table_name) NOT IN "
                                  "('CHART_COVERAGE', 'CHART_UPDATE_LOG')")]
for uid, name in c.execute("SELECT CHART_UID, CHART_NAME FROM CHART_FILE_NAME").fetchall():
    row = c.execute("SELECT USAGE_BAND, CHART_SCALE, ST_Area(Geometry), GeometryType(Geometry), "
                    "AsText(Geometry) FROM CHART_COVERAGE WHERE CHART_UID = ?", (uid,)).fetchone()
    scamin, covered, rows, flags = {}, [], 0, []
    for t in tables:
        for rcid, value, flag, wkt in c.execute(
                "SELECT RCID, SCAMIN, COVERED, AsText(Geometry) FROM %s WHERE CHARTID = ?" % t, (uid,)):
            rows += 1
            if "SOUNDG" not in t:
                scamin.setdefault(rcid, set()).add(value)
            if flag:
                covered.append(wkt)
            if name == "GB4X0000.000":
                flags.append([t, rcid, wkt, flag])
    out["db"][name] = {"band": row and row[0], "scale": row and row[1], "area": row and row[2],
                       "type": row and row[3], "coverage": row and row[4], "rows": rows,
                       "scamin": {k: sorted(v, key=repr) for k, v in scamin.items()},
                       "covered": covered, "flags": flags}
print(json.dumps(out))
"""

# Which rows of the approach cell GDAL's coverages of the harbour cells
# contain whole: the rows that must be flagged.
_CONTAINED = r"""
import json, sys
from osgeo import ogr
data = json.loads(sys.stdin.read())
finer = [ogr.CreateGeometryFromWkt(w) for w in data["finer"]]
out = []
for wkt in data["rows"]:
    g = ogr.CreateGeometryFromWkt(wkt) if wkt else None
    out.append(bool(g) and any(f.Contains(g) for f in finer))
print(json.dumps(out))
"""


@unittest.skipUnless(CELLS and os.path.exists(SYSTEM_PYTHON), "no shared chart data or GDAL")
class RealCellsAgainstGdal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.tmp.name, "set.sqlite")
        # The approach cell last: its rows are flagged as they are written.
        order = sorted(CELLS, key=lambda p: "GB4X" in p)
        rc, _, err = support.convert(cls.db, order)
        assert rc == 0, err
        p = subprocess.run([SYSTEM_PYTHON, "-c", _COMPARE, cls.db] + CELLS,
                           capture_output=True, text=True, timeout=600)
        assert p.returncode == 0, p.stderr
        cls.data = json.loads(p.stdout)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_coverage_is_the_union_of_gdals_coverage_areas(self):
        for name, gdal in self.data["gdal"].items():
            with self.subTest(cell=name):
                db = self.data["db"][name]
                self.assertEqual((db["band"], db["scale"], db["type"]),
                                 (gdal["band"], gdal["scale"], "MULTIPOLYGON"))
                self.assertAlmostEqual(db["area"], gdal["area"], delta=gdal["area"] * 1e-9)

    def test_scamin_per_record_is_gdals(self):
        with_value = {}
        for name, gdal in self.data["gdal"].items():
            with self.subTest(cell=name):
                db = self.data["db"][name]["scamin"]
                self.assertTrue(db)
                with_value[name] = 0
                for rcid, values in db.items():
                    self.assertEqual(values, [gdal["scamin"].get(rcid)], rcid)
                    with_value[name] += values != [None]
        self.assertGreater(with_value["US4MD81M.000"], 100)

    def test_approach_rows_inside_a_harbour_cell_are_covered(self):
        """COVERED is 1 exactly where GDAL's coverage of a harbour cell
        contains the row whole."""
        approach = self.data["db"]["GB4X0000.000"]
        finer = [g["coverage"] for n, g in self.data["gdal"].items() if n != "GB4X0000.000"]
        p = subprocess.run([SYSTEM_PYTHON, "-c", _CONTAINED],
                           input=json.dumps({"finer": finer,
                                             "rows": [f[2] for f in approach["flags"]]}),
                           capture_output=True, text=True, timeout=600)
        self.assertEqual(p.returncode, 0, p.stderr)
        contained = json.loads(p.stdout)
        wrong = [f[:2] + [f[3]] for f, inside in zip(approach["flags"], contained)
                 if bool(f[3]) != inside]
        self.assertEqual(wrong, [])
        self.assertGreater(sum(contained), 100)
        self.assertLess(sum(contained), len(contained))
        for name, db in self.data["db"].items():
            if name != "GB4X0000.000":
                self.assertEqual(db["covered"], [], name)

if __name__ == "__main__":
    unittest.main()
