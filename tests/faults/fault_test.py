"""Faults injected into real multi-chart conversions, and the database
checked after each one.

    python3.8 tests/faults/fault_test.py [--long] [--kills N] [--build DIR]

Faults: kill -9 at random moments (of process_charts in a child, and of
`marlune convert` with its worker), a small tmpfs that fills, two writers
at once, a reader holding a read transaction for 10 s. After each:
PRAGMA integrity_check, CheckSpatialIndex on every layer table, no row whose
CHARTID is not in CHART_FILE_NAME, every chart either absent or row for row
equal to its clean conversion, and a re-run that ends equal to the clean
conversion. The checks run under /usr/bin/python3, whose sqlite3 can load
mod_spatialite. Exit status 0 when every case passed.
"""
import argparse
import glob
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
SYSTEM_PYTHON = "/usr/bin/python3"

# ---------------------------------------------------------------------------
# The checker (runs under /usr/bin/python3 with mod_spatialite).


def _digest_rows(rows):
    h = hashlib.sha1()
    for r in sorted(repr(r) for r in rows):
        h.update(r.encode("utf-8", "surrogateescape"))
        h.update(b"\n")
    return h.hexdigest()


def inspect(db):
    """{"problems": [...], "charts": {name: {"meta": [...], "tables": {table: digest}}}}."""
    import sqlite3
    con = sqlite3.connect(db, timeout=60)
    con.text_factory = lambda b: b.decode("utf-8", "surrogateescape")
    problems = []
    con.enable_load_extension(True)
    con.load_extension("mod_spatialite")
    check = [r[0] for r in con.execute("PRAGMA integrity_check")]
    if check != ["ok"]:
        problems.append("integrity_check: %s" % "; ".join(check[:5]))
    tables = [r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
    by_lower = {t.lower(): t for t in tables}
    if "CHART_FILE_NAME" not in tables:
        return {"problems": problems, "charts": {}}
    for name, column in con.execute("SELECT f_table_name, f_geometry_column FROM geometry_columns "
                                    "WHERE spatial_index_enabled = 1").fetchall():
        ok = con.execute("SELECT CheckSpatialIndex(?, ?)", (name, column)).fetchone()[0]
        if ok != 1:
            problems.append("CheckSpatialIndex(%s, %s) = %r" % (name, column, ok))
    charts = {}
    for uid, name, scale, level in con.execute(
            "SELECT CHART_UID, CHART_NAME, CHART_SCALE, CHART_LEVEL FROM CHART_FILE_NAME"):
        if name in charts:
            problems.append("chart %s is in CHART_FILE_NAME twice" % name)
        charts[name] = {"uid": uid, "meta": [scale, level], "tables": {}}
    uid_name = {c["uid"]: n for n, c in charts.items()}
    for t in sorted(tables):
        cols = [r[1] for r in con.execute('PRAGMA table_info("%s")' % t)]
        if "CHARTID" not in cols:
            continue
        orphans = con.execute('SELECT count(*) FROM "%s" WHERE CHARTID NOT IN '
                              '(SELECT CHART_UID FROM CHART_FILE_NAME)' % t).fetchone()[0]
        if orphans:
            problems.append("%s: %d rows whose CHARTID is not in CHART_FILE_NAME" % (t, orphans))
        # COVERED says which finer charts are there, not what the chart is:
        # a state cut short holds fewer of them.
        keep = [c for c in cols if c not in ("PK_UID", "CHARTID", "COVERED")]
        rows = {}
        for r in con.execute('SELECT CHARTID, %s FROM "%s"' % (
                ", ".join('"%s"' % c for c in keep), t)):
            rows.setdefault(r[0], []).append(r[1:])
        for cid, rs in rows.items():
            if cid in uid_name:
                charts[uid_name[cid]]["tables"][t] = [len(rs), _digest_rows(rs)]
    del by_lower
    con.close()
    return {"problems": problems, "charts": charts}


def checker_main(argv):
    print(json.dumps(inspect(argv[0])))


# ---------------------------------------------------------------------------
# The driver (runs under Python 3.8 with the native module).

CONVERT = ("import json, sys, _marlune_core\n"
           "a = json.loads(sys.argv[1])\n"
           "_marlune_core.process_charts(a[0], a[1], a[2])\n")


class Runner:
    def __init__(self, args):
        self.args = args
        self.env = dict(os.environ)
        self.env["PYTHONPATH"] = os.pathsep.join(
            [os.path.join(args.build, "python"), os.path.join(SOURCE, "python")])
        self.passed = 0
        self.failed = 0
        self.kills = 0
        self.faults = 0
        self.clean = None
        self.rng = random.Random(args.seed)

    # -- conversions
    def start(self, db, cells, tool=False, busy=None):
        if tool:
            # Base cells alone, as the clean conversions it is compared with.
            argv = [sys.executable, "-m", "marlune", "convert", "--no-crc", "--no-updates",
                    db] + cells
            if busy is not None:
                argv[5:5] = ["--busy-timeout", str(busy)]
        else:
            argv = [sys.executable, "-c", CONVERT, json.dumps([db, cells, "/usr/share/gdal/"])]
        return subprocess.Popen(argv, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, start_new_session=True)

    def convert(self, db, cells, tool=False, timeout=600):
        p = self.start(db, cells, tool)
        out, _ = p.communicate(timeout=timeout)
        return p.returncode, out.decode("utf-8", "replace")

    def inspect(self, db):
        p = subprocess.run([SYSTEM_PYTHON, os.path.abspath(__file__), "--inspect", db],
                           capture_output=True, text=True, timeout=600)
        if p.returncode != 0:
            return {"problems": ["checker failed: %s" % p.stderr.strip().splitlines()[-1:]],
                    "charts": {}}
        return json.loads(p.stdout)

    # -- verdicts
    def verdict(self, what, problems):
        if problems:
            self.failed += 1
            print("FAIL %s" % what)
            for p in problems[:8]:
                print("     " + p)
        else:
            self.passed += 1
            print("ok   %s" % what)
        sys.stdout.flush()

    def compare(self, state, complete):
        """Problems of an inspected state against the clean conversion."""
        problems = list(state["problems"])
        for name, chart in state["charts"].items():
            ref = self.clean["charts"].get(name)
            if ref is None:
                problems.append("unexpected chart %s" % name)
            elif chart["meta"] != ref["meta"] or chart["tables"] != ref["tables"]:
                diff = sorted(t for t in set(chart["tables"]) | set(ref["tables"])
                              if chart["tables"].get(t) != ref["tables"].get(t))
                problems.append("chart %s differs from its clean conversion (%s)"
                                % (name, ", ".join(
                                    "%s %s/%s rows" % (t, (chart["tables"].get(t) or [0])[0],
                                                       (ref["tables"].get(t) or [0])[0])
                                    for t in diff[:4]) or "catalogue row"))
        if complete:
            missing = sorted(set(self.clean["charts"]) - set(state["charts"]))
            if missing:
                problems.append("%d charts missing after the re-run: %s"
                                % (len(missing), ", ".join(missing[:5])))
        return problems

    def check(self, what, db, complete=False, extra=()):
        state = self.inspect(db)
        self.verdict(what, list(extra) + self.compare(state, complete))
        return state

    def rerun(self, what, db, cells):
        rc, out = self.convert(db, cells)
        extra = [] if rc == 0 else ["re-run exited with %d" % rc]
        self.check(what + ", re-run", db, complete=True, extra=extra)

    # -- faults
    def make_clean(self, work, cells):
        db = os.path.join(work, "clean.sqlite")
        t = time.monotonic()
        rc, out = self.convert(db, cells)
        self.seconds = time.monotonic() - t
        self.clean = self.inspect(db)
        if rc != 0 or self.clean["problems"]:
            sys.exit("the clean conversion failed: %s %s" % (rc, self.clean["problems"]))
        print("clean conversion: %d charts in %.1f s" % (len(self.clean["charts"]), self.seconds))

    def kills_case(self, work, cells, count):
        """Runs conversions into one database and kills them at random
        moments until a run completes, then starts over on a new one."""
        db = None
        chains = 0
        for k in range(count):
            if db is None:
                db = os.path.join(work, "kill_%d.sqlite" % chains)
                chains += 1
            tool = k % 2 == 1
            p = self.start(db, cells, tool=tool)
            delay = self.rng.uniform(0.05, self.seconds * 1.1)
            try:
                p.wait(timeout=delay)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
                self.kills += 1
            out = p.stdout.read().decode("utf-8", "replace")
            p.stdout.close()
            what = "kill %d (%s after %.2f s)" % (k + 1, "marlune convert" if tool else
                                                  "process_charts", delay)
            extra = []
            if p.returncode not in (-signal.SIGKILL, 0) and not (tool and p.returncode == 1):
                extra.append("exited with %s: %s" % (p.returncode, out.strip()[-300:]))
            # The tool must open what a kill left (a hot journal included).
            if self.rng.random() < 0.3:
                info = subprocess.run([sys.executable, "-m", "marlune", "info", db], env=self.env,
                                      capture_output=True, text=True, timeout=120)
                if os.path.exists(db) and info.returncode != 0:
                    extra.append("marlune info after the kill: %s" % info.stderr.strip())
            state = self.check(what, db, extra=extra)
            if p.returncode == 0 or set(state["charts"]) == set(self.clean["charts"]):
                self.rerun("kill chain %d" % chains, db, cells)
                db = None
        if db is not None:
            self.rerun("kill chain %d" % chains, db, cells)

    def full_disk_case(self, work, cells, fractions):
        clean_size = os.path.getsize(os.path.join(work, "clean.sqlite"))
        # A new database is mostly SpatiaLite's own tables: the fractions are
        # of what the charts add to one holding the smallest chart.
        smallest = min(cells, key=os.path.getsize)
        base_db = os.path.join(work, "base.sqlite")
        self.convert(base_db, [smallest])
        base = os.path.getsize(base_db)
        mnt = os.path.join(work, "small_fs")
        os.makedirs(mnt)
        for f in fractions:
            size = (base + int((clean_size - base) * f)) // 4096 * 4096
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", mnt],
                              capture_output=True).returncode != 0:
                print("skip full disk: cannot mount a tmpfs (needs root)")
                return
            try:
                db = os.path.join(mnt, "full.sqlite")
                self.faults += 1
                rc, out = self.convert(db, cells, tool=True, timeout=900)
                extra = []
                if rc != 1:
                    extra.append("marlune convert exited with %d on a full disk" % rc)
                if "disk is full" not in out:
                    extra.append("the tool does not name the full disk")
                failed_at = [int(l[1:].split("/")[0]) for l in out.splitlines()
                             if l.startswith("[") and "... FAILED" in l]
                if failed_at and failed_at[0] < len(cells) and "The run stopped" not in out:
                    extra.append("the tool does not say the run stopped")
                self.check("full disk at %d KiB (%.0f%% of the charts' space)" % (size >> 10, f * 100),
                           db, extra=extra)
                subprocess.run(["mount", "-o", "remount,size=%d" % (clean_size * 3), mnt],
                               check=True)
                self.rerun("full disk at %d KiB" % (size >> 10), db, cells)
            finally:
                subprocess.run(["umount", mnt])

    def two_writers_case(self, work, cells, tool):
        db = os.path.join(work, "two_%s.sqlite" % ("tool" if tool else "core"))
        self.faults += 1
        a = self.start(db, cells, tool=tool)
        b = self.start(db, list(reversed(cells)), tool=tool)
        outs = [p.communicate(timeout=900)[0].decode("utf-8", "replace") for p in (a, b)]
        extra = ["writer %d exited with %d: %s" % (i + 1, p.returncode, o.strip()[-300:])
                 for i, (p, o) in enumerate(zip((a, b), outs)) if p.returncode != 0]
        extra += ["writer %d: %s" % (i + 1, l) for i, o in enumerate(outs)
                  for l in o.splitlines() if "database is locked" in l][:3]
        self.check("two writers at once (%s)" % ("marlune convert" if tool else "process_charts"),
                   db, complete=True, extra=extra)

    def reader_case(self, work, cells):
        db = os.path.join(work, "reader.sqlite")
        self.convert(db, cells[:1])
        self.faults += 1
        reader = subprocess.Popen(
            [SYSTEM_PYTHON, "-c",
             "import sqlite3, sys, time\n"
             "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
             "c.execute('BEGIN')\n"
             "c.execute('SELECT count(*) FROM CHART_FILE_NAME').fetchone()\n"
             "print('holding', flush=True)\n"
             "time.sleep(10)\n"
             "c.execute('COMMIT')\n", db], stdout=subprocess.PIPE, text=True)
        reader.stdout.readline()
        rc, out = self.convert(db, cells[1:])
        reader.wait()
        extra = [] if rc == 0 else ["the writer exited with %d" % rc]
        extra += [l for l in out.splitlines() if "locked" in l or "busy" in l][:3]
        self.check("a reader holding a read transaction for 10 s", db, complete=True, extra=extra)


def cell_set(long_mode):
    data = os.environ.get("MARLUNE_SHARED_DATA") or os.path.join(SOURCE, "..", "shared", "data")
    # The large cell first, so that a disk filling up leaves charts to come.
    cells = [os.path.join(data, "noaa", "US4MD81M.000")]
    cells += sorted(glob.glob(os.path.join(data, "iho-s64", "*.000")))
    if long_mode:
        cells += sorted(glob.glob(os.path.join(data, "s58", "*", "*.000")))
    return [c for c in cells if os.path.isfile(c)]


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inspect":
        return checker_main(sys.argv[2:])
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--long", action="store_true", help="200 kills and the larger cell set")
    ap.add_argument("--kills", type=int, help="number of kill runs (default 30, 200 with --long)")
    ap.add_argument("--seed", type=int, default=12)
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--only", choices=("kill", "full", "writers", "reader"), action="append")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    cells = cell_set(args.long)
    if len(cells) < 2:
        print("skip: the real cells are not available")
        return 0
    if not os.path.exists(SYSTEM_PYTHON):
        print("skip: %s (with mod_spatialite) is needed for the checks" % SYSTEM_PYTHON)
        return 0
    r = Runner(args)
    only = set(args.only or ("kill", "full", "writers", "reader"))
    # Work on a memory file system: the faults are about processes, not the
    # disk, and fsync on a shared disk would dominate the run.
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="marlune_faults_", dir=base)
    try:
        r.make_clean(work, cells)
        if "kill" in only:
            r.kills_case(work, cells, args.kills or (200 if args.long else 30))
        if "full" in only:
            r.full_disk_case(work, cells, (0.15, 0.5, 0.85) if args.long else (0.3, 0.7))
        if "writers" in only:
            r.two_writers_case(work, cells, tool=False)
            r.two_writers_case(work, cells, tool=True)
        if "reader" in only:
            r.reader_case(work, cells)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d kills and %d other faults tried" % (r.kills, r.faults))
    print("%d passed, %d failed" % (r.passed, r.failed))
    return 0 if r.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
