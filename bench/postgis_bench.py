"""`marlune convert` into PostGIS with 2 loaders against a per-cell
`ogr2ogr -f PostgreSQL -append` loop, and with 2 loaders against 1, on the
same set of moved copies of the real cells (base cells), in one run.

    MARLUNE_PG_URL=$(scripts/postgres.sh) python3.8 bench/postgis_bench.py [--cells 124] [--no-ogr]
        [--rounds 3]

The tool contenders run --rounds times each, alternating; the 2 / 1 figure
is the median of each round's ratio, the ogr2ogr one uses the median run.
Each starts on a quiet server: no autovacuum running, and just after a
checkpoint when the role may make one.

Each contender writes a schema of its own, dropped before and after. Wall
time of the whole process tree; the figures are ratios of this run's times.
Each contender's line also tells how busy the machine's cores were while it
ran, split into the contender's processes and the server's (cpu_busy.py):
the server runs on the same cores, so 1 worker plus its server may leave
little for a second one. The server's part counts every client's backends,
other loads on a shared server included: each contender also connects with
an application_name of its own, and its own backends' CPU time ("own
backends", sampled from /proc while they live) is what the CPU figures add
to the contender's: loader + own backends, and their ratios beside the wall
ones. The load average at each contender's end is printed with it.
"""
import argparse
import os
import threading
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
from tool_vs_core import make_set  # noqa: E402
from cpu_busy import CpuBusy  # noqa: E402

LIMITS = {"tool 2 workers / ogr2ogr loop": 0.15, "tool 2 workers / tool 1 worker": 0.65}
TICK = os.sysconf("SC_CLK_TCK")


class OwnBackends:
    """CPU seconds of the server backends whose application_name is `name`:
    their pids come from pg_stat_activity, their times from /proc, sampled
    every `interval` seconds while they live (what a backend spends after
    the last sample before it ends is lost: its client's disconnection)."""

    def __init__(self, url, name, interval=0.05):
        self.url, self.name, self.interval = url, name, interval
        self.ticks = {}
        self._stop = threading.Event()

    def __enter__(self):
        self._psql = subprocess.Popen(["psql", self.url, "-XAtq"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True, bufsize=1)
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self._thread.start()
        return self

    def _sample(self):
        pids = set()
        while not self._stop.wait(self.interval):
            self._psql.stdin.write("SELECT coalesce(string_agg(pid::text, ','), '') FROM "
                                   "pg_stat_activity WHERE application_name = '%s';\n" % self.name)
            line = self._psql.stdout.readline().strip()
            pids |= {int(p) for p in line.split(",") if p}
            for pid in list(pids):
                try:
                    with open("/proc/%d/stat" % pid) as f:
                        rest = f.read().rsplit(")", 1)[1].split()
                    self.ticks[pid] = int(rest[11]) + int(rest[12])
                except (OSError, IndexError):
                    pids.discard(pid)

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self._psql.stdin.close()
        self._psql.wait()
        return False

    @property
    def seconds(self):
        return sum(self.ticks.values()) / TICK


def with_application(url, name):
    """`url` (postgresql:// form) connecting as application `name`."""
    return url + ("&" if "?" in url else "?") + "application_name=" + name


class Contender:
    """One timed run: wall, its process tree's CPU, its own backends' CPU."""

    def __init__(self, url, name):
        self.busy = CpuBusy()
        self.own = OwnBackends(url, name)
        self.wall = 0.0

    def __enter__(self):
        self.own.__enter__()
        self.busy.__enter__()
        return self

    def __exit__(self, *exc):
        self.busy.__exit__(*exc)
        self.own.__exit__(*exc)
        self.load = os.getloadavg()[0]
        return False

    @property
    def loader(self):
        return self.busy.tool * self.busy.wall

    @property
    def cpu(self):
        return self.loader + self.own.seconds

    def summary(self):
        return "CPU s loader %.2f + own backends %.2f = %.2f; load %.1f; %s" % (
            self.loader, self.own.seconds, self.cpu, self.load, self.busy.summary())


def psql(url, sql):
    subprocess.run(["psql", url, "-X", "-q", "-c", sql], check=True, capture_output=True)


def timed(argv, env=None):
    start = time.perf_counter()
    p = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(argv[:4]), p.stderr.decode()[-2000:]))
    return time.perf_counter() - start


def wait_autovacuum(url, limit=30.0):
    """Until no autovacuum worker runs (a dropped table's ends at once)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        out = subprocess.run(["psql", url, "-XAtc", "SELECT count(*) FROM pg_stat_activity "
                              "WHERE backend_type = 'autovacuum worker'"],
                             capture_output=True, text=True).stdout.strip()
        if out in ("0", ""):
            return
        time.sleep(0.2)


def checkpoint(url):
    """Flushes the server's dirty pages; False when the role may not.

    Once the WAL since the last checkpoint passes max_wal_size, the server
    checkpoints by itself, in the middle of whichever contender runs then,
    and the pages that contender changes next go to the WAL whole: each
    contender starts after a checkpoint instead."""
    return subprocess.run(["psql", url, "-X", "-q", "-c", "CHECKPOINT"],
                          capture_output=True).returncode == 0


def libpq_keywords(url, application):
    """ogr2ogr's PG: text for a postgresql:// URL (the driver's own syntax)."""
    from urllib.parse import urlparse
    u = urlparse(url)
    parts = ["dbname=%s" % u.path.lstrip("/"), "application_name=%s" % application]
    for key, value in (("host", u.hostname), ("port", u.port), ("user", u.username),
                       ("password", u.password)):
        if value:
            parts.append("%s=%s" % (key, value))
    return " ".join(parts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cells", type=int, default=124)
    ap.add_argument("--data", default="/work/shared/data")
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--work", default=None)
    ap.add_argument("--no-ogr", action="store_true", help="leave the ogr2ogr loop out")
    ap.add_argument("--rounds", type=int, default=3, help="runs of each tool contender (median)")
    args = ap.parse_args()
    url = os.environ.get("MARLUNE_PG_URL")
    if not url:
        raise SystemExit("MARLUNE_PG_URL is not set (scripts/postgres.sh prints it)")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.join(os.path.abspath(args.build), "python"), os.path.join(SOURCE, "python")]))
    work = tempfile.mkdtemp(prefix="marlune_pg_bench_", dir=args.work)
    schemas = ["bench_pg_tool2", "bench_pg_tool1", "bench_pg_ogr"]
    try:
        cells = make_set(args.data, os.path.join(work, "set"), args.cells)
        for s in schemas:
            psql(url, "DROP SCHEMA IF EXISTS %s CASCADE" % s)
        runs = {"tool 2 workers": [], "tool 1 worker": []}
        if not checkpoint(url):
            print("note: the role may not CHECKPOINT (GRANT pg_checkpoint): the server's own "
                  "checkpoints may land in any contender's time", flush=True)
        print("load average at the start: %.1f %.1f %.1f" % os.getloadavg(), flush=True)
        for r in range(args.rounds):
            # Alternating, each schema dropped and the server quiet before the
            # next: a load's autovacuum must not land on the other's time.
            order = [("tool 2 workers", schemas[0], "2"), ("tool 1 worker", schemas[1], "1")]
            for name, schema, workers in order if r % 2 == 0 else order[::-1]:
                app = "bench_" + schema
                tool = [sys.executable, "-m", "marlune", "convert", with_application(url, app),
                        "--no-crc"]
                with Contender(url, app) as c:
                    c.wall = timed(tool + ["--schema", schema, "--workers", workers] + cells, env)
                runs[name].append(c)
                print("%-22s %8.2f  %s" % (name, c.wall, c.summary()), flush=True)
                psql(url, "DROP SCHEMA IF EXISTS %s CASCADE" % schema)
                wait_autovacuum(url)
                checkpoint(url)
        chosen = {}
        for name, rs in runs.items():
            chosen[name] = sorted(rs, key=lambda c: c.wall)[len(rs) // 2]
        if shutil.which("ogr2ogr") and not args.no_ogr:
            psql(url, "CREATE SCHEMA %s" % schemas[2])
            app = "bench_" + schemas[2]
            target = "PG:%s active_schema=%s" % (libpq_keywords(url, app), schemas[2])
            with Contender(url, app) as c:
                for cell in cells:
                    # S-57 layers mix geometry classes and gain fields from cell to cell.
                    c.wall += timed(["ogr2ogr", "-f", "PostgreSQL", "-append", "-addfields",
                                     "-nlt", "GEOMETRY", target, cell, "-oo", "UPDATES=IGNORE"])
            chosen["ogr2ogr loop"] = c
        print("%-22s %8s  %s" % ("contender", "wall s", "CPU and cores busy while it ran"))
        for k, c in chosen.items():
            print("%-22s %8.2f  %s" % (k, c.wall, c.summary()))
        # This machine's speed drifts within minutes: each round's two runs,
        # next to each other, give a ratio; the figure is their median.
        pairs = list(zip(runs["tool 2 workers"], runs["tool 1 worker"]))
        walls = sorted(a.wall / b.wall for a, b in pairs)
        cpus = sorted(a.cpu / b.cpu for a, b in pairs)
        print("tool 2 workers / tool 1 worker, each round: wall %s; CPU %s" % (
            " ".join("%.3f" % v for v in walls), " ".join("%.3f" % v for v in cpus)))
        for name in runs:
            c = chosen[name]
            print("%s: loader %.0f%% of the CPU, its backends %.0f%%" % (
                name, 100 * c.loader / c.cpu, 100 * c.own.seconds / c.cpu))
        figures = {"tool 2 workers / tool 1 worker": (walls[len(walls) // 2], cpus[len(cpus) // 2])}
        if "ogr2ogr loop" in chosen:
            a, b = chosen["tool 2 workers"], chosen["ogr2ogr loop"]
            figures["tool 2 workers / ogr2ogr loop"] = (a.wall / b.wall, a.cpu / b.cpu)
            a = chosen["tool 1 worker"]
            figures["tool 1 worker / ogr2ogr loop"] = (a.wall / b.wall, a.cpu / b.cpu)
        print()
        for k, (wall, cpu) in figures.items():
            limit = LIMITS.get(k)
            print("%-34s wall %6.3f  CPU %6.3f  %s" % (
                k, wall, cpu, "" if limit is None else "(wall limit %.2f) %s" % (
                    limit, "ok" if wall <= limit else "OVER")))
    finally:
        for s in schemas:
            psql(url, "DROP SCHEMA IF EXISTS %s CASCADE" % s)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
