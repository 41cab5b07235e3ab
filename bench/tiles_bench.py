"""`marlune tiles` against GDAL's MVT writer (`ogr2ogr -f MBTiles`) on the
same database and zooms, and `--update` after a weekly update against a
fresh tiling.

    python3.8 bench/tiles_bench.py [--cells 124] [--subset 16] [--maxzoom 14]
                                   [--weekly 124] [--work DIR] [--no-ogr2ogr]

1. The set of moved copies of the real cells (as tool_vs_core.py makes it)
   is converted by `marlune convert` (wall time and peak memory of the
   conversion, the reference for the tiler's memory), then tiled to
   MBTiles for zooms 0..MAXZOOM: tiles written, bytes, seconds per zoom,
   peak memory.
2. ogr2ogr -f MBTiles (-dsco MINZOOM=0 -dsco MAXZOOM=MAXZOOM) of the same
   ten layer tables against `marlune tiles` of the same database, both
   run alternately on the database of the first SUBSET cells (the whole
   set takes GDAL's writer too long on this machine: --subset 0 runs it on
   the whole set).
3. The weekly set of update_bench.py (each updated cell's last update held
   back, then the whole set converted again with it): `tiles --update` of
   the file made before the week's run against tiling the updated database
   afresh.
(with build/python on PYTHONPATH)
"""
import argparse
import os
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "python"))
from tool_vs_core import Run, make_set  # noqa: E402
from update_bench import weekly_set  # noqa: E402

TARGETS = {"marlune tiles / ogr2ogr": 0.10, "tiles memory / conversion": 1.5,
           "update / fresh": 0.25, "update / fresh, cpu": 0.25}
LAYERS = ["AREA_DEPARE_10", "AREA_DRGARE_10", "AREA_LNDARE_10", "AREA_OBSTRN_10",
          "AREA_COMMON_A_10", "AREA_COMMON_L_10", "AREA_COMMON_M_10", "LINE_COMMON_ML_10",
          "POINT_COMMON_ICON_10", "POINT_SOUNDG_10"]


def tiles_in(path):
    con = sqlite3.connect(path)
    try:
        n, size = con.execute("SELECT count(*), total(length(tile_data)) FROM tiles").fetchone()
        per = con.execute("SELECT zoom_level, count(*), total(length(tile_data)) FROM tiles "
                          "GROUP BY zoom_level").fetchall()
        return n, int(size), per
    finally:
        con.close()


def run_logged(argv, env, log):
    """Run with its output to `log`, timed; (Run, output text)."""
    with open(log, "w") as f:
        f.write("")
    r = Run(["sh", "-c", 'exec "$@" > "%s" 2>&1' % log, "sh", *argv], env)()
    with open(log) as f:
        return r, f.read()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cells", type=int, default=124)
    ap.add_argument("--subset", type=int, default=16, help="cells ogr2ogr is timed on; 0: all")
    ap.add_argument("--maxzoom", type=int, default=14)
    ap.add_argument("--weekly", type=int, default=124, help="0 skips the update run")
    ap.add_argument("--rounds", type=int, default=1, help="alternating runs of each contender")
    ap.add_argument("--work", default=None)
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--data", default=os.path.join(SOURCE, "..", "shared", "data"))
    ap.add_argument("--no-ogr2ogr", action="store_true")
    args = ap.parse_args()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.join(os.path.abspath(args.build), "python"), os.path.join(SOURCE, "python")]))
    py = sys.executable
    tool = [py, "-m", "marlune"]
    work = tempfile.mkdtemp(prefix="marlune_tiles_bench_", dir=args.work)
    zooms = ["--minzoom", "0", "--maxzoom", str(args.maxzoom)]
    figures = {}
    try:
        cells = make_set(args.data, os.path.join(work, "set"), args.cells) if args.cells else []
        if cells:  # --cells 0: the weekly update alone
            db = os.path.join(work, "set.sqlite")
            conv, _ = run_logged(tool + ["convert", db] + cells, env, os.path.join(work, "conv.log"))
            print("%d cells converted in %.1f s, peak %.1f MiB" % (len(cells), conv.wall, conv.peak_mib))

            out = os.path.join(work, "set.mbtiles")
            r, text = run_logged(tool + ["tiles", db, "-o", out] + zooms, env,
                                 os.path.join(work, "tiles.log"))
            n, size, _ = tiles_in(out)
            print("marlune tiles, zooms 0-%d: %d tiles, %d bytes (gzip) in %.1f s, cpu %.1f s, "
                  "peak %.1f MiB" % (args.maxzoom, n, size, r.wall, r.cpu, r.peak_mib))
            for line in text.splitlines():
                if re.match(r"\s+zoom\s+\d+:", line):
                    print("  " + line.strip())
            figures["tiles memory / conversion"] = r.peak_mib / conv.peak_mib

            if not args.no_ogr2ogr:
                sub_db = db
                if args.subset and args.subset < len(cells):
                    sub_db = os.path.join(work, "subset.sqlite")
                    run_logged(tool + ["convert", sub_db] + cells[:args.subset], env,
                               os.path.join(work, "conv_subset.log"))
                ours, gdal = [], []
                for i in range(args.rounds):
                    mine = os.path.join(work, "sub.mbtiles")
                    theirs = os.path.join(work, "sub_gdal.mbtiles")
                    for f in (mine, theirs):
                        if os.path.exists(f):
                            os.remove(f)
                    ours.append(run_logged(tool + ["tiles", sub_db, "-o", mine] + zooms, env,
                                           os.path.join(work, "sub.log"))[0])
                    gdal.append(run_logged(["ogr2ogr", "-f", "MBTiles", theirs, sub_db] + LAYERS +
                                           ["-dsco", "MINZOOM=0", "-dsco", "MAXZOOM=%d" % args.maxzoom],
                                           env, os.path.join(work, "gdal.log"))[0])
                mo = statistics.median(r.wall for r in ours)
                mg = statistics.median(r.wall for r in gdal)
                (n1, s1, _), (n2, s2, _) = tiles_in(mine), tiles_in(theirs)
                what = "the first %d cells" % args.subset if sub_db != db else "the whole set"
                print("on %s, zooms 0-%d (medians of %d):" % (what, args.maxzoom, args.rounds))
                print("  marlune tiles   %8.1f s  %7d tiles %11d bytes  peak %.1f MiB"
                      % (mo, n1, s1, max(r.peak_mib for r in ours)))
                print("  ogr2ogr MBTiles %8.1f s  %7d tiles %11d bytes  peak %.1f MiB"
                      % (mg, n2, s2, max(r.peak_mib for r in gdal)))
                figures["marlune tiles / ogr2ogr"] = mo / mg

        if args.weekly:
            folder = os.path.join(work, "weekly")
            wcells = weekly_set(args.data, folder, args.weekly)
            updated = [(b, u) for b, u in wcells if u]
            held = os.path.join(work, "held")
            os.mkdir(held)
            wdb = os.path.join(work, "week.sqlite")
            for _, updates in updated:
                os.rename(updates[-1], os.path.join(held, os.path.basename(updates[-1])))
            run_logged(tool + ["convert", wdb] + [b for b, _ in wcells], env,
                       os.path.join(work, "w1.log"))
            wout = os.path.join(work, "week.mbtiles")
            run_logged(tool + ["tiles", wdb, "-o", wout] + zooms, env, os.path.join(work, "w2.log"))
            for _, updates in updated:
                os.rename(os.path.join(held, os.path.basename(updates[-1])), updates[-1])
            run_logged(tool + ["convert", wdb] + [b for b, _ in wcells], env,
                       os.path.join(work, "w3.log"))
            before = os.path.join(work, "before.mbtiles")
            shutil.copy(wout, before)
            ups, fresh = [], []
            for i in range(args.rounds):
                shutil.copy(before, wout)
                fout = os.path.join(work, "fresh.mbtiles")
                if os.path.exists(fout):
                    os.remove(fout)
                u, utext = run_logged(tool + ["tiles", wdb, "-o", wout, "--update"], env,
                                      os.path.join(work, "w4.log"))
                ups.append(u)
                f, ftext = run_logged(tool + ["tiles", wdb, "-o", fout] + zooms, env,
                                      os.path.join(work, "w5.log"))
                fresh.append(f)
            same = tiles_in(wout)[:2] == tiles_in(fout)[:2]
            mu = statistics.median(r.wall for r in ups)
            mf = statistics.median(r.wall for r in fresh)
            cu = statistics.median(r.cpu for r in ups)
            cf = statistics.median(r.cpu for r in fresh)
            print("weekly update of %d charts (%d updated): --update %.1f s (cpu %.1f s), fresh "
                  "tiling %.1f s (cpu %.1f s), medians of %d alternating; files equal in tiles "
                  "and bytes: %s; load average %s"
                  % (len(wcells), len(updated), mu, cu, mf, cf, args.rounds, same,
                     " ".join("%.1f" % v for v in os.getloadavg())))
            figures["update / fresh, cpu"] = cu / cf
            print("  " + utext.strip().splitlines()[0] if utext.strip() else "")
            # Where the seconds go, per zoom, in the last run of each.
            split = lambda text: {int(m.group(1)): float(m.group(2)) for m in re.finditer(
                r"zoom\s+(\d+):\s+\d+ tiles\s+\d+ bytes\s+([\d.]+) s", text)}
            us, fs = split(utext), split(ftext)
            total = lambda text: float(re.search(r"in ([\d.]+) s", text).group(1))
            print("  seconds before the tiles, --update / fresh: %.1f/%.1f"
                  % (total(utext) - sum(us.values()), total(ftext) - sum(fs.values())))
            print("  seconds per zoom, --update / fresh: " + ", ".join(
                "%d: %.1f/%.1f" % (z, us.get(z, 0), fs.get(z, 0)) for z in sorted(set(us) | set(fs))))
            figures["update / fresh"] = mu / mf

        print()
        for name, value in figures.items():
            print("%-28s %6.3f   (target <= %.2f)" % (name, value, TARGETS[name]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
