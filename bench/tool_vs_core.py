"""`marlune convert` against one in-process process_charts call and against a
per-cell ogr2ogr loop, on the same set of cells; and a 1,000-chart run's
last tenth against its first tenth.

    python3.8 bench/tool_vs_core.py [--cells 124] [--grown 1000] [--work DIR]
                                    [--before OLD_BUILD]

The set is made of the real cells under as many names as needed, each copy
with its coordinates moved to a place of its own (as scale_bench --spread
does), so that no two charts share a name or a place. Each contender runs
in its own process (wall time, CPU time of the process tree, and peak
memory: the sum of the tool's and its worker's resident sets, sampled,
against the largest single ogr2ogr process). With --before, another
build's two contenders run too, alternating with this build's, and the
ratios of this build to that one are printed.
"""
import argparse
import glob
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(SOURCE, "python"))
from marlune import iso8211  # noqa: E402

# The tool overlaps reading with writing and finishes the database in its
# worker; the in-process contender is one process_charts call, which does
# neither. Wall time ratios need both cores free: on a shared machine look
# at the CPU times too.
TARGETS = {"tool / in-process": 0.70, "tool / ogr2ogr loop": 0.08,
           "tool memory / largest ogr2ogr": 1.3, "last tenth / first tenth": 1.15}


def shifted(path, dx, dy, comf=0):
    """The bytes of the cell at `path` with every SG2D/SG3D coordinate moved
    by (dx, dy) degrees. An update cell has no DSPM: give its base's `comf`."""
    with open(path, "rb") as f:
        blob = bytearray(f.read())
    _, records = iso8211.read_fields(bytes(blob))
    for _, fields in records:
        for fld in fields:
            if fld.tag == "DSPM" and len(fld.data) >= 21:
                comf = struct.unpack_from("<i", fld.data, 16)[0]
            step = {"SG2D": 8, "SG3D": 12}.get(fld.tag)
            if not step:
                continue
            if comf <= 0:
                raise ValueError("%s: coordinates before DSPM" % path)
            sx, sy = int(dx * comf), int(dy * comf)
            for at in range(fld.offset, fld.offset + len(fld.data) - step + 1, step):
                y, x = struct.unpack_from("<ii", blob, at)
                struct.pack_into("<ii", blob, at, y + sy, x + sx)
    return bytes(blob)


def make_set(data, folder, count):
    """`count` cells in `folder`, cycling through the real cells."""
    real = sorted(glob.glob(os.path.join(data, "*", "*.000")) +
                  glob.glob(os.path.join(data, "s58", "*", "*.000")))
    os.makedirs(folder)
    cells = []
    for i in range(count):
        src = real[i % len(real)]
        cell = os.path.join(folder, "BN%06d.000" % i)
        dx, dy = (i % 40) * 1.0, (i // 40) * 0.5
        try:
            data = shifted(src, dx, dy)
        except struct.error:  # out of the coordinate range that way: go the other
            data = shifted(src, -dx, -dy)
        with open(cell, "wb") as f:
            f.write(data)
        cells.append(cell)
    return cells


class Run:
    """One process tree, timed, with its summed resident set sampled."""

    def __init__(self, argv, env=None):
        self.argv, self.env = argv, env

    def __call__(self):
        start = time.perf_counter()
        p = subprocess.Popen(self.argv, env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        peak = [0]
        self.own = {}  # each process's own peak (KiB), by pid
        done = threading.Event()

        def sample():
            while not done.wait(0.02):
                each = {}
                peak[0] = max(peak[0], tree_rss(p.pid, each))
                for q, kib in each.items():
                    self.own[q] = max(self.own.get(q, 0), kib)
        t = threading.Thread(target=sample)
        t.start()
        _, status, usage = os.wait4(p.pid, 0)
        done.set()
        t.join()
        self.wall = time.perf_counter() - start
        self.cpu = usage.ru_utime + usage.ru_stime
        self.status = status
        # wait4 gives the largest process of the tree; sampling gives the sum.
        self.peak_mib = max(peak[0], usage.ru_maxrss) / 1024.0
        # The root's own peak and the largest of its descendants' (the worker).
        self.root_mib = self.own.pop(p.pid, 0) / 1024.0
        self.child_mib = max(self.own.values(), default=0) / 1024.0
        return self


def median_run(runs):
    """The run of median wall time, with the largest peak of all."""
    pick = sorted(runs, key=lambda r: r.wall)[len(runs) // 2]
    pick.peak_mib = max(r.peak_mib for r in runs)
    return pick


def tree_rss(pid, each=None):
    """Resident set (KiB) of `pid` and its descendants; each one's in `each`."""
    total = 0
    todo = [pid]
    while todo:
        q = todo.pop()
        try:
            with open("/proc/%d/status" % q) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
                        if each is not None:
                            each[q] = int(line.split()[1])
            for task in os.listdir("/proc/%d/task" % q):
                with open("/proc/%d/task/%s/children" % (q, task)) as f:
                    todo += [int(c) for c in f.read().split()]
        except (OSError, ValueError):
            pass
    return total


def rows_in(db):
    import sqlite3
    con = sqlite3.connect(db)
    try:
        n = 0
        for (t,) in con.execute("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                "lower(name) IN (SELECT lower(f_table_name) FROM geometry_columns)"):
            n += con.execute('SELECT count(*) FROM "%s"' % t).fetchone()[0]
        return n
    except sqlite3.DatabaseError:
        return -1
    finally:
        con.close()


IN_PROCESS = ("import json, sys, _marlune_core\n"
              "a = json.loads(open(sys.argv[1]).read())\n"
              "_marlune_core.process_charts(a[0], a[1], a[2])\n")

TENTHS = ("import json, sys, time, _marlune_core\n"
          "a = json.loads(open(sys.argv[1]).read())\n"
          "stamps = [time.perf_counter()]\n"
          "_marlune_core.convert_charts(a[0], a[1], a[2],\n"
          "    on_chart=lambda e: stamps.append(time.perf_counter()))\n"
          "open(sys.argv[2], 'w').write(json.dumps(stamps))\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cells", type=int, default=124)
    ap.add_argument("--grown", type=int, default=1000, help="0 skips the grown run")
    ap.add_argument("--work", default=None, help="folder for the cells and databases")
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--data", default=os.path.join(SOURCE, "..", "shared", "data"))
    ap.add_argument("--resources", default="/usr/share/gdal/")
    ap.add_argument("--no-ogr2ogr", action="store_true")
    ap.add_argument("--runs", type=int, default=3, help="runs of each in-process contender")
    ap.add_argument("--before", default=None, help="another build to run alongside (its tool "
                    "from BUILD/../python)")
    args = ap.parse_args()

    def env_of(build, package=os.path.join(SOURCE, "python")):
        return dict(os.environ, PYTHONPATH=os.pathsep.join(
            [os.path.join(os.path.abspath(build), "python"), package]))
    env = env_of(args.build)
    # The other build's tool is its own checkout's Python package beside it.
    before_package = os.path.join(os.path.abspath(args.before or "."), "..", "python")
    builds = [("", env)] + ([("before: ", env_of(args.before, before_package))]
                            if args.before else [])
    py = sys.executable
    work = tempfile.mkdtemp(prefix="marlune_tool_bench_", dir=args.work)
    figures = {}
    try:
        cells = make_set(args.data, os.path.join(work, "set"), args.cells)
        job = os.path.join(work, "job.json")

        def write_job(db, cs):
            with open(job, "w") as f:
                json.dump([db, cs, args.resources], f)

        db_core = os.path.join(work, "core.sqlite")
        write_job(db_core, cells)
        db_tool = os.path.join(work, "tool.sqlite")
        runs = {name: ([], []) for name, _ in builds}
        for i in range(args.runs):  # alternating, medians: the cores are shared
            for name, e in builds:
                for f in (db_core, db_tool):
                    if os.path.exists(f):
                        os.remove(f)
                runs[name][0].append(Run([py, "-c", IN_PROCESS, job], e)())
                runs[name][1].append(Run([py, "-m", "marlune", "convert", "--no-crc", db_tool,
                                          os.path.join(work, "set")], e)())
        medians = {name: (median_run(c), median_run(t)) for name, (c, t) in runs.items()}
        core, tool = medians[""]
        rows = rows_in(db_core)
        print("%d cells (%d rows; the tool's database %d rows)" % (len(cells), rows,
                                                                     rows_in(db_tool)))
        print("%-34s %8s %8s %9s" % ("", "wall s", "cpu s", "peak MiB"))
        for name, _ in builds:
            for what, r in zip(("in-process process_charts", "marlune convert"), medians[name]):
                print("%-34s %8.2f %8.2f %9.1f" % (name + what, r.wall, r.cpu, r.peak_mib))
            tool_run = medians[name][1]
            print("%-34s %27.1f (tool) + %.1f (worker), each at its own peak" % (
                name + "marlune convert's processes", tool_run.root_mib, tool_run.child_mib))
        if args.before:
            old_core, old_tool = medians["before: "]
            print("this build / before: process_charts wall %.2f cpu %.2f; tool wall %.2f "
                  "cpu %.2f peak %.2f; tool / in-process before %.2f" % (
                      core.wall / old_core.wall, core.cpu / old_core.cpu, tool.wall / old_tool.wall,
                      tool.cpu / old_tool.cpu, tool.peak_mib / old_tool.peak_mib,
                      old_tool.wall / old_core.wall))
        figures["tool / in-process"] = tool.wall / core.wall
        if not args.no_ogr2ogr and shutil.which("ogr2ogr"):
            db_ogr = os.path.join(work, "ogr.sqlite")
            wall = cpu = peak = 0.0
            for i, cell in enumerate(cells):
                argv = ["ogr2ogr", "-f", "SQLite"] + (
                    ["-dsco", "SPATIALITE=YES"] if i == 0 else ["-append"]) + [
                    db_ogr, cell, "-oo", "UPDATES=IGNORE"]
                r = Run(argv)()
                wall, cpu, peak = wall + r.wall, cpu + r.cpu, max(peak, r.peak_mib)
            print("%-34s %8.2f %8.2f %9.1f (largest process)" % ("ogr2ogr loop", wall, cpu,
                                                                  peak))
            figures["tool / ogr2ogr loop"] = tool.wall / wall
            figures["tool memory / largest ogr2ogr"] = tool.peak_mib / peak
        if args.grown:
            shutil.rmtree(os.path.join(work, "set"))
            for f in (db_core, db_tool):
                os.remove(f)
            grown = make_set(args.data, os.path.join(work, "grown"), args.grown)
            db = os.path.join(work, "grown.sqlite")
            write_job(db, grown)
            stamps_file = os.path.join(work, "stamps.json")
            r = Run([py, "-c", TENTHS, job, stamps_file], env)()
            with open(stamps_file) as f:
                stamps = json.load(f)
            per = [b - a for a, b in zip(stamps, stamps[1:])]
            tenth = len(per) // 10
            first, last = sum(per[:tenth]) / tenth, sum(per[-tenth:]) / tenth
            print("%d charts in %.1f s: first tenth %.3f s/chart, last tenth %.3f s/chart"
                  % (len(per), r.wall, first, last))
            figures["last tenth / first tenth"] = last / first
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print()
    status = 0
    for name, value in figures.items():
        ok = value <= TARGETS[name]
        status |= not ok
        print("%-32s %6.2f  (target <= %.2f) %s" % (name, value, TARGETS[name],
                                                    "ok" if ok else "MISSED"))
    return status


if __name__ == "__main__":
    sys.exit(main())
