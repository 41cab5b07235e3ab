"""The values labels show, against GDAL's reading of real cells: each line
row's VALDCO (depth contours) and vertical clearances (VERCLR, VERCCL,
VERCOP of bridges and overhead cables and pipes), and the clearances of
the area markers of bridges, are the feature's, NULL where it has none."""
import glob
import json
import os
import subprocess
import tempfile
import unittest

import support

SYSTEM_PYTHON = "/usr/bin/python3"
CELLS = sorted(glob.glob(support.shared("noaa", "US4MD81M.000")) +
               glob.glob(support.shared("iho-s64", "GB4X0000.000")))
VALUES = ("VALDCO", "VERCLR", "VERCCL", "VERCOP")

_READ = r"""
import json, sqlite3, sys
from osgeo import gdal, ogr
gdal.UseExceptions()
db, cells = sys.argv[1], sys.argv[2:]
VALUES = ("VALDCO", "VERCLR", "VERCCL", "VERCOP")
out = {"gdal": {}, "lines": {}, "markers": {}}
for path in cells:
    name = path.rsplit("/", 1)[-1]
    ds = gdal.OpenEx(path, open_options=["UPDATES=IGNORE"])
    found = {}
    for i in range(ds.GetLayerCount()):
        layer = ds.GetLayer(i)
        defn = layer.GetLayerDefn()
        present = [v for v in VALUES if defn.GetFieldIndex(v) >= 0]
        if defn.GetFieldIndex("RCID") < 0:
            continue
        for f in layer:
            found[str(f.GetField("RCID"))] = {
                "prim": f.GetField("PRIM"),
                **{v: f.GetField(v) if v in present and f.IsFieldSetAndNotNull(v) else None
                   for v in VALUES}}
    out["gdal"][name] = found
c = sqlite3.connect(db)
charts = dict(c.execute("SELECT CHART_UID, CHART_NAME FROM CHART_FILE_NAME"))
for key, table, columns in (("lines", "LINE_COMMON_ML_10", VALUES),
                            ("markers", "AREA_COMMON_M_10", VALUES[1:])):
    for row in c.execute("SELECT CHARTID, RCID, %s FROM %s" % (", ".join(columns), table)):
        out[key].setdefault(charts[row[0]], {})[str(row[1])] = dict(zip(columns, row[2:]))
print(json.dumps(out))
"""


@unittest.skipUnless(CELLS and os.path.exists(SYSTEM_PYTHON), "no shared chart data or GDAL")
class LabelValuesAgainstGdal(unittest.TestCase):
    def test_line_and_marker_values_are_the_features(self):
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, "values.sqlite")
            rc, _, err = support.convert(db, CELLS)
            self.assertEqual(rc, 0, err)
            p = subprocess.run([SYSTEM_PYTHON, "-c", _READ, db] + CELLS,
                               capture_output=True, text=True, timeout=600)
            self.assertEqual(p.returncode, 0, p.stderr)
            data = json.loads(p.stdout)
        given = dict.fromkeys(VALUES, 0)
        for key in ("lines", "markers"):
            for name, rows in data[key].items():
                features = data["gdal"][name]
                for rcid, row in rows.items():
                    with self.subTest(table=key, cell=name, rcid=rcid):
                        feature = features[rcid]
                        for column, value in row.items():
                            self.assertEqual(value, feature[column], column)
                            given[column] += value is not None
        # The cells have contours with values and bridges with clearances.
        self.assertGreater(given["VALDCO"], 500)
        self.assertGreater(given["VERCLR"], 5)
        self.assertGreater(given["VERCCL"], 3)


if __name__ == "__main__":
    unittest.main()
