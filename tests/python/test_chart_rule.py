"""The set's drawing rule (which charts and rows are drawn at a display
scale): the rule on a table of sets and scales, the containment test it
rests on, and the three places that apply it agreeing on a set where a
harbour chart lies outside every coarser chart: `marlune render`, the QGIS
project's layers and the README's SQL query."""
import os
import re
import shutil
import subprocess
import unittest
import xml.etree.ElementTree as ET

from marlune import chartrule, styles
from test_chart_set import FIXTURE, SVG, Fixture, read_project, readme_rows
from test_cli_args import run_cli

def expressions(maplayer):
    return [o.get("value") for o in maplayer.iter("Option") if o.get("name") == "expression"]


SQUARE = [[[(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)]]]


def square(x0, y0, x1, y1):
    return [[[(x0, y0), (x1, y0), (x1, y1), (x0, y1), (x0, y0)]]]


class ContainsTest(unittest.TestCase):
    def test_cases(self):
        holed = [[SQUARE[0][0], [(4, 4), (6, 4), (6, 6), (4, 6), (4, 4)]]]
        cases = [
            # outer, inner, contains
            (SQUARE, square(2, 2, 8, 8), True),
            (SQUARE, square(0, 0, 10, 10), True),  # the same square: its boundary is not outside
            (SQUARE, square(0, 2, 5, 8), True),  # sharing part of an edge
            (SQUARE, square(8, 2, 12, 8), False),  # across the edge
            (SQUARE, square(20, 20, 30, 30), False),
            (holed, square(1, 1, 3, 3), True),
            (holed, square(3, 3, 7, 7), False),  # over the hole
            (SQUARE + square(20, 0, 30, 10), square(21, 1, 29, 9), True),  # in the second part
            # An L-shaped outer whose box holds the inner one, but not its notch.
            ([[[(0, 0), (10, 0), (10, 5), (5, 5), (5, 10), (0, 10), (0, 0)]]],
             square(1, 1, 9, 9), False),
        ]
        for outer, inner, expected in cases:
            with self.subTest(inner=inner[0][0][:3]):
                self.assertEqual(chartrule.contains(outer, inner), expected)


class RuleTest(unittest.TestCase):
    def test_charts_and_covered_rows_by_scale(self):
        # 1: coastal (band 3); 2: approach inside it; 3: harbour inside 2;
        # 4: harbour inside 1 only; 5: harbour under no coarser chart.
        band = {1: 3, 2: 4, 3: 5, 4: 5, 5: 5}
        container = {1: None, 2: 3, 3: 3, 4: 3, 5: None}
        rule = chartrule.ChartSet(band, {u: 0 for u in band}, container)
        cases = [
            # scale, charts drawn, bands whose covered rows are drawn
            (20000, {1, 2, 3, 4, 5}, {5}),
            (200000, {1, 2, 5}, {4}),
            (1000000, {1, 5}, {3}),  # the approach chart lies inside the coastal one
            (5e7, {1, 5}, {3}),  # the coarsest band at every scale; 5 alone beyond it too
        ]
        for scale, charts, covered in cases:
            with self.subTest(scale=scale):
                self.assertEqual({u for u in band if rule.chart_drawn(u, scale)}, charts)
                self.assertEqual({b for b in (3, 4, 5) if not rule.finer_band_drawn(b, scale)},
                                 covered | {b for b in (3, 4, 5) if b > max(covered)})
        # Beyond which scale each chart is drawn although its band is not.
        self.assertEqual({u: rule.fallback_limit(u) for u in band},
                         {1: None, 2: None, 3: None, 4: None, 5: 90000})
        # A harbour chart whose only container is an approach chart: drawn
        # again once the approach band is not.
        rule = chartrule.ChartSet({1: 3, 2: 4, 3: 5}, {1: 0, 2: 0, 3: 0},
                                  {1: None, 2: None, 3: 4})
        self.assertEqual(rule.fallback_limit(3), 350000)
        self.assertEqual([rule.chart_drawn(3, s) for s in (50000, 200000, 400000)],
                         [True, False, True])


# The fixture's harbour chart moved half outside the approach chart: no
# coarser chart contains it any more.
LONE = """
UPDATE CHART_COVERAGE SET Geometry = GeomFromText(
  'MULTIPOLYGON(((-76.35 38.9,-76.2 38.9,-76.2 39.0,-76.35 39.0,-76.35 38.9)))', 4326)
  WHERE CHART_UID = 2;
UPDATE POINT_SOUNDG_10 SET Geometry = GeomFromText('POINTZ(-76.25 38.95 6.1)', 4326)
  WHERE CHARTID = 2 AND RCID = 4;
UPDATE POINT_SOUNDG_10 SET COVERED = 0 WHERE CHARTID = 1;
"""


@unittest.skipUnless(shutil.which("spatialite"), "needs the spatialite shell (spatialite-bin)")
class LoneHarbourChartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        Fixture.make.__func__(cls, FIXTURE)
        subprocess.run(["spatialite", "-batch", "-bail", cls.db], input=LONE, text=True,
                       capture_output=True, check=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_render_project_and_query_agree_zoomed_out(self):
        # The whole set, 300 px wide: about 1:130,000, beyond the harbour band.
        out = os.path.join(self.dir.name, "set.svg")
        p = run_cli("render", self.db, "-o", out, "--width", "300")
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        scale = int(re.search(r": 1:(\d+), ", p.stdout).group(1))
        self.assertGreater(scale, 90000)
        texts = ["".join(t.itertext()) for t in ET.parse(out).getroot().iter(SVG + "text")]
        self.assertIn("61", texts)  # the lone harbour chart's 6.1 m

        with open(os.path.join(os.path.dirname(FIXTURE), "..", "..", "..", "README.md")) as f:
            sql = re.search(r"```sql\n(.*?)```", f.read(), re.S).group(1)
        got = sorted((int(r[1]), int(r[2])) for r in readme_rows(self.db, sql, "POINT_SOUNDG_10",
                                                                  scale))
        self.assertEqual(got, [(1, 4), (1, 5), (2, 4)])  # SCAMIN 20000 keeps (2, 3) out

        qgz = os.path.join(self.dir.name, "set.qgz")
        p = run_cli("qgis", self.db, "-o", qgz)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        groups, maplayers = read_project(qgz)
        alone = [(i, sql) for i, t, _, sql in groups[0][1]
                 if t == "POINT_SOUNDG_10" and "_alone" in i]
        self.assertEqual(alone, [("POINT_SOUNDG_10_g2_alone90000", '"CHARTID" IN (2)')])
        m = maplayers[alone[0][0]]
        self.assertEqual(m.get("maxScale"), "90000")
        self.assertIn("NOT (%s)" % styles.true_scale_below(90000), " ".join(expressions(m)))

    def test_render_of_a_box_without_charts_fails(self):
        out = os.path.join(self.dir.name, "empty.svg")
        p = run_cli("render", self.db, "-o", out, "--bbox", "10", "10", "11", "11")
        self.assertEqual(p.returncode, 1)
        self.assertIn("no chart in the box 10 10 11 11", p.stdout + p.stderr)
        self.assertFalse(os.path.exists(out))


@unittest.skipUnless(shutil.which("spatialite"), "needs the spatialite shell (spatialite-bin)")
class UnfinishedDatabaseTest(unittest.TestCase):
    """`marlune qgis` on a database whose conversion was interrupted before
    it wrote the object class names and styles: it writes them first, or
    says what is missing and fails; never a project without them."""

    def test_writes_what_is_missing_or_fails(self):
        import sqlite3
        import support
        Fixture.make.__func__(self, FIXTURE)  # neither OBJECT_CLASS nor layer_styles
        self.addCleanup(self.dir.cleanup)
        qgz = os.path.join(self.dir.name, "set.qgz")
        # Without the native module the names cannot be written.
        env = support.child_env()
        env["PYTHONPATH"] = os.path.join(support.SOURCE, "python")
        p = run_cli("qgis", self.db, "-o", qgz, env=env)
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertIn("lacks object class names and QGIS styles", p.stdout)
        self.assertIn("cannot be written", p.stdout)
        self.assertFalse(os.path.exists(qgz))

        p = run_cli("qgis", self.db, "-o", qgz)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn("writing them first", p.stdout)
        conn = sqlite3.connect(self.db)
        try:
            names = dict(conn.execute("SELECT ACRONYM, OBJL FROM OBJECT_CLASS"))
            styled = {r[0] for r in conn.execute("SELECT f_table_name FROM layer_styles")}
        finally:
            conn.close()
        self.assertEqual(names["SOUNDG"], 129)
        self.assertEqual(len(styled), 10)
        groups, maplayers = read_project(qgz)
        lines = maplayers[groups[0][1][0][0].replace("POINT_SOUNDG", "LINE_COMMON_ML")]
        # Classes by their codes.
        self.assertIn('"OBJL" IN (%d) THEN \'COALNE\'' % names["COALNE"],
                      lines.find("renderer-v2").get("attr"))
        # A second run finds nothing missing.
        p = run_cli("qgis", self.db, "-o", qgz)
        self.assertNotIn("lacks", p.stdout)


if __name__ == "__main__":
    unittest.main()
