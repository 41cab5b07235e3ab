"""marlune convert, info and render: how a chart's failure is learnt, that the
summary's figures are the rows really added, the exit statuses, and one real
cell converted and drawn end to end."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

import support
from test_cli_args import run_cli

FIXTURE_SQL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "cli",
                           "two_charts.sql")
SVG = "{http://www.w3.org/2000/svg}"

# A stand-in for the native module that behaves as the cell file tells it
# to: a well-behaved conversion, or one of the ways the core fails. It
# prints through file descriptor 1, as the core's printf does, and returns
# results of the core's shape.
STAND_IN = r'''
import os, signal, sqlite3, time


def say(text):
    os.write(1, text.encode("utf-8", "surrogateescape"))

def convert_charts(db_path, chart_files, resource_folder="", *, on_chart=None,
                   busy_timeout=300.0, apply_updates=False, finish=False, on_finish=None):
    if os.environ.get("STAND_IN_PIDS"):  # one line per converting call
        with open(os.environ["STAND_IN_PIDS"], "a") as f:
            f.write("%d\n" % os.getpid())
    say("[DEBUG] Preparing spatial database: %s\n" % db_path)
    db = sqlite3.connect(db_path, isolation_level=None)
    db.execute("CREATE TABLE IF NOT EXISTS CHART_FILE_NAME (CHART_UID INTEGER NOT NULL PRIMARY "
               "KEY AUTOINCREMENT, CHART_NAME TEXT, CHART_SCALE INTEGER, CHART_LEVEL INTEGER)")
    for t in ("AREA_DEPARE_10", "POINT_SOUNDG_10"):
        db.execute("CREATE TABLE IF NOT EXISTS %s (PK_UID INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "CHARTID INTEGER, RCID INTEGER, OBJL INTEGER, Geometry BLOB)" % t)
    out = []
    stop = None
    for i, path in enumerate(chart_files):
        path = os.fsdecode(path)
        e = dict(path=path, name=os.path.basename(path), outcome="converted", reason="",
                 rows={}, warnings=[], skipped_records=0, seconds=0.01, edition=None,
                 update=None, issue_date=None, update_date=None)
        out.append(e)
        if stop:
            e.update(outcome="not attempted", reason=stop, name=None)
            if on_chart: on_chart(e)
            continue
        say("[DEBUG] Loading chart file (%d/%d): %s\n" % (i + 1, len(chart_files), path))
        verb, *rest = open(path, "rb").read().decode("latin-1").split()[:2] or ["ok"]
        n = int(rest[0]) if rest and rest[0].isdigit() else 0
        if verb == "crash":
            os.kill(os.getpid(), signal.SIGSEGV)
        if verb == "hang":
            time.sleep(120)
        if verb == "raise":
            raise RuntimeError("stand-in blew up")
        if verb in ("fail", "full"):
            e.update(outcome="failed", reason="database or disk is full" if verb == "full"
                     else "[ERROR] cannot read the cell")
            stop = e["reason"] if verb == "full" else None
            if on_chart: on_chart(e)
            continue
        if db.execute("SELECT 1 FROM CHART_FILE_NAME WHERE CHART_NAME = CAST(? AS TEXT)",
                      (os.fsencode(e["name"]),)).fetchone():
            e["outcome"] = "already present"
            if on_chart: on_chart(e)
            continue
        db.execute("BEGIN IMMEDIATE")
        uid = db.execute("INSERT INTO CHART_FILE_NAME (CHART_NAME, CHART_SCALE, CHART_LEVEL) "
                         "VALUES (CAST(? AS TEXT), 12000, 10)", (os.fsencode(e["name"]),)).lastrowid
        for k in range(n):
            db.execute("INSERT INTO AREA_DEPARE_10 (CHARTID, RCID, OBJL) VALUES (?, ?, 42)",
                       (uid, k))
            db.execute("INSERT INTO POINT_SOUNDG_10 (CHARTID, RCID, OBJL) VALUES (?, ?, 129)",
                       (uid, k))
        db.execute("COMMIT")
        if n:
            e["rows"] = {"AREA_DEPARE_10": n, "POINT_SOUNDG_10": n}
        if verb == "skip":
            e["skipped_records"] = 2
            e["warnings"] = ["record VI 7 skipped: VRPT in an isolated node"]
        if on_chart: on_chart(e)
    say("[DEBUG] Closing database...\n")
    if finish and on_finish and not stop:
        on_finish(None, "the stand-in has no finishing step")
    return out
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

    def cli(self, *args, **kw):
        return run_cli(*args, env=kw.pop("env", self.env), **kw)

    def test_each_way_of_failing_is_reported_and_the_summary_matches_the_database(self):
        cases = [  # cell, content, progress text, reason in the summary (None: not failed)
            ("A1.000", "ok 3", "ok, 6 rows", None),
            ("B2.000", "fail 2", "FAILED", "[ERROR] cannot read the cell"),
            ("C3.000", "crash", "FAILED", "the converter crashed (SIGSEGV)"),
            ("D4.000", "raise", "FAILED",
             "the converter exited with status 1: RuntimeError: stand-in blew up"),
            ("E5.000", "skip 1", "ok, 2 rows, 2 records skipped, 1 warning", None),
            ("F6.000", "ok 4", "ok, 8 rows", None),
        ]
        for name, text, _, _ in cases:
            self.cell(name, text)
        pids = os.path.join(self.dir.name, "pids")
        env = dict(self.env, STAND_IN_PIDS=pids)
        p = self.cli("convert", self.db, self.cells, env=env)
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        out = p.stdout
        for i, (name, _, progress, reason) in enumerate(cases, 1):
            line = next(l for l in out.splitlines() if l.startswith("[%d/6]" % i))
            self.assertIn(name + " ... " + progress + " (", line)
        failed = out.split("Charts that failed:", 1)[1]
        for name, _, _, reason in cases:
            with self.subTest(cell=name):
                if reason:
                    self.assertRegex(failed, re.escape(name) + r"\s+" + re.escape(reason))
                else:
                    self.assertNotIn(name, failed)
        self.assertIn("Converted 3 of 6 charts into %s in " % self.db, out)
        self.assertIn("s (3 failed).", out)
        self.assertIn("record VI 7 skipped", out)
        # One worker, and one more after each of the two that died.
        with open(pids) as f:
            self.assertEqual(len(f.read().split()), 3)
        info = db_counts(self.db)
        self.assertEqual(summary_rows(out), dict(info["tables"], total=sum(info["tables"].values())))
        self.assertEqual(info["tables"], {"AREA_DEPARE_10": 8, "POINT_SOUNDG_10": 8})

    def test_one_worker_converts_every_cell(self):
        for i in range(5):
            self.cell("N%d.000" % i, "ok 1")
        pids = os.path.join(self.dir.name, "pids")
        p = self.cli("convert", self.db, self.cells, env=dict(self.env, STAND_IN_PIDS=pids))
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        with open(pids) as f:
            self.assertEqual(len(f.read().split()), 1)
        self.assertIn("Converted 5 of 5 charts", p.stdout)

    def test_exit_status_and_a_second_run_that_adds_nothing(self):
        self.cell("A1.000", "ok 3")
        self.cell("A1.001", "update")
        first = self.cli("convert", self.db, self.cells)
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.assertIn("note: 1 update cell (.001 and later) applied with its base cell",
                      first.stdout)
        self.assertEqual(summary_rows(first.stdout)["total"], 6)
        second = self.cli("convert", self.db, os.path.join(self.cells, "A1.000"))
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertIn("A1.000 ... already in the database", second.stdout)
        self.assertIn("Converted 0 of 1 chart into %s" % self.db, second.stdout)
        self.assertIn("(1 already present).", second.stdout)
        self.assertEqual(summary_rows(second.stdout), {"AREA_DEPARE_10": 0, "POINT_SOUNDG_10": 0,
                                                       "total": 0})

    def test_a_full_disk_stops_the_run_and_lists_what_was_not_attempted(self):
        for name, text in (("A1.000", "ok 1"), ("B2.000", "full"), ("C3.000", "ok 1"),
                           ("D4.000", "ok 1")):
            self.cell(name, text)
        p = self.cli("convert", self.db, self.cells)
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertRegex(p.stdout, r"B2\.000\s+database or disk is full")
        tail = p.stdout.split("The run stopped (database or disk is full): 1 of 4 charts done; "
                              "not attempted:\n", 1)[1]
        self.assertEqual(tail.split(), [os.path.join(self.cells, n) for n in ("C3.000", "D4.000")])
        self.assertIn("(1 failed, 2 not attempted)", p.stdout)

    def test_strict_makes_skipped_records_a_failure(self):
        self.cell("S1.000", "skip 1")
        p = self.cli("convert", "--strict", self.db, self.cells)
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertIn("2 records skipped (FAILED: --strict)", p.stdout)
        self.assertRegex(p.stdout, r"S1\.000\s+2 records skipped \(--strict\)")

    def test_a_cell_that_hangs_is_given_up_after_the_timeout_and_the_next_goes_on(self):
        self.cell("H1.000", "hang")
        self.cell("H2.000", "ok 1")
        p = self.cli("convert", "--timeout", "3", self.db, self.cells, timeout=60)
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertRegex(p.stdout, r"H1\.000\s+no result after 3 s")
        self.assertIn("H2.000 ... ok, 2 rows", p.stdout)

    def test_ctrl_c_prints_the_summary_so_far(self):
        self.cell("A1.000", "ok 1")
        self.cell("B2.000", "hang")
        proc = subprocess.Popen([sys.executable, "-m", "marlune", "convert", self.db, self.cells],
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        first = proc.stdout.readline()
        self.assertIn("[1/2]", first)
        time.sleep(0.5)
        proc.send_signal(signal.SIGINT)
        rest, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 130, rest + err)
        self.assertIn("B2.000 was in progress", rest)
        self.assertIn("Converted 1 of 2 charts", rest)
        self.assertIn("Interrupted: 1 of 2 charts done.", rest)
        self.assertEqual(db_counts(self.db)["tables"], {"AREA_DEPARE_10": 1, "POINT_SOUNDG_10": 1})

    def test_a_name_that_is_not_utf8_is_converted_and_shown(self):
        os.makedirs(self.cells)
        raw = os.path.join(os.fsencode(self.cells), b"caf\xe9.000")
        with open(raw, "w") as f:
            f.write("ok 1")
        for run in (1, 2):
            p = self.cli("convert", self.db, self.cells)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            self.assertIn("caf\\xe9.000 ... " + ("ok, 2 rows" if run == 1
                                                 else "already in the database"), p.stdout)
        p = run_cli("info", self.db)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertRegex(p.stdout, r"\n\s+1\s+caf\\xe9\.000\s")

    def test_core_log_is_shown_with_verbose_and_kept_in_the_log_file(self):
        self.cell("A1.000", "ok 1")
        log = os.path.join(self.dir.name, "core.log")
        p = self.cli("convert", "-v", "--log", log, self.db, self.cells)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("      [DEBUG] Loading chart file (1/1): %s"
                      % os.path.join(self.cells, "A1.000"), p.stdout)
        with open(log) as f:
            self.assertIn("[DEBUG] Closing database...", f.read())

    def test_missing_native_module_is_a_failure_not_a_traceback(self):
        self.cell("A1.000", "ok 1")
        env = dict(self.env, PYTHONPATH=os.path.join(support.SOURCE, "python"))
        p = self.cli("convert", self.db, self.cells, env=env)
        self.assertEqual(p.returncode, 1)
        self.assertIn("_marlune_core cannot be found", p.stdout)
        self.assertNotIn("Traceback", p.stderr)

    @unittest.skipUnless(os.path.exists(support.shared("iho-s64", "CATALOG.031")), "no shared data")
    def test_cells_are_checked_against_the_catalogue_crc(self):
        s64 = support.shared("iho-s64")
        os.makedirs(self.cells)
        shutil.copy(os.path.join(s64, "CATALOG.031"), self.cells)
        shutil.copy(os.path.join(s64, "GB5X01SE.000"), self.cells)  # the CRC holds
        self.cell("GB4X0000.000", "ok 2")  # not the bytes the catalogue lists
        catalogue = os.path.join(self.cells, "CATALOG.031")
        p = self.cli("convert", self.db, catalogue)
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertIn("GB4X0000.000 ... FAILED", p.stdout)
        self.assertRegex(p.stdout, r"GB4X0000\.000\s+CRC mismatch: %s gives E0241285, the file "
                                   r"has [0-9A-F]{8}" % re.escape(catalogue))
        self.assertIn("GB5X01SE.000 ... ok", p.stdout)
        self.assertEqual([c["name"] for c in db_counts(self.db)["charts"]], ["GB5X01SE.000"])
        p = self.cli("convert", "--no-crc", self.db, catalogue)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn("GB4X0000.000 ... ok, 4 rows", p.stdout)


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
        # Depth shades by the QGIS styles' rule, labels and colours.
        for label in ("shallow: 0 - 2 m", "medium: 2 - 10 m", "depth not given", "land",
                      "BUAARE", "COALNE", "lights (1)", "buoys (1)", "hazards (1)",
                      "soundings (m), 2 of 3 shown"):
            self.assertIn(label, text)
        fills = [e.get("fill") for e in root.iter(SVG + "path")]
        self.assertIn("#61b7ff", fills)  # DEPVS, shallow
        self.assertIn("#c9b97a", fills)  # LANDA, land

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
            self.assertIn("note: 3 update cells (.001 and later) applied", p.stdout)
            self.assertIn("[1/1] %s ... ok, ed 31 upd 3, 10903 rows"
                          % support.shared("noaa", "US4MD81M.000"), p.stdout)
            info = db_counts(db)
            self.assertEqual([(c["name"], c["level"]) for c in info["charts"]],
                             [("US4MD81M.000", 10)])
            self.assertEqual(summary_rows(p.stdout),
                             dict(info["tables"], total=sum(info["tables"].values())))
            self.assertGreater(info["tables"]["AREA_DEPARE_10"], 0)
            self.assertGreater(info["tables"]["POINT_SOUNDG_10"], 0)
            self.assertEqual([(c["edition"], c["update"], c["issue_date"])
                              for c in info["charts"]], [(31, 3, "20250923")])
            shown = run_cli("info", db).stdout
            self.assertRegex(shown, r"US4MD81M\.000\s+1:\d+\s+31\s+3\s+2025-09-23\s+10903")
            # What each update changed, by update number or issue date.
            ch = run_cli("changes", db, "--chart", "US4MD81M", "--update", "2")
            self.assertEqual(ch.returncode, 0, ch.stderr)
            self.assertRegex(ch.stdout, r"US4MD81M\.000\s+31\s+2\s+2025-08-25\s+7924\s+WRECKS\s+"
                                        r"inserted\s+38\.82093 -76\.42318")
            self.assertIn("1 change: 1 inserted", ch.stdout)
            every = json.loads(run_cli("changes", db, "--json").stdout)["changes"]
            self.assertEqual(len(every), 42)
            since = json.loads(run_cli("changes", db, "--since", "2025-09-01", "--json").stdout)
            self.assertEqual([(c["update"], c["rcid"], c["class"], c["change"])
                              for c in since["changes"]], [(3, 564, "LIGHTS", "attributes")])
            for bad in (["--since", "last week"], ["--chart", "NOPE"], ["--update", "1", "--since",
                                                                        "20250101"]):
                self.assertEqual(run_cli("changes", db, *bad).returncode, 2, bad)

            # Again: unchanged. Base cells alone into a database of their own:
            # the updates skipped, and that chart replaced by a run with them.
            again = run_cli("convert", db, support.shared("noaa"))
            self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
            self.assertIn("... unchanged, ed 31 upd 3, in the database", again.stdout)
            self.assertIn("(1 unchanged)", again.stdout)
            self.assertEqual(db_counts(db)["tables"], info["tables"])
            bare = os.path.join(d, "bare.sqlite")
            p = run_cli("convert", bare, support.shared("noaa"), "--no-updates")
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            self.assertIn("note: skipped 3 update cells", p.stdout)
            self.assertIn("... ok, ed 31 upd 0, 10894 rows", p.stdout)
            p = run_cli("convert", bare, support.shared("noaa"))
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            self.assertIn("... replaced, ed 31 upd 3, 10903 rows", p.stdout)
            self.assertIn("Converted 1 of 1 chart into %s in " % bare, p.stdout)
            self.assertIn("(1 of them replacing an older version)", p.stdout)
            self.assertEqual(db_counts(bare)["tables"], info["tables"])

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
