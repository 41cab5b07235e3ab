"""Bad input end to end through process_charts: every case gets a clear
message, the call returns, the process lives, the database keeps every row
it had, and no row lands under another chart's CHARTID."""
import glob
import os
import random
import shutil
import sqlite3
import stat
import subprocess
import tempfile
import unittest

import support

NOAA = support.shared("noaa", "US4MD81M.000")
SMALL = sorted(glob.glob(support.shared("s58", "*", "*.000")))


def snapshot(db):
    """Every layer row and catalogue row, as sets of tuples."""
    con = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
    try:
        out = {"CHART_FILE_NAME": set(con.execute("SELECT * FROM CHART_FILE_NAME"))}
        for t in support.layer_tables(con):
            out[t] = set(con.execute("SELECT * FROM %s" % t))
        return out
    finally:
        con.close()


def chart_ids(db):
    con = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
    try:
        return dict(con.execute("SELECT CHART_UID, CHART_NAME FROM CHART_FILE_NAME"))
    finally:
        con.close()


@unittest.skipUnless(os.path.exists(NOAA) and SMALL, "real cells not available")
class BadInputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A database that already holds one chart's rows.
        cls.base_dir = tempfile.mkdtemp()
        cls.base_db = os.path.join(cls.base_dir, "base.sqlite")
        rc, out, err = support.convert(cls.base_db, [SMALL[0]])
        assert rc == 0, err
        cls.base_rows = snapshot(cls.base_db)
        assert sum(len(v) for k, v in cls.base_rows.items() if k != "CHART_FILE_NAME") > 0, out

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base_dir, ignore_errors=True)

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.db = os.path.join(self.dir, "work.sqlite")
        shutil.copy(self.base_db, self.db)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def assertKeptAndOwned(self, db):
        """Earlier rows unchanged; every row belongs to the chart it names."""
        now = snapshot(db)
        for table, rows in self.base_rows.items():
            self.assertTrue(rows <= now[table], "rows lost from %s" % table)
        ids = chart_ids(db)
        old_ids = {r[0] for r in self.base_rows["CHART_FILE_NAME"]}
        con = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
        try:
            for t in (t for t in self.base_rows if t != "CHART_FILE_NAME"):
                for (cid,) in con.execute("SELECT DISTINCT CHARTID FROM %s" % t):
                    self.assertIn(cid, ids, "%s has rows of an unknown chart %r" % (t, cid))
                # Rows of the earlier chart are exactly the earlier ones.
                old = {r for r in now[t] if r[1] in old_ids}
                self.assertEqual(old, self.base_rows[t], t)
        finally:
            con.close()

    def convert(self, cells, db=None):
        rc, out, err = support.convert(db or self.db, cells)
        self.assertEqual(rc, 0, "process died: %s\n%s" % (rc, err[-2000:]))
        return out, err

    def test_bad_chart_files(self):
        d = self.dir
        empty = os.path.join(d, "empty.000")
        open(empty, "wb").close()
        text = os.path.join(d, "text.000")
        with open(text, "w") as f:
            f.write("This is not a chart.\n" * 50)
        noise = os.path.join(d, "noise.000")
        rnd = random.Random(57)
        with open(noise, "wb") as f:
            f.write(bytes(rnd.randrange(256) for _ in range(20000)))
        leader = os.path.join(d, "leader.000")
        with open(noise, "rb") as f, open(leader, "wb") as g:
            g.write(b"0024 3LE1 0900024   4404" + f.read(5000))
        cases = [
            (os.path.join(d, "missing.000"), "[ERROR] Chart file does not exist"),
            (d, "[ERROR] Chart file is a folder: %s\n" % d),
            (empty, "[ERROR] Chart file is not an ISO 8211 file, not written: %s\n" % empty),
            (text, "[ERROR] Chart file is not an ISO 8211 file, not written: %s\n" % text),
            (noise, "[ERROR] Chart file is not an ISO 8211 file, not written: %s\n" % noise),
            (leader, "[ERROR] Chart file is damaged at byte 24 (ISO8211 record leader appears "
                     "to be corrupt.), not written: %s\n" % leader),
            (support.shared("noaa", "US4MD81M.001"), "COMF"),
        ]
        for path, message in cases:
            with self.subTest(path=os.path.basename(path)):
                out, err = self.convert([path])
                self.assertIn(message, out + err)
                self.assertKeptAndOwned(self.db)

    def test_truncated_cell_at_every_4k_boundary(self):
        with open(NOAA, "rb") as f:
            data = f.read()
        cells = []
        for n in range(4096, len(data), 4096):
            p = os.path.join(self.dir, "T%07d.000" % n)
            with open(p, "wb") as f:
                f.write(data[:n])
            cells.append(p)
        out, err = self.convert(cells)
        self.assertIn("[DEBUG] Loading chart file (%d/%d)" % (len(cells), len(cells)), out)
        self.assertKeptAndOwned(self.db)
        # Each cut is refused with its offset; a cut that falls between two
        # records reads like a whole file, and is written with a warning that
        # the DSSI counts more records.
        import re
        written = set(chart_ids(self.db).values()) - set(chart_ids(self.base_db).values())
        for p in cells:
            name = os.path.basename(p)
            refused = re.search(r"\[ERROR\] Chart file is damaged at byte \d+ \(.*\), not "
                                r"written: %s\n" % re.escape(p), out)
            warned = ("[WARNING] %s: the file ends after " % name) in err
            self.assertTrue(bool(refused) != warned, "%s: refused %s, warned %s"
                            % (name, bool(refused), warned))
            self.assertEqual(name in written, warned, name)

    def test_every_validation_cell(self):
        out, _ = self.convert(SMALL)
        self.assertIn("[DEBUG] Loading chart file (%d/%d)" % (len(SMALL), len(SMALL)), out)
        self.assertKeptAndOwned(self.db)

    def test_awkward_chart_path(self):
        odd = os.path.join(self.dir, "it's a \"chart\" folder ñ å", "cell 'one' é.000")
        os.makedirs(os.path.dirname(odd))
        shutil.copy(SMALL[1], odd)
        out, _ = self.convert([odd])
        self.assertIn("[DEBUG] Loading chart file (1/1): %s" % odd, out)
        self.assertIn(os.path.basename(odd), chart_ids(self.db).values())
        self.assertKeptAndOwned(self.db)

    def test_database_in_missing_folder(self):
        db = os.path.join(self.dir, "no", "such", "folder", "x.sqlite")
        out, _ = self.convert([SMALL[0]], db=db)
        self.assertIn("[ERROR]", out)
        self.assertFalse(os.path.exists(db))

    def test_file_that_is_not_a_database(self):
        bogus = os.path.join(self.dir, "bogus.sqlite")
        payload = b"not a database, but precious data\n" * 300
        with open(bogus, "wb") as f:
            f.write(payload)
        out, _ = self.convert([SMALL[0]], db=bogus)
        self.assertIn("[ERROR]", out)
        with open(bogus, "rb") as f:
            self.assertEqual(f.read(), payload)

    def test_database_locked_by_another_connection(self):
        # The converter waits for another writer (busy timeout) instead of
        # failing at once; a lock held past a short timeout fails with one line.
        import threading
        locked, release = threading.Event(), threading.Event()

        def hold():
            holder = sqlite3.connect(self.db, isolation_level=None)
            holder.execute("BEGIN EXCLUSIVE")
            locked.set()
            release.wait(1.5)
            holder.execute("ROLLBACK")
            holder.close()
        t = threading.Thread(target=hold)
        t.start()
        locked.wait()
        try:
            out, _ = self.convert([SMALL[1]])
        finally:
            release.set()
            t.join()
        self.assertNotIn("[ERROR]", out)
        self.assertKeptAndOwned(self.db)
        holder = sqlite3.connect(self.db, isolation_level=None)
        holder.execute("BEGIN EXCLUSIVE")
        try:
            p = support.run_python(
                "import sys, _marlune_core as m\n"
                "r = m.convert_charts(sys.argv[1], [sys.argv[2]], busy_timeout=0.3)\n"
                "print('OUT', r[0]['outcome'])\n", self.db, SMALL[1])
        finally:
            holder.execute("ROLLBACK")
            holder.close()
        self.assertEqual(p.stdout.count("[ERROR]"), 1, p.stdout)
        self.assertIn("database is locked", p.stdout)
        self.assertIn("OUT failed", p.stdout)

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "needs root to drop rights")
    def test_read_only_database(self):
        # Root ignores permission bits, so the conversion runs as nobody.
        os.chmod(self.dir, 0o755)
        os.chmod(self.db, 0o444)
        code = ("import os, sys, _marlune_core\n"
                "os.setgid(65534); os.setuid(65534)\n"
                "_marlune_core.process_charts(sys.argv[1], [sys.argv[2]], sys.argv[3])\n")
        p = subprocess.run([support.sys.executable, "-c", code, self.db, SMALL[1], support.RESOURCES],
                           env=support.child_env(), capture_output=True, text=True, timeout=600)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("[ERROR]", p.stdout)
        self.assertKeptAndOwned(self.db)


if __name__ == "__main__":
    unittest.main()
