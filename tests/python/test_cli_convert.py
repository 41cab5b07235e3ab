"""marlune convert, info and render: how a chart's failure is learnt, that the
summary's figures are the rows really added, the exit statuses, and one real
cell converted and drawn end to end."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import support
from test_cli_args import run_cli

FIXTURE_SQL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "cli",
                           "two_charts.sql")
SVG = "{http://www.w3.org/2000/svg}"

# A stand-in for the native module that behaves as the cell file tells it
# to: a well-behaved conversion, or one of the ways the core fails. It
# prints through file descriptor 1, as the core's printf does.
STAND_IN = r'''
import os, signal, sqlite3

def say(text):
    os.write(1, text.encode())

def process_charts(db_path, chart_files, resource_folder=""):
    say("[DEBUG] Preparing spatial database: %s\n" % db_path)
    db = sqlite3.connect(db_path)
    db.execute("CREATE TABLE IF NOT EXISTS CHART_FILE_NAME (CHART_UID INTEGER NOT NULL PRIMARY "
               "KEY AUTOINCREMENT, CHART_NAME TEXT, CHART_SCALE INTEGER, CHART_LEVEL INTEGER)")
    for t in ("AREA_DEPARE_10", "POINT_SOUNDG_10"):
        db.execute("CREATE TABLE IF NOT EXISTS %s (PK_UID INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "CHARTID INTEGER, RCID INTEGER, OBJL INTEGER, Geometry BLOB)" % t)
    db.commit()
    for i, path in enumerate(chart_files):
        say("[DEBUG] Loading chart file (%d/%d): %s\n" % (i + 1, len(chart_files), path))
        verb, *rest = open(path).read().split()
        name = os.path.basename(path)
        if verb == "crash":
            os.kill(os.getpid(), signal.SIGSEGV)
        if verb == "hang":
            import time
            time.sleep(120)
        if verb == "raise":
            raise RuntimeError("stand-in blew up")
        if verb != "norecord":
            db.execute("INSERT INTO CHART_FILE_NAME (CHART_NAME, CHART_SCALE, CHART_LEVEL) "
                       "SELECT ?, 12000, 10 WHERE NOT EXISTS (SELECT 1 FROM CHART_FILE_NAME "
                       "WHERE CHART_NAME = ?)", (name, name))
        uid = db.execute("SELECT max(CHART_UID) FROM CHART_FILE_NAME").fetchone()[0]
        for k in range(int(rest[0]) if rest else 0):
            db.execute("INSERT INTO AREA_DEPARE_10 (CHARTID, RCID, OBJL) SELECT ?, ?, 42 WHERE "
                       "NOT EXISTS (SELECT 1 FROM AREA_DEPARE_10 WHERE CHARTID = ? AND RCID = ?)",
                       (uid, k, uid, k))
            db.execute("INSERT INTO POINT_SOUNDG_10 (CHARTID, RCID, OBJL) SELECT ?, ?, 129 WHERE "
                       "NOT EXISTS (SELECT 1 FROM POINT_SOUNDG_10 WHERE CHARTID = ? AND RCID = ?)",
                       (uid, k, uid, k))
        db.commit()
        if verb == "exception":
            say("[EXCEPTION] std::exception caught: invalid stod argument\n")
        elif verb == "sqlerror":
            say("INSERT SQL error: no such table: AREA_OBSTRN_10\n")
        say("[DEBUG] Closing database...\n")
'''


def summary_rows(stdout):
    """{table: rows} of the convert summary's table."""
    block = stdout.split("Rows added per layer table:", 1)[1].split("\n\n", 1)[0]
    return {m.group(1): int(m.group(2))
            for m in re.finditer(r"^\s+([A-Z_0-9]+|total)\s+(\d+)$", block, re.M)}


def db_counts(db):
    p = run_cli("info", "--json", db)
    assert p.returncode == 0, p.stderr
    return json.loads(p.stdout)


class FailureDetectionTest(unittest.TestCase):
    """Driven by a stand-in module, so that every way of failing is met."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        d = self.dir.name
        os.makedirs(os.path.join(d, "stand_in"))
        with open(os.path.join(d, "stand_in", "_marlune_core.py"), "w") as f:
            f.write(STAND_IN)
        self.env = support.child_env()
        self.env["PYTHONPATH"] = os.path.join(d, "stand_in") + os.pathsep + self.env["PYTHONPATH"]
        self.cells = os.path.join(d, "cells")
        self.db = os.path.join(d, "out.sqlite")

    def cell(self, name, text):
        os.makedirs(self.cells, exist_ok=True)
        with open(os.path.join(self.cells, name), "w") as f:
            f.write(text)

    def test_each_way_of_failing_is_reported_and_the_summary_matches_the_database(self):
        cases = [  # cell, content, reason expected in the summary (None: ok)
            ("A1.000", "ok 3", None),
            ("B2.000", "exception 2", "std::exception caught: invalid stod argument"),
            ("C3.000", "crash", "the converter crashed (SIGSEGV)"),
            ("D4.000", "raise", "the converter exited with status 1: RuntimeError: stand-in blew up"),
            ("E5.000", "norecord", "not recorded in the chart catalogue CHART_FILE_NAME"),
            ("F6.000", "sqlerror 1", "database error: INSERT SQL error: no such table"),
            ("G7.000", "ok 4", None),
        ]
        for name, text, _ in cases:
            self.cell(name, text)
        p = run_cli("convert", self.db, self.cells, env=self.env)
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        out = p.stdout
        for i, (name, _, reason) in enumerate(cases, 1):
            line = next(l for l in out.splitlines() if l.startswith("[%d/7]" % i))
            self.assertIn(name, line)
            self.assertIn("FAILED" if reason else "ok", line)
        failed = out.split("Charts that failed:", 1)[1]
        for name, _, reason in cases:
            with self.subTest(cell=name):
                if reason:
                    self.assertRegex(failed, re.escape(name) + r"\s+" + re.escape(reason))
                else:
                    self.assertNotIn(name, failed)
        self.assertIn("Converted 2 of 7 charts", out)
        # The rows of the failing cells count too: they are in the database.
        info = db_counts(self.db)
        self.assertEqual(summary_rows(out), dict(info["tables"], total=sum(info["tables"].values())))
        self.assertEqual(info["tables"], {"AREA_DEPARE_10": 10, "POINT_SOUNDG_10": 10})

    def test_exit_status_and_a_second_run_that_adds_nothing(self):
        self.cell("A1.000", "ok 3")
        self.cell("A1.001", "update")
        first = run_cli("convert", self.db, self.cells, env=self.env)
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.assertIn("note: skipped 1 update cell", first.stdout)
        self.assertEqual(summary_rows(first.stdout)["total"], 6)
        second = run_cli("convert", self.db, os.path.join(self.cells, "A1.000"), env=self.env)
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertIn("ok, already in the database", second.stdout)
        self.assertEqual(summary_rows(second.stdout), {"AREA_DEPARE_10": 0, "POINT_SOUNDG_10": 0,
                                                       "total": 0})

    def test_a_cell_that_hangs_is_given_up_after_the_timeout(self):
        self.cell("H1.000", "hang")
        p = run_cli("convert", "--timeout", "3", self.db, self.cells, env=self.env, timeout=60)
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertRegex(p.stdout, r"H1\.000\s+no result after 3 s")

    def test_core_log_is_shown_with_verbose_and_kept_in_the_log_file(self):
        self.cell("A1.000", "ok 1")
        log = os.path.join(self.dir.name, "core.log")
        p = run_cli("convert", "-v", "--log", log, self.db, self.cells, env=self.env)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("      [DEBUG] Loading chart file (1/1): %s"
                      % os.path.join(self.cells, "A1.000"), p.stdout)
        with open(log) as f:
            self.assertIn("[DEBUG] Closing database...", f.read())

    def test_missing_native_module_is_a_failure_not_a_traceback(self):
        self.cell("A1.000", "ok 1")
        env = dict(self.env, PYTHONPATH=os.path.join(support.SOURCE, "python"))
        p = run_cli("convert", self.db, self.cells, env=env)
        self.assertEqual(p.returncode, 1)
        self.assertIn("_marlune_core cannot be found", p.stdout)
        self.assertNotIn("Traceback", p.stderr)


@unittest.skipUnless(shutil.which("spatialite"), "needs the spatialite shell (spatialite-bin)")
class InfoAndRenderTest(unittest.TestCase):
    """On a small database built by SpatiaLite itself."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.dir.name, "two.sqlite")
        with open(FIXTURE_SQL) as f:
            subprocess.run(["spatialite", "-batch", "-bail", cls.db], stdin=f,
                           capture_output=True, check=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_info_lists_charts_and_rows(self):
        p = run_cli("info", self.db)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertRegex(p.stdout, r"\n\s+1\s+TEST0001\.000\s+1:22000\s+17\s")
        self.assertRegex(p.stdout, r"\n\s+2\s+OTHER002\.000\s+1:90000\s+2\s")
        self.assertRegex(p.stdout, r"\n\s+AREA_DEPARE_10\s+4\n")
        self.assertRegex(p.stdout, r"\n\s+AREA_OBSTRN_10\s+0\n")
        self.assertRegex(p.stdout, r"\n\s+3\s+EMPTY003\.000\s+0\s+0\n")
        self.assertRegex(p.stdout, r"\n\s+POINT_COMMON_ICON_10\s+5\n")
        self.assertRegex(p.stdout, r"\n\s+total\s+19\n")

    def render(self, chart, name="out.svg"):
        out = os.path.join(self.dir.name, name)
        p = run_cli("render", self.db, "--chart", chart, "-o", out, "--width", "800")
        return p, out

    def test_render_draws_one_chart_fitted_to_its_own_positions(self):
        p, out = self.render("test0001")  # name without extension, any case
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("12 features drawn, 2 of 3 soundings shown, "
                      "1 geometries could not be decoded", p.stdout)
        root = ET.parse(out).getroot()
        text = " ".join("".join(t.itertext()) for t in root.iter(SVG + "text"))
        self.assertIn("TEST0001.000", text)
        self.assertIn("1:22,000", text)
        # The viewport is chart 1's box (76.50W-76.40W, 38.90N-38.98N), not
        # stretched to (0, 0) by the filler line part nor to chart 2.
        self.assertIn("38\u00b053.9'N to 38\u00b058.9'N, 76\u00b030.1'W to 76\u00b023.9'W", text)
        self.assertLess(float(root.get("height")), 1.6 * float(root.get("width")))
        for label in ("0 - 2 m", "5 - 10 m", "depth unknown", "land", "BUAARE", "COALNE",
                      "lights (1)", "buoys (1)", "hazards (1)", "soundings (m), 2 of 3 shown"):
            self.assertIn(label, text)
        fills = [e.get("fill") for e in root.iter(SVG + "path")]
        self.assertIn("#5f9ed6", fills)  # 0 - 2 m
        self.assertIn("#dccd9c", fills)  # land

    def test_render_errors(self):
        p, _ = self.render("NOPE")
        self.assertEqual(p.returncode, 2)
        self.assertIn("no chart 'NOPE' in the database (`marlune info %s` lists all 3 charts)"
                      % self.db, p.stderr)

    def test_chart_without_geometry_still_gets_a_picture(self):
        p, out = self.render("EMPTY003.000", "empty.svg")
        self.assertEqual(p.returncode, 0, p.stderr)
        text = " ".join("".join(t.itertext()) for t in ET.parse(out).getroot().iter(SVG + "text"))
        self.assertIn("no geometry for this chart", text)
        self.assertIn("compilation scale unknown", text)

    @unittest.skipUnless(shutil.which("rsvg-convert"), "needs rsvg-convert (librsvg2-bin)")
    def test_render_png(self):
        p, out = self.render("2", "two.png")  # by CHART_UID
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


@unittest.skipUnless(os.path.exists(support.shared("noaa", "US4MD81M.000")), "no shared data")
class RealCellTest(unittest.TestCase):
    def test_convert_info_and_render_a_real_cell(self):
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, "noaa.sqlite")
            # The folder holds the base cell and three updates.
            p = run_cli("convert", db, support.shared("noaa"), "--resources",
                        support.RESOURCES.rstrip("/"))
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            self.assertIn("note: skipped 3 update cells", p.stdout)
            self.assertIn("[1/1] %s ... ok, " % support.shared("noaa", "US4MD81M.000"), p.stdout)
            info = db_counts(db)
            self.assertEqual([(c["name"], c["level"]) for c in info["charts"]],
                             [("US4MD81M.000", 10)])
            self.assertEqual(summary_rows(p.stdout),
                             dict(info["tables"], total=sum(info["tables"].values())))
            self.assertGreater(info["tables"]["AREA_DEPARE_10"], 0)
            self.assertGreater(info["tables"]["POINT_SOUNDG_10"], 0)

            svg = os.path.join(d, "noaa.svg")
            r = run_cli("render", db, "--chart", "US4MD81M", "-o", svg)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertNotIn("could not be decoded", r.stdout)
            root = ET.parse(svg).getroot()
            paths = [e for e in root.iter(SVG + "path") if e.get("d")]
            texts = list(root.iter(SVG + "text"))
            self.assertGreater(len(paths), info["tables"]["AREA_DEPARE_10"] / 2)
            self.assertGreater(len(texts), 100)  # soundings among them


if __name__ == "__main__":
    unittest.main()
