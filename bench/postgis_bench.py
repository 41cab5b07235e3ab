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
little for a second one.
"""
import argparse
import os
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


def psql(url, sql):
    subprocess.run(["psql", url, "-X", "-q", "-c", sql], check=True, capture_output=True)


def timed(argv, env=None, busy=None):
    start = time.perf_counter()
    with busy if busy is not None else CpuBusy():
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


def libpq_keywords(url):
    """ogr2ogr's PG: text for a postgresql:// URL (the driver's own syntax)."""
    from urllib.parse import urlparse
    u = urlparse(url)
    parts = ["dbname=%s" % u.path.lstrip("/")]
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
        tool = [sys.executable, "-m", "marlune", "convert", url, "--no-crc"]
        runs = {"tool 2 workers": [], "tool 1 worker": []}
        busy = {}
        if not checkpoint(url):
            print("note: the role may not CHECKPOINT (GRANT pg_checkpoint): the server's own "
                  "checkpoints may land in any contender's time", flush=True)
        for r in range(args.rounds):
            # Alternating, each schema dropped and the server quiet before the
            # next: a load's autovacuum must not land on the other's time.
            order = [("tool 2 workers", schemas[0], "2"), ("tool 1 worker", schemas[1], "1")]
            for name, schema, workers in order if r % 2 == 0 else order[::-1]:
                b = CpuBusy()
                runs[name].append((timed(tool + ["--schema", schema, "--workers", workers] + cells,
                                         env, b), b))
                print("%-22s %8.2f  %s" % (name, runs[name][-1][0], b.summary()), flush=True)
                psql(url, "DROP SCHEMA IF EXISTS %s CASCADE" % schema)
                wait_autovacuum(url)
                checkpoint(url)
        times = {}
        for name, rs in runs.items():
            median = sorted(rs, key=lambda tb: tb[0])[len(rs) // 2]
            times[name], busy[name] = median
        if shutil.which("ogr2ogr") and not args.no_ogr:
            psql(url, "CREATE SCHEMA %s" % schemas[2])
            target = "PG:%s active_schema=%s" % (libpq_keywords(url), schemas[2])
            wall = 0.0
            with CpuBusy() as busy["ogr2ogr loop"]:
                for cell in cells:
                    # S-57 layers mix geometry classes and gain fields from cell to cell.
                    wall += timed(["ogr2ogr", "-f", "PostgreSQL", "-append", "-addfields",
                                   "-nlt", "GEOMETRY", target, cell, "-oo", "UPDATES=IGNORE"])
            times["ogr2ogr loop"] = wall
        print("%-22s %8s  %s" % ("contender", "wall s", "cores busy while it ran"))
        for k, v in times.items():
            print("%-22s %8.2f  %s" % (k, v, busy[k].summary()))
        # This machine's speed drifts within minutes: each round's two runs,
        # next to each other, give a ratio; the figure is their median.
        by_round = sorted(a[0] / b[0] for a, b in zip(runs["tool 2 workers"], runs["tool 1 worker"]))
        print("tool 2 workers / tool 1 worker, each round: %s" % " ".join("%.3f" % v for v in by_round))
        figures = {"tool 2 workers / tool 1 worker": by_round[len(by_round) // 2]}
        if "ogr2ogr loop" in times:
            figures["tool 2 workers / ogr2ogr loop"] = times["tool 2 workers"] / times["ogr2ogr loop"]
        print()
        for k, v in figures.items():
            print("%-34s %6.3f  (limit %.2f) %s" % (k, v, LIMITS[k], "ok" if v <= LIMITS[k] else "OVER"))
    finally:
        for s in schemas:
            psql(url, "DROP SCHEMA IF EXISTS %s CASCADE" % s)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
