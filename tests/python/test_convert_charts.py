"""convert_charts: a result per chart, paths of every kind, the host's other
threads running meanwhile, and no database left behind for nothing."""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

import support

NOAA = support.shared("noaa", "US4MD81M.000")
SMALL = support.shared("iho-s64", "GB5X01SW.000")


class ConvertChartsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def run_code(self, code, *args):
        p = support.run_python(code, *args)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p

    def test_entries_callbacks_and_printed_lines(self):
        # The same lines as process_charts, one entry per element in order,
        # on_chart called with each entry as it is done.
        db_a, db_b = os.path.join(self.dir, "a.sqlite"), os.path.join(self.dir, "b.sqlite")
        missing = os.path.join(self.dir, "missing.000")
        code = ("import sys, json, _marlune_core as m\n"
                "seen = []\n"
                "r = m.convert_charts(sys.argv[1], [sys.argv[3], sys.argv[4], 7, sys.argv[3]],\n"
                "                     '%s', on_chart=lambda e: seen.append(e))\n"
                "sys.stdout.flush()\n"
                "print('RESULT', json.dumps(r))\n"
                "print('SAME', seen == r)\n" % support.RESOURCES)
        p = self.run_code(code, db_a, db_b, SMALL, missing)
        lines = p.stdout.splitlines()
        results = json.loads([l for l in lines if l.startswith("RESULT ")][0][7:])
        self.assertIn("SAME True", lines)
        self.assertEqual([r["outcome"] for r in results],
                         ["converted", "failed", "failed", "already present"])
        first = results[0]
        self.assertEqual(first["path"], SMALL)
        self.assertEqual(first["name"], "GB5X01SW.000")
        self.assertEqual(sum(first["rows"].values()), 1338)  # 72 of them light rows
        self.assertTrue(all(v > 0 for v in first["rows"].values()))
        self.assertEqual(first["warnings"], [])
        # Converted without its updates: the base cell's own version.
        self.assertEqual((first["edition"], first["update"], first["skipped_records"]), (1, 0, 0))
        self.assertEqual(results[1]["warnings"], ["[ERROR] Chart file does not exist: " + missing])
        self.assertIsNone(results[1]["name"])
        self.assertIn("not a path", results[2]["reason"])
        self.assertEqual(results[3]["rows"], {})
        printed = [l for l in lines if not l.startswith(("RESULT", "SAME"))]
        _, out, _ = support.convert(db_b, [SMALL, missing, 7, SMALL])
        self.assertEqual(printed, out.replace(db_b, db_a).splitlines())

    def test_chart_seconds_cover_the_run(self):
        # Each chart's seconds run from the previous chart's result, so they
        # take in its reading ahead, its wait and the host's time between
        # results (here a slow on_chart). Monotonic stamps on both sides give
        # bounds that hold however slow the machine: the seconds up to chart
        # k never exceed the time from the call to chart k's result, and
        # never fall short of the time from the first result to the end of
        # chart k - 1's.
        cells = [SMALL, support.shared("s58", "AA400001", "AA400001.000"), NOAA,
                 support.shared("s58", "AA400002", "AA400002.000"), SMALL]
        code = ("import sys, json, time, _marlune_core as m\n"
                "stamps = []\n"
                "def on_chart(e):\n"
                "    stamps.append([time.monotonic(), e['seconds']])\n"
                "    time.sleep(0.2)\n"
                "    stamps[-1].append(time.monotonic())\n"
                "t0 = time.monotonic()\n"
                "m.convert_charts(sys.argv[1], json.loads(sys.argv[2]), '%s', on_chart=on_chart,\n"
                "                 apply_updates=True)\n"
                "print('STAMPS', json.dumps([t0, stamps]))\n" % support.RESOURCES)
        p = self.run_code(code, os.path.join(self.dir, "a.sqlite"), json.dumps(cells))
        t0, stamps = json.loads([l for l in p.stdout.splitlines() if l.startswith("STAMPS ")][0][7:])
        self.assertEqual(len(stamps), len(cells))
        total = 0.0
        for k, (entered, seconds, _) in enumerate(stamps):
            total += seconds
            self.assertLessEqual(total, entered - t0 + 1e-6, k)
            if k:
                self.assertGreaterEqual(total, stamps[k - 1][2] - stamps[0][0] - 1e-6, k)

    def test_messages_hold_every_line_the_chart_printed(self):
        # A cell cut inside a record: the reader's GDAL error and the chart
        # model's line (standard error) and the driver's line (standard
        # output) all reach the result, in the order printed.
        cut = os.path.join(self.dir, "CUT00001.000")
        with open(SMALL, "rb") as f, open(cut, "wb") as out:
            out.write(f.read(20000))
        code = ("import sys, json, _marlune_core as m\n"
                "r = m.convert_charts(sys.argv[1], [sys.argv[2]], '%s')\n"
                "sys.stdout.flush()\n"
                "print('RESULT', json.dumps(r[0]))\n" % support.RESOURCES)
        p = self.run_code(code, os.path.join(self.dir, "cut.sqlite"), cut)
        result = json.loads([l for l in p.stdout.splitlines() if l.startswith("RESULT ")][0][7:])
        self.assertEqual(result["outcome"], "failed")
        errors = p.stderr.splitlines()
        self.assertTrue(errors[0].startswith("ERROR 3: Data record is short"), p.stderr)
        self.assertEqual(result["messages"], errors + result["warnings"])
        self.assertEqual(result["warnings"], ["[ERROR] " + result["reason"]])
        self.assertIn(result["warnings"][0], p.stdout.splitlines())

    def test_other_threads_run_during_a_conversion(self):
        code = ("import sys, threading, time, _marlune_core as m\n"
                "ticks = []\n"
                "stop = threading.Event()\n"
                "def tick():\n"
                "    while not stop.is_set():\n"
                "        ticks.append(1); time.sleep(0.005)\n"
                "t = threading.Thread(target=tick); t.start(); time.sleep(0.05)\n"
                "before = len(ticks)\n"
                "during = []\n"
                "m.convert_charts(sys.argv[1], [sys.argv[2]] * 3, on_chart=lambda e: during.append(len(ticks)))\n"
                "stop.set(); t.join()\n"
                "print('PROGRESS', during[-1] - before)\n")
        p = self.run_code(code, os.path.join(self.dir, "t.sqlite"), NOAA)
        progress = int([l for l in p.stdout.splitlines() if l.startswith("PROGRESS")][0].split()[1])
        self.assertGreater(progress, 10)

    def test_paths_of_every_kind_each_on_its_own(self):
        # A name that is not UTF-8 reaches the file system as its bytes,
        # whether given as bytes, as str with surrogate escapes or path-like.
        with open(SMALL, "rb") as f:
            data = f.read()
        raw = os.path.join(self.dir.encode(), b"caf\xe9.000")
        with open(raw, "wb") as f:
            f.write(data)
        code = ("import os, sys, pathlib, _marlune_core as m\n"
                "raw = os.fsencode(sys.argv[2])\n"
                "for i, path in enumerate([raw, os.fsdecode(raw), pathlib.Path(os.fsdecode(raw))]):\n"
                "    db = pathlib.Path(sys.argv[1]) / ('x' + str(i) + '.sqlite')\n"
                "    r = m.convert_charts(db, [path, 'bad\\ud800.000', None])\n"
                "    print('OUT', [e['outcome'] for e in r], r[0]['name'] == os.fsdecode(b'caf\\xe9.000'))\n"
                "m.process_charts(os.path.join(sys.argv[1], 'p.sqlite'), [os.fsdecode(raw), 3], '%s')\n"
                % support.RESOURCES)
        p = subprocess.run([sys.executable, "-c", code, self.dir, os.fsdecode(raw)],
                           env=support.child_env(), capture_output=True, timeout=600)
        stdout = p.stdout.decode("utf-8", "surrogateescape")
        self.assertEqual(p.returncode, 0, p.stderr)
        outs = [l for l in stdout.splitlines() if l.startswith("OUT")]
        self.assertEqual(outs, ["OUT ['converted', 'failed', 'failed'] True"] * 3)
        self.assertIn("[DEBUG] Loading chart file (1/2): " + os.fsdecode(raw), stdout)
        self.assertIn("[ERROR] Chart file path is not usable", stdout)

    def test_a_new_database_is_removed_when_nothing_was_written(self):
        junk = os.path.join(self.dir, "junk.000")
        with open(junk, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + b"x" * 500)
        code = ("import sys, _marlune_core as m\n"
                "r = m.convert_charts(sys.argv[1], [sys.argv[2]])\n"
                "print('OUT', r[0]['outcome'])\n"
                "m.process_charts(sys.argv[3], [sys.argv[2]], '%s')\n" % support.RESOURCES)
        new_db, kept_db = os.path.join(self.dir, "new.sqlite"), os.path.join(self.dir, "kept.sqlite")
        p = self.run_code(code, new_db, junk, kept_db)
        self.assertIn("OUT failed", p.stdout)
        self.assertFalse(os.path.exists(new_db))
        self.assertTrue(os.path.exists(kept_db))  # process_charts as before
        # An existing database stays, whatever happens.
        p = self.run_code(code, kept_db, junk, kept_db)
        self.assertTrue(os.path.exists(kept_db))
        # Nor is a new one removed that another writer recorded a chart in
        # meanwhile (here from the callback, between the call's two charts).
        other = ("import sqlite3, sys, _marlune_core as m\n"
                 "def meanwhile(entry):\n"
                 "    c = sqlite3.connect(sys.argv[1])\n"
                 "    c.execute('CREATE TABLE IF NOT EXISTS CHART_FILE_NAME (CHART_UID INTEGER '\n"
                 "              'PRIMARY KEY AUTOINCREMENT, CHART_NAME TEXT, CHART_SCALE INTEGER, '\n"
                 "              'CHART_LEVEL INTEGER)')\n"
                 "    c.execute('INSERT INTO CHART_FILE_NAME (CHART_NAME) VALUES (?)', ('X.000',))\n"
                 "    c.commit()\n"
                 "    c.close()\n"
                 "r = m.convert_charts(sys.argv[1], [sys.argv[2], sys.argv[2]], '%s',\n"
                 "                     on_chart=meanwhile)\n"
                 "print('OUT', [e['outcome'] for e in r])\n" % support.RESOURCES)
        shared_db = os.path.join(self.dir, "shared.sqlite")
        p = self.run_code(other, shared_db, junk)
        self.assertIn("OUT ['failed', 'failed']", p.stdout)
        self.assertTrue(os.path.exists(shared_db))

    def test_on_chart_exception_stops_the_run_and_propagates(self):
        code = ("import sys, _marlune_core as m\n"
                "calls = []\n"
                "def cb(e):\n"
                "    calls.append(e['outcome']); raise KeyError('stop')\n"
                "try:\n"
                "    m.convert_charts(sys.argv[1], [sys.argv[2], sys.argv[2]], on_chart=cb)\n"
                "except KeyError as e:\n"
                "    print('RAISED', e, calls)\n")
        p = self.run_code(code, os.path.join(self.dir, "e.sqlite"), SMALL)
        self.assertIn("RAISED 'stop' ['converted']", p.stdout)
        self.assertEqual(p.stdout.count("[DEBUG] Loading chart file"), 1)


class OverlapTest(unittest.TestCase):
    """convert_charts reads the next chart while it writes the current one;
    process_charts does not. What comes out must not tell them apart."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.cut = os.path.join(self.dir, "CUT00001.000")
        with open(SMALL, "rb") as f, open(self.cut, "wb") as out:
            out.write(f.read(20000))
        self.cells = [SMALL, self.cut, NOAA, support.shared("inland-nl", "1R7EMS01.000"),
                      os.path.join(self.dir, "missing.000"), SMALL,
                      support.shared("iho-s64", "GB5X01NW.000")]

    def tearDown(self):
        self.tmp.cleanup()

    def run_merged(self, code, *args):
        """stdout and stderr in one pipe, as a log file gets them."""
        return subprocess.run([sys.executable, "-c", code, *args], env=support.child_env(),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=600)

    def test_results_and_lines_in_the_given_order_with_a_damaged_cell(self):
        code = ("import sys, json, _marlune_core as m\n"
                "cells = json.loads(sys.argv[2])\n"
                "if sys.argv[3] == 'overlap':\n"
                "    r = m.convert_charts(sys.argv[1], cells, '%s')\n"
                "    for e in r: e.pop('seconds')\n"
                "    sys.stdout.flush()\n"
                "    print('RESULT', json.dumps(r))\n"
                "else:\n"
                "    m.process_charts(sys.argv[1], cells, '%s')\n" % (support.RESOURCES,
                                                                       support.RESOURCES))
        dbs = [os.path.join(self.dir, n) for n in ("over.sqlite", "plain.sqlite")]
        over = self.run_merged(code, dbs[0], json.dumps(self.cells), "overlap")
        plain = self.run_merged(code, dbs[1], json.dumps(self.cells), "plain")
        self.assertEqual(over.returncode, 0, over.stdout[-2000:])
        lines = over.stdout.splitlines()
        result_line = [l for l in lines if l.startswith("RESULT ")][0]
        results = json.loads(result_line[7:])
        self.assertEqual([r["outcome"] for r in results],
                         ["converted", "failed", "converted", "converted", "failed",
                          "already present", "converted"])
        self.assertEqual([r["path"] for r in results], self.cells)
        self.assertTrue(results[1]["messages"][0].startswith("ERROR 3: Data record is short"))
        # Every line, the reader's GDAL errors on standard error among them,
        # in the same place as without the overlap.
        printed = [l for l in lines if l != result_line]
        self.assertEqual(printed, plain.stdout.replace(dbs[1], dbs[0]).splitlines())
        # The rows made on the reading thread and replayed are the rows
        # written directly: the whole databases agree, index entries and
        # statistics included, all but their time stamps.
        stamp = re.compile(r"last_verified|timestamp|last_insert|INSERT INTO \"?(geometry_columns_time|"
                           r"spatialite_history|sql_statements_log)", re.I)
        dumps = []
        for db in dbs:
            p = subprocess.run(["sqlite3", db, ".dump"], capture_output=True, text=True)
            self.assertEqual(p.returncode, 0)
            dumps.append([l for l in p.stdout.splitlines() if not stamp.search(l)])
        self.assertIn("POINT_SOUNDG_10", "\n".join(dumps[0]))
        self.assertEqual(dumps[0], dumps[1])

    def test_a_kill_while_the_next_chart_is_read_leaves_only_whole_charts(self):
        import signal
        reference = os.path.join(self.dir, "ref.sqlite")
        support.convert(reference, self.cells)
        killed = os.path.join(self.dir, "killed.sqlite")
        # Killed a moment after the first result: the second writing chart
        # and the chart read ahead of it are both under way.
        code = ("import os, signal, sys, json, threading, _marlune_core as m\n"
                "def first(e):\n"
                "    if e['outcome'] == 'converted':\n"
                "        threading.Timer(float(sys.argv[3]), os.kill,\n"
                "                        (os.getpid(), signal.SIGKILL)).start()\n"
                "m.convert_charts(sys.argv[1], json.loads(sys.argv[2]), on_chart=first)\n")
        for delay in ("0.05", "0.4"):
            if os.path.exists(killed):
                os.remove(killed)
            p = self.run_merged(code, killed, json.dumps(self.cells), delay)
            self.assertEqual(p.returncode, -signal.SIGKILL, p.stdout[-2000:])
            query = ("SELECT c.CHART_NAME, (SELECT count(*) FROM POINT_SOUNDG_10 s WHERE "
                     "s.CHARTID = c.CHART_UID), (SELECT count(*) FROM LINE_COMMON_ML_10 l WHERE "
                     "l.CHARTID = c.CHART_UID) FROM CHART_FILE_NAME c ORDER BY 1")
            got = subprocess.run(["sqlite3", killed, "PRAGMA integrity_check", query],
                                 capture_output=True, text=True).stdout.splitlines()
            want = subprocess.run(["sqlite3", reference, query], capture_output=True,
                                  text=True).stdout.splitlines()
            self.assertEqual(got[0], "ok")
            self.assertGreaterEqual(len(got), 2)
            for row in got[1:]:
                self.assertIn(row, want)


if __name__ == "__main__":
    unittest.main()
