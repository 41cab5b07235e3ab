"""`marlune qgis` on a PostGIS schema, read by QGIS itself: every layer of
the project opens through the postgres provider, no password is in the
project, each table's default style is read back by QGIS from the
database's layer_styles, and the set is drawn. Skipped without
MARLUNE_PG_URL (scripts/postgres.sh prints one) or PyQGIS."""
import json
import os
import subprocess
import tempfile
import unittest
import zipfile

import support
from test_cli_args import run_cli
from test_qgis_styles import SYSTEM_PYTHON, have_pyqgis, qgis
from test_styles import have_native

PG_URL = os.environ.get("MARLUNE_PG_URL", "")
SCHEMA = "t_chartrules_qgis"
CATALOGUE = support.shared("iho-s64", "CATALOG.031")

# Opens every layer of the project and, for each table once, a layer of
# its own with the default style QGIS finds in the database.
_READ = r"""
import json, sys
from qgis.core import QgsApplication, QgsProject, QgsVectorLayer
app = QgsApplication([], False); app.initQgis()
out = {"invalid": [], "styles": {}}
p = QgsProject.instance()
assert p.read(sys.argv[1]), p.error()
for layer in p.mapLayers().values():
    if not layer.isValid():
        out["invalid"].append(layer.name())
    elif layer.providerType() != "postgres":
        out["invalid"].append(layer.name() + ": " + layer.providerType())
    else:
        table = layer.dataProvider().uri().table()
        if table not in out["styles"]:
            own = QgsVectorLayer(layer.source().split(" sql=")[0], table, "postgres")
            message, ok = own.loadDefaultStyle()
            out["styles"][table] = [ok, own.renderer().type() if own.renderer() else None]
p.clear()
print(json.dumps(out))
app.exitQgis()
"""


def psql(sql):
    return subprocess.run(["psql", PG_URL, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c", sql],
                          capture_output=True, text=True)


@unittest.skipUnless(PG_URL, "needs MARLUNE_PG_URL")
@unittest.skipUnless(have_pyqgis(), "needs PyQGIS (Debian package python3-qgis)")
@unittest.skipUnless(have_native(), "needs the built native module")
@unittest.skipUnless(os.path.exists(CATALOGUE), "no shared data")
class PostgisProjectTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.addCleanup(psql, "DROP SCHEMA IF EXISTS %s CASCADE; DELETE FROM public.layer_styles "
                              "WHERE f_table_schema = '%s'" % (SCHEMA, SCHEMA))
        psql("DROP SCHEMA IF EXISTS %s CASCADE" % SCHEMA)
        p = run_cli("convert", PG_URL, "--schema", SCHEMA, CATALOGUE)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def test_project_and_styles_read_by_qgis(self):
        qgz = os.path.join(self.dir.name, "pg.qgz")
        p = run_cli("qgis", PG_URL, "--schema", SCHEMA, "-o", qgz)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn("Wrote QGIS styles for", p.stdout)
        with zipfile.ZipFile(qgz) as z:
            text = z.read(z.namelist()[0]).decode("utf-8")
        self.assertNotIn("password", text)
        self.assertNotIn('providerKey="spatialite"', text)
        self.assertIn("band 5: harbour", text)

        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        env.pop("PYTHONPATH", None)
        r = subprocess.run([SYSTEM_PYTHON, "-c", _READ, qgz], capture_output=True, text=True,
                           env=env, timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        read = json.loads(r.stdout.strip().splitlines()[-1])
        self.assertEqual(read["invalid"], [])
        self.assertIn("point_common_icon_10", read["styles"])
        # Each layer table's (the coverage outlines are styled in the project only).
        del read["styles"]["chart_coverage"]
        self.assertGreaterEqual(len(read["styles"]), 10)  # the light tables too, where made
        for table, (ok, renderer) in read["styles"].items():
            with self.subTest(table=table):
                self.assertTrue(ok)
                self.assertIn(renderer, ("categorizedSymbol", "singleSymbol", "nullSymbol"))

        # A second run leaves the styles stored (a style saved in QGIS is kept).
        p = run_cli("qgis", PG_URL, "--schema", SCHEMA, "-o", qgz)
        self.assertNotIn("Wrote QGIS styles", p.stdout)

        png = os.path.join(self.dir.name, "pg.png")
        r = qgis("-", png, "--project", qgz, "--bbox", "60.87", "-32.58", "61.05", "-32.46",
                 "--width", "300")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
