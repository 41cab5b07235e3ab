"""A chart set drawn as one chart: the QGIS project `marlune qgis` writes
(groups, drawing order, filters, scale ranges) and `marlune render` of the
whole set, on a fixture of two overlapping charts of different bands, and
on an older database without chart coverage."""
import json
import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile

from marlune import project, render, styles
from test_cli_args import run_cli
from test_qgis_styles import SYSTEM_PYTHON, have_pyqgis
from test_styles import build_fixture

SVG = "{http://www.w3.org/2000/svg}"
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "cli",
                       "overlap_set.sql")

# Top of a band group first: what QGIS draws last.
TOP_FIRST = ["POINT_SOUNDG_10", "POINT_COMMON_ICON_10", "AREA_COMMON_M_10", "AREA_COMMON_L_10",
             "LINE_COMMON_ML_10", "AREA_OBSTRN_10", "AREA_COMMON_A_10", "AREA_LNDARE_10",
             "AREA_DRGARE_10", "AREA_DEPARE_10"]


def read_project(path):
    """(groups [(name, [(layer id, table, geometry column, sql)])], {layer
    id: maplayer element}) of a .qgs or .qgz file."""
    if path.endswith(".qgz"):
        with zipfile.ZipFile(path) as z:
            names = z.namelist()
            assert names == [os.path.splitext(os.path.basename(path))[0] + ".qgs"], names
            root = ET.fromstring(z.read(names[0]))
    else:
        root = ET.parse(path).getroot()
    groups = []
    for g in root.find("layer-tree-group").findall("layer-tree-group"):
        if g.get("name") in ("chart coverage", "changes"):
            continue
        layers = []
        for l in g.findall("layer-tree-layer"):
            m = re.match(r"dbname='(.*)' table=\"(\w+)\" \((\w+)\) sql=(.*)$", l.get("source"))
            layers.append((l.get("id"), m.group(2), m.group(3), m.group(4)))
        groups.append((g.get("name"), layers))
    maplayers = {m.find("id").text: m for m in root.iter("maplayer")}
    return groups, maplayers


def readme_rows(db, sql, table, scale):
    """The rows of the README's query on `table` at `scale`, run by the
    spatialite shell (the query needs ST_Contains): lists of texts."""
    p = subprocess.run(["spatialite", "-batch", "-bail", "-noheader", "-separator", "|", db],
                       input=sql.replace("POINT_COMMON_ICON_10", table)
                       .replace(":scale", str(scale)) + ";\n",
                       capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stderr
    return [line.split("|") for line in p.stdout.splitlines() if re.match(r"^\d+\|", line)]


class Fixture:
    @classmethod
    def make(cls, sql_file):
        cls.dir = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.dir.name, "set.sqlite")
        with open(sql_file) as f:
            subprocess.run(["spatialite", "-batch", "-bail", cls.db], stdin=f,
                           capture_output=True, check=True, timeout=120)


@unittest.skipUnless(shutil.which("spatialite"), "needs the spatialite shell (spatialite-bin)")
class ProjectTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        Fixture.make.__func__(cls, FIXTURE)
        cls.qgz = os.path.join(cls.dir.name, "set.qgz")
        p = run_cli("qgis", cls.db)  # -o defaults to DB with .qgz
        assert p.returncode == 0, p.stdout + p.stderr
        cls.stdout = p.stdout
        cls.groups, cls.maplayers = read_project(cls.qgz)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def rows(self, table, sql):
        conn = sqlite3.connect(self.db)
        try:
            return sorted(r[0] for r in conn.execute('SELECT RCID FROM "%s" WHERE %s'
                                                     % (table, sql)))
        finally:
            conn.close()

    def test_bands_finer_on_top_each_in_drawing_order(self):
        self.assertIn("30 layers in 2 groups", self.stdout)
        self.assertEqual([g for g, _ in self.groups], ["band 5: harbour", "band 4: approach"])
        for _, layers in self.groups:
            tables = [t for _, t, _, _ in layers]
            self.assertEqual([t for i, t in enumerate(tables) if t not in tables[:i]], TOP_FIRST)
            geometry = {t: g for _, t, g, _ in layers}
            # Boundaries without the data-limit and masked edges.
            self.assertEqual(geometry["AREA_COMMON_L_10"], "VisibleGeometry")
            self.assertEqual(geometry["AREA_DEPARE_10"], "Geometry")

    def test_filters_give_each_group_its_charts_rows_not_covered(self):
        (harbour, approach), covered = [
            dict((t, sql) for i, t, _, sql in layers if not i.endswith("_covered"))
            for _, layers in self.groups], {}
        for layer_id, t, _, sql in self.groups[1][1]:
            if layer_id.endswith("_covered"):
                covered[t] = sql
                # Drawn only zoomed out beyond the harbour band.
                self.assertEqual(self.maplayers[layer_id].get("maxScale"), "90000")
        self.assertEqual(len(covered), 10)
        cases = [
            ("POINT_SOUNDG_10", covered, [4]),
            # table, group filters, RCIDs expected
            ("POINT_SOUNDG_10", harbour, [3, 4]),
            ("POINT_SOUNDG_10", approach, [5]),  # 4 lies under the harbour chart
            ("LINE_COMMON_ML_10", approach, [3]),  # straddles: drawn, under the finer areas
            ("AREA_DEPARE_10", harbour, [1]),
            ("AREA_DRGARE_10", approach, []),
        ]
        for table, filters, expected in cases:
            with self.subTest(table=table):
                self.assertEqual(self.rows(table, filters[table]), expected)

    def test_a_chart_without_coverage_row_goes_by_its_scale(self):
        # As a chart written before coverage was stored, until written again.
        db = os.path.join(self.dir.name, "mixed.sqlite")
        shutil.copy(self.db, db)
        subprocess.run(["spatialite", "-batch", "-bail", db], capture_output=True, check=True,
                       input="INSERT INTO CHART_FILE_NAME (CHART_NAME, CHART_SCALE, CHART_LEVEL) "
                             "VALUES ('OLD00003.000', 60000, 10);\n"
                             "INSERT INTO POINT_SOUNDG_10 (CHARTID, RCID, OBJL, COVERED) "
                             "VALUES (3, 9, 129, 0);\n", text=True, timeout=120)
        conn = sqlite3.connect(db)
        out = os.path.join(self.dir.name, "mixed.qgs")
        self.assertEqual(run_cli("qgis", db, "-o", out).returncode, 0)
        groups, _ = read_project(out)
        self.assertEqual([g for g, _ in groups], ["band 5: harbour", "band 4: approach"])
        approach = next(sql for i, t, _, sql in groups[1][1]
                        if t == "POINT_SOUNDG_10" and not i.endswith("_covered"))
        try:
            got = sorted(r[0] for r in conn.execute(
                'SELECT CHARTID FROM POINT_SOUNDG_10 WHERE %s' % approach))
        finally:
            conn.close()
        self.assertEqual(got, [1, 3])

    def test_scale_ranges_and_styles(self):
        for (_, layers), (flag, min_scale) in zip(self.groups, (("1", "90000"), ("0", None))):
            for layer_id, table, _, _ in layers:
                m = self.maplayers[layer_id]
                if layer_id.endswith("_covered"):
                    continue
                with self.subTest(layer=layer_id):
                    # The coarsest band shows at every scale.
                    self.assertEqual(m.get("hasScaleBasedVisibilityFlag"), flag)
                    if min_scale:
                        # Widened by the Mercator stretch at the set's latitude; the
                        # exact test is the style's, on the true scale.
                        self.assertGreater(int(m.get("minScale")), int(min_scale))
                        self.assertIn(styles.true_scale_below(min_scale), " ".join(
                            o.get("value", "") for o in m.iter("Option")))
                    self.assertEqual(m.find("provider").text, "spatialite")
                    self.assertIsNotNone(m.find("renderer-v2"))
        soundings = self.maplayers[self.groups[0][1][0][0]]
        self.assertEqual(soundings.get("labelsEnabled"), "1")
        shown = [o.get("value") for o in soundings.iter("Option") if o.get("name") == "expression"]
        self.assertIn(styles.SCAMIN_SHOWN, shown[-1])
        # The coverage layer comes along, switched off.
        self.assertIn("CHART_COVERAGE", self.maplayers)

    def test_the_readme_query_gives_the_rows_to_draw(self):
        with open(os.path.join(os.path.dirname(FIXTURE), "..", "..", "..", "README.md")) as f:
            readme = f.read()
        sql = re.search(r"```sql\n(.*?)```", readme, re.S).group(1)
        for scale, expected in ((15000, [2, 3, 4]), (50000, [2, 4]), (200000, [1, 2])):
            with self.subTest(scale=scale):
                got = [int(r[0]) for r in readme_rows(self.db, sql, "POINT_SOUNDG_10", scale)]
                self.assertEqual(sorted(got), expected)


@unittest.skipUnless(shutil.which("spatialite"), "needs the spatialite shell (spatialite-bin)")
class OlderDatabaseTest(unittest.TestCase):
    def test_groups_by_compilation_scale_without_coverage_columns(self):
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, "two.sqlite")
            build_fixture(db)
            out = os.path.join(d, "two.qgs")
            p = run_cli("qgis", db, "-o", out)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            groups, maplayers = read_project(out)
            self.assertEqual([g for g, _ in groups],
                             ["1:22,000 (harbour)", "1:90,000 (approach)",
                              "compilation scale unknown"])
            for _, layers in groups:
                for layer_id, table, geometry, sql in layers:
                    self.assertNotIn("COVERED", sql)
                    self.assertEqual(geometry, "Geometry")
                    self.assertNotIn("SCAMIN", ET.tostring(maplayers[layer_id], encoding="unicode"))
            for bad in ("x.png", os.path.join(d, "no", "x.qgz")):
                with self.subTest(output=bad):
                    self.assertEqual(run_cli("qgis", db, "-o", bad).returncode, 2)


# An update log beside the fixture's charts: one change of each dimension.
CHANGES_SQL = """
CREATE TABLE CHART_UPDATE_LOG (PK_UID INTEGER PRIMARY KEY AUTOINCREMENT, CHART_UID INTEGER,
  EDITION INTEGER, UPDATE_NUMBER INTEGER, ISSUE_DATE TEXT, RCID INTEGER, OBJL INTEGER, CHANGE TEXT);
SELECT AddGeometryColumn('CHART_UPDATE_LOG', 'Geometry', 4326, 'GEOMETRY', 'XY');
SELECT CreateSpatialIndex('CHART_UPDATE_LOG', 'Geometry');
INSERT INTO CHART_UPDATE_LOG VALUES (NULL, 2, 1, 1, '20200101', 7, 74, 'inserted',
  MakePoint(-76.45, 38.95, 4326));
INSERT INTO CHART_UPDATE_LOG VALUES (NULL, 2, 1, 2, '20200108', 8, 30, 'geometry',
  GeomFromText('LINESTRING(-76.46 38.94, -76.44 38.96)', 4326));
INSERT INTO CHART_UPDATE_LOG VALUES (NULL, 2, 1, 2, '20200108', 9, 42, 'deleted',
  GeomFromText('POLYGON((-76.46 38.94, -76.44 38.94, -76.44 38.96, -76.46 38.94))', 4326));
"""

# Through QGIS's own provider: each layer of the changes group and its rows.
QGIS_COUNTS = """
import json, sys
from qgis.core import QgsApplication, QgsProject
app = QgsApplication([], False)
app.initQgis()
p = QgsProject.instance()
p.read(sys.argv[1])
out = {}
for l in p.mapLayers().values():
    if l.source().find("CHART_UPDATE_LOG") >= 0:
        out[l.name()] = [l.isValid(), sorted(f["CHANGE"] for f in l.getFeatures())]
print(json.dumps(out))
"""


@unittest.skipUnless(shutil.which("spatialite"), "needs the spatialite shell (spatialite-bin)")
class ChangesLayerTest(unittest.TestCase):
    """The update log as the project's "changes" group, and `marlune changes`."""

    @classmethod
    def setUpClass(cls):
        Fixture.make.__func__(cls, FIXTURE)
        subprocess.run(["spatialite", "-batch", "-bail", cls.db], input=CHANGES_SQL, text=True,
                       capture_output=True, check=True, timeout=120)
        cls.qgs = os.path.join(cls.dir.name, "set.qgs")
        p = run_cli("qgis", cls.db, "-o", cls.qgs)
        assert p.returncode == 0, p.stdout + p.stderr

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_project_has_a_changes_group_switched_off(self):
        root = ET.parse(self.qgs).getroot()
        top = root.find("layer-tree-group").findall("layer-tree-group")
        self.assertEqual([g.get("name") for g in top][:2], ["changes", "chart coverage"])
        self.assertEqual(top[0].get("checked"), "Qt::Unchecked")
        sources = [l.get("source") for l in top[0].findall("layer-tree-layer")]
        self.assertEqual(len(sources), 3)
        for source in sources:
            self.assertIn('table="CHART_UPDATE_LOG" (Geometry)', source)
        # The chart groups are as without the log.
        groups, _ = read_project(self.qgs)
        self.assertEqual([g for g, _ in groups], ["band 5: harbour", "band 4: approach"])
        # Each layer's filter selects the rows of its dimension, every row once.
        got = []
        for source in sources:
            sql = source.split(" sql=", 1)[1]
            p = subprocess.run(["spatialite", "-batch", "-bail", self.db],
                               input="SELECT CHANGE FROM CHART_UPDATE_LOG WHERE %s;" % sql,
                               text=True, capture_output=True, check=True, timeout=120)
            got.append(p.stdout.split())
        self.assertEqual(got, [["inserted"], ["geometry"], ["deleted"]])

    @unittest.skipUnless(have_pyqgis(), "needs PyQGIS (Debian package python3-qgis)")
    def test_qgis_reads_each_changes_layer(self):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        env.pop("PYTHONPATH", None)
        p = subprocess.run([SYSTEM_PYTHON, "-c", QGIS_COUNTS, self.qgs], capture_output=True,
                           text=True, env=env, timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(json.loads(p.stdout.strip().splitlines()[-1]),
                         {"changes (points)": [True, ["inserted"]],
                          "changes (lines)": [True, ["geometry"]],
                          "changes (areas)": [True, ["deleted"]]})

    def test_changes_command_lists_and_filters(self):
        p = run_cli("changes", self.db, "--json")
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        rows = json.loads(p.stdout)["changes"]
        self.assertEqual([(r["chart"], r["update"], r["rcid"], r["change"]) for r in rows],
                         [("FINE0002.000", 1, 7, "inserted"), ("FINE0002.000", 2, 8, "geometry"),
                          ("FINE0002.000", 2, 9, "deleted")])
        for args, expected in ((("--update", "2"), 2), (("--since", "2020-01-05"), 2),
                               (("--chart", "COARSE01"), 0)):
            with self.subTest(args=args):
                p = run_cli("changes", self.db, "--json", *args)
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                self.assertEqual(len(json.loads(p.stdout)["changes"]), expected)
        p = run_cli("changes", self.db)
        self.assertIn("3 changes: 1 inserted, 1 deleted, 1 geometry", p.stdout)


@unittest.skipUnless(shutil.which("spatialite"), "needs the spatialite shell (spatialite-bin)")
class RenderSetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        Fixture.make.__func__(cls, FIXTURE)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def render(self, *extra, width="1400"):
        out = os.path.join(self.dir.name, "set.svg")
        p = run_cli("render", self.db, "-o", out, "--width", width, *extra)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        return p.stdout, ET.parse(out).getroot()

    def fills(self, root):
        return [e.get("fill") for e in root.iter(SVG + "path") if e.get("fill") not in (None, "none")]

    def test_whole_set_finer_chart_drawn_over_the_coarser(self):
        stdout, root = self.render()
        # The covered coarse sounding and the fine one under its SCAMIN stay out.
        self.assertIn("2 of 2 soundings shown", stdout)
        paths = [(e.get("fill"), e.get("stroke")) for e in root.iter(SVG + "path")
                 if e.get("d", "").startswith("M")]
        coarse_fill = render._depth_band(20.0, 50.0)[1]
        fine_fill = render._depth_band(5.0, 10.0)[1]
        self.assertNotEqual(coarse_fill, fine_fill)
        coarse = paths.index((coarse_fill, coarse_fill))
        fine = paths.index((fine_fill, fine_fill))
        cable = next(i for i, (f, s) in enumerate(paths) if f == "none")
        self.assertLess(coarse, cable)
        self.assertLess(cable, fine)  # the coarse cable under the finer chart's areas

    def test_bbox_part_at_its_own_scale(self):
        stdout, root = self.render("--bbox", "-76.5", "38.9", "-76.4", "39.0", width="800")
        self.assertRegex(stdout, r": 1:4\d{4}, ")
        self.assertIn("1 of 1 soundings shown", stdout)
        texts = [("".join(t.itertext())) for t in root.iter(SVG + "text")]
        self.assertIn("61", texts)  # 6.1 m, tenths as a smaller figure
        self.assertNotIn("75", texts)  # SCAMIN 20000, drawn at about 1:27,000

    def test_bbox_needs_the_whole_set(self):
        p = run_cli("render", self.db, "-o", os.path.join(self.dir.name, "x.svg"), "--chart",
                    "FINE0002", "--bbox", "-76.5", "38.9", "-76.4", "39.0")
        self.assertEqual(p.returncode, 2)
        self.assertIn("without --chart", p.stderr)

    def test_ranks_follow_band_and_range(self):
        conn = sqlite3.connect(self.db)
        try:
            self.assertEqual(render.chart_ranks(conn, 50000), ({1: 0, 2: 1}, {2}))
            # Zoomed out beyond the harbour band, only the approach chart,
            # its covered rows too.
            self.assertEqual(render.chart_ranks(conn, 200000), ({1: 0}, {1}))
        finally:
            conn.close()
        self.assertEqual([project.band_of_scale(s) for s in (3000, 22000, 52000, 2000000)],
                         [6, 5, 4, 1])


if __name__ == "__main__":
    unittest.main()
