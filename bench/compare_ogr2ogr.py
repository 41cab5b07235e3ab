"""Converts one cell with _marlune_core and, in the same run, with GDAL's
ogr2ogr, alternating the two, and prints both medians, their ratio, each
one's peak resident memory and the rows written per table.

    python3.8 bench/compare_ogr2ogr.py CELL [--runs N] [--resources DIR]

Each conversion runs in a child process so that its wall time and peak
memory (getrusage of the child) are its own.
"""
import argparse
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

CONVERT = ("import sys, _marlune_core\n"
           "_marlune_core.process_charts(sys.argv[1], [sys.argv[2]], sys.argv[3])\n")


def timed_child(argv, env=None):
    """(wall seconds, peak RSS in MiB) of one child process."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") \
        else (status >> 8)
    if proc.returncode != 0:
        raise RuntimeError("%s exited with %d" % (argv[0], proc.returncode))
    return wall, usage.ru_maxrss / 1024.0


def layer_rows(db):
    con = sqlite3.connect(db)
    try:
        names = [r[0] for r in con.execute(
            "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE '%\\_10' ESCAPE '\\' "
            "ORDER BY name")]
        return {n: con.execute('SELECT count(*) FROM "%s"' % n).fetchone()[0] for n in names}
    finally:
        con.close()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("cell")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--resources", default="/usr/share/gdal/")
    ap.add_argument("--build", default=os.path.join(here, "..", "build"))
    args = ap.parse_args()

    ogr2ogr = shutil.which("ogr2ogr")
    if not ogr2ogr:
        sys.exit("ogr2ogr not found (Debian package gdal-bin)")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.join(os.path.abspath(args.build), "python")

    ours, theirs = [], []
    with tempfile.TemporaryDirectory() as work:
        for i in range(args.runs):
            # Alternate which one goes first so neither always meets a warm cache.
            order = ("ours", "gdal") if i % 2 == 0 else ("gdal", "ours")
            for who in order:
                db = os.path.join(work, "%s_%d.sqlite" % (who, i))
                if who == "ours":
                    ours.append(timed_child([sys.executable, "-c", CONVERT, db, args.cell,
                                             args.resources], env))
                    last_ours = db
                else:
                    theirs.append(timed_child([ogr2ogr, "-f", "SQLite", "-dsco", "SPATIALITE=YES",
                                               db, args.cell, "-oo", "UPDATES=IGNORE"]))
        rows = layer_rows(last_ours)

    t_ours = statistics.median(w for w, _ in ours)
    t_gdal = statistics.median(w for w, _ in theirs)
    m_ours = max(m for _, m in ours)
    m_gdal = max(m for _, m in theirs)
    print("cell: %s, runs: %d each, alternating" % (args.cell, args.runs))
    print("%-12s %12s %14s" % ("", "median s", "peak RSS MiB"))
    print("%-12s %12.3f %14.1f" % ("marlune", t_ours, m_ours))
    print("%-12s %12.3f %14.1f" % ("ogr2ogr", t_gdal, m_gdal))
    print("time ratio marlune/ogr2ogr:   %.3f" % (t_ours / t_gdal))
    print("memory ratio marlune/ogr2ogr: %.3f" % (m_ours / m_gdal))
    total = sum(rows.values())
    print("\n%-22s %8s %12s" % ("table", "rows", "rows/s"))
    for name, n in rows.items():
        print("%-22s %8d %12.0f" % (name, n, n / t_ours))
    print("%-22s %8d %12.0f   (whole conversion time)" % ("all", total, total / t_ours))
    print(json.dumps({"marlune_s": t_ours, "ogr2ogr_s": t_gdal, "marlune_rss_mib": m_ours,
                      "ogr2ogr_rss_mib": m_gdal, "rows": total}))


if __name__ == "__main__":
    main()
