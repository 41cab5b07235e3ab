"""marlune info's chart versions and extents, and what render leaves out and
how it shades depths, on the small fixture database plus a few rows."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import support
from marlune import database, render
from test_cli_args import run_cli
from test_styles import build_fixture, have_native

SVG = "{http://www.w3.org/2000/svg}"

EXTRA_SQL = """
CREATE TABLE CHART_VERSION (CHART_UID INTEGER PRIMARY KEY, EDITION INTEGER,
  UPDATE_NUMBER INTEGER, ISSUE_DATE TEXT, UPDATE_DATE TEXT);
INSERT INTO CHART_VERSION VALUES (1, 27, 3, '20230512', '20230601');
INSERT INTO AREA_COMMON_M_10 (CHARTID, RCID, OBJL, OBJNAM, NOBJNM, MarkerName1, MarkerName2,
  ORIENT, Geometry) VALUES (1, 20, 81, '', '', '', '', 0, MakePoint(-76.44, 38.92, 4326));
INSERT INTO AREA_COMMON_L_10 (CHARTID, RCID, OBJL, OBJNAM, NOBJNM, LineType, Geometry) VALUES
  (1, 21, 2, '', '', 2, GeomFromText('LINESTRING(-76.49 38.96,-76.48 38.96)', 4326));
"""
# OBJL 81 is MAGVAR, 2 AIRARE (a boundary without a style of its own) in
# gdal-data's catalogue.


@unittest.skipUnless(shutil.which("spatialite"), "needs the spatialite shell (spatialite-bin)")
class InfoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.dir.name, "two.sqlite")
        build_fixture(cls.db)
        subprocess.run(["spatialite", "-batch", "-bail", cls.db], input=EXTRA_SQL, text=True,
                       capture_output=True, check=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_versions_extents_and_one_level(self):
        p = run_cli("info", self.db)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("Charts (3, all level 10):", p.stdout)
        header = next(l for l in p.stdout.splitlines() if l.strip().startswith("uid"))
        self.assertNotIn("level", header)
        # Chart 1: its version row, and its box without the (0, 0) filler
        # part of its coastline; chart 2 has no version row; chart 3 no rows.
        self.assertRegex(p.stdout, r"\n\s+1\s+TEST0001\.000\s+1:22000\s+27\s+3\s+2023-05-12\s+19"
                                   r"\s+38\.900N 76\.500W - 38\.980N 76\.400W\n")
        self.assertRegex(p.stdout, r"\n\s+2\s+OTHER002\.000\s+1:90000\s+2"
                                   r"\s+60\.000N 5\.000E - 61\.000N 6\.000E\n")
        self.assertRegex(p.stdout, r"\n\s+3\s+EMPTY003\.000\s+0\s+0\n")
        charts = json.loads(run_cli("info", "--json", self.db).stdout)["charts"]
        self.assertEqual([(c["edition"], c["update"], c["issue_date"]) for c in charts],
                         [(27, 3, "20230512"), (None, None, None), (None, None, None)])
        self.assertEqual(charts[0]["extent"], [-76.5, 38.9, -76.4, 38.98])
        self.assertIsNone(charts[2]["extent"])

    def test_level_column_when_levels_differ(self):
        db = os.path.join(self.dir.name, "levels.sqlite")
        shutil.copy(self.db, db)
        subprocess.run(["sqlite3", db, "UPDATE CHART_FILE_NAME SET CHART_LEVEL = 11 "
                        "WHERE CHART_UID = 2"], check=True)
        p = run_cli("info", db)
        self.assertIn("Charts (3):", p.stdout)
        self.assertRegex(p.stdout, r"\n\s+2\s+OTHER002\.000\s+1:90000\s+11\s+2\s")

    def render(self, *extra):
        out = os.path.join(self.dir.name, "out.svg")
        p = run_cli("render", self.db, "-o", out, "--width", "800", *extra)
        return p, out

    def test_information_markers_left_out_unless_asked(self):
        for extra, markers in (((), 1), (("--all-markers",), 2)):
            with self.subTest(extra=extra):
                p, out = self.render("--chart", "TEST0001", *extra)
                self.assertEqual(p.returncode, 0, p.stderr)
                uses = [u for u in ET.parse(out).getroot().iter(SVG + "use")
                        if u.get("{http://www.w3.org/1999/xlink}href") == "#m-marker"]
                self.assertEqual(len(uses), markers + 1)  # and the legend's sample
                self.assertEqual("information area symbols left out" in p.stdout,
                                 not extra)
        text = " ".join("".join(t.itertext()) for t in ET.parse(out).getroot().iter(SVG + "text"))
        self.assertIn(render.DEPTH_LEGEND, text)
        self.assertIn("other boundaries", text)
        self.assertNotIn("boundarys", text)

    def test_unknown_chart_gets_the_closest_names(self):
        cases = [("TEST0002", "closest: TEST0001.000"), ("other02", "closest: OTHER002.000"),
                 ("XYZ", "(`marlune info %s` lists all 3 charts)" % self.db)]
        for key, message in cases:
            with self.subTest(key=key):
                p, _ = self.render("--chart", key)
                self.assertEqual(p.returncode, 2)
                self.assertIn(message, p.stderr)
                self.assertIn("marlune info", p.stderr)


@unittest.skipUnless(have_native(), "needs the native module")
@unittest.skipUnless(shutil.which("spatialite"), "needs the spatialite shell (spatialite-bin)")
class KeptRowsTest(unittest.TestCase):
    """info on a converted set reads the rows per chart and table that the
    conversion keeps (CHART_ROWS) and says what a pass over every row says;
    after another writer's row it makes that pass again."""

    def info(self, db):
        p = run_cli("info", "--json", db)
        self.assertEqual(p.returncode, 0, p.stderr)
        return json.loads(p.stdout)

    def scanned(self, db):
        conn = database.connect(db)
        try:
            per_chart = {}
            for t in database.layer_tables(conn):
                for uid, n in conn.execute('SELECT CHARTID, count(*) FROM "%s" GROUP BY CHARTID'
                                           % t):
                    per_chart.setdefault(uid, {})[t] = n
            extents = database._scan_extents(conn)
        finally:
            conn.close()
        return per_chart, extents

    def test_kept_rows_answer_as_a_scan_would(self):
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, "set.sqlite")
            cells = [support.shared("iho-s64", n) for n in ("GB4X0000.000", "GB5X01SW.000")]
            p = run_cli("convert", db, *cells)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            writes = [("kept", ""), ("another writer's row",
                                     "INSERT INTO POINT_COMMON_ICON_10 (CHARTID, RCID, OBJL, "
                                     "Geometry) VALUES (1, 9, 81, MakePoint(61.5, -32.0, 4326));")]
            for what, sql in writes:
                with self.subTest(what=what):
                    if sql:
                        subprocess.run(["spatialite", "-batch", "-bail", db], input=sql,
                                       text=True, capture_output=True, check=True, timeout=120)
                    conn = database.connect(db)
                    try:
                        kept = database.chart_rows(conn)
                    finally:
                        conn.close()
                    self.assertEqual(kept is None, bool(sql))
                    shown = self.info(db)
                    per_chart, extents = self.scanned(db)
                    self.assertEqual({c["uid"]: c["rows"] for c in shown["charts"]},
                                     {uid: per_chart.get(uid, {}) for uid in (1, 2)})
                    self.assertEqual({c["uid"]: c["extent"] for c in shown["charts"]},
                                     {uid: list(extents[uid]) for uid in (1, 2)})
                    self.assertEqual(shown["tables"]["POINT_COMMON_ICON_10"],
                                     sum(c.get("POINT_COMMON_ICON_10", 0)
                                         for c in per_chart.values()))
            # The next conversion counts the table another writer changed
            # again: the kept rows hold once more.
            p = run_cli("convert", db, support.shared("iho-s64", "GB5X01SE.000"))
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            conn = database.connect(db)
            try:
                kept = database.chart_rows(conn)
            finally:
                conn.close()
            self.assertIsNotNone(kept)
            per_chart, extents = self.scanned(db)
            self.assertEqual({k: v[0] for k, v in kept.items()},
                             {(uid, t): n for uid, c in per_chart.items() for t, n in c.items()})


class DepthShadeTest(unittest.TestCase):
    """render shades a depth area as the QGIS style does: the style's
    expression (valid SQL too) run by SQLite on the same rows gives the
    category whose colour render paints."""

    CASES = [
        # DRVAL1, DRVAL2, shade
        (20.0, 70.0, "deep"), (5.0, 70.0, "medium"), (10.0, 5000.0, "deep"),
        (30.0, 200.0, "very deep"), (9.1, 243.8, "medium"), (0.0, 1.8, "shallow"),
        (-0.4, 0.0, "drying"), (-2.0, 5.0, "drying"), (2.0, 2.0, "shallow"),
        (3.0, None, "medium"), (3.0, -10.0, "medium"), (0.0, -10.0, "shallow"),
        (12.0, -10.0, "deep"), (-10.0, -10.0, "unknown"), (None, None, "unknown"),
    ]

    def test_render_and_style_agree(self):
        import sqlite3
        from marlune import styles
        from marlune.palette import PALETTE
        conn = sqlite3.connect(":memory:")
        colour = {key: token for key, _, token in styles.DEPTH_ORDER}
        for d1, d2, shade in self.CASES:
            with self.subTest(drval=(d1, d2)):
                (key,) = conn.execute("SELECT %s FROM (SELECT ? AS DRVAL1, ? AS DRVAL2)"
                                      % styles.depth_expression(), (d1, d2)).fetchone()
                self.assertEqual(key, shade)
                self.assertEqual(styles.depth_shade(d1, d2)[0], shade)
                self.assertEqual(render._depth_band(d1, d2)[1],
                                 "#%02x%02x%02x" % PALETTE[colour[shade]])


if __name__ == "__main__":
    unittest.main()
