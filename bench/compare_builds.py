"""Two builds of the native module side by side on the same cells: the NOAA
cell alone, a 124-cell set (the real cells moved apart, as
tool_vs_core.py makes it) and an overlapping set (the real cells where they
are, the IHO exchange set's approach and harbour cells among them, plus
copies of that set under other names, so that finer charts cover coarser
ones), each conversion a fresh database in its own process, runs
alternating so that both builds meet the same machine.

    python3.8 bench/compare_builds.py --before OLD/build/python --after build/python [--runs 5]

Prints each build's median wall and CPU seconds and the ratio after/before.
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from tool_vs_core import make_set  # noqa: E402

_CHILD = r"""
import resource, sys, time
sys.path.insert(0, sys.argv[1])
import _marlune_core
cells = sys.argv[4:]
start = time.monotonic()
_marlune_core.process_charts(sys.argv[2], cells, sys.argv[3])
wall = time.monotonic() - start
ru = resource.getrusage(resource.RUSAGE_SELF)
sys.stderr.write("%f %f\n" % (wall, ru.ru_utime + ru.ru_stime))
"""


def make_overlapping(data, folder, copies):
    """The real cells unmoved and `copies` renamed copies of the IHO set."""
    os.makedirs(folder)
    real = sorted(glob.glob(os.path.join(data, "*", "*.000")) +
                  glob.glob(os.path.join(data, "s58", "*", "*.000")))
    cells = list(real)
    for k in range(copies):
        for src in sorted(glob.glob(os.path.join(data, "iho-s64", "*.000"))):
            cell = os.path.join(folder, "C%d%s" % (k, os.path.basename(src)[2:]))
            shutil.copy(src, cell)
            cells.append(cell)
    return cells


def one_run(module_dir, db, cells, resources):
    if os.path.exists(db):
        os.remove(db)
    p = subprocess.run([sys.executable, "-c", _CHILD, module_dir, db, resources] + cells,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    wall, cpu = map(float, p.stderr.decode().split()[-2:])
    return wall, cpu


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--before", required=True, help="folder of the old _marlune_core")
    ap.add_argument("--after", required=True, help="folder of the new _marlune_core")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cells", type=int, default=124)
    ap.add_argument("--copies", type=int, default=4, help="copies of the IHO set in the overlapping set")
    ap.add_argument("--data", default=os.path.join(HERE, "..", "..", "shared", "data"))
    ap.add_argument("--resources", default="/usr/share/gdal/")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="marlune-builds-")
    try:
        sets = [("NOAA cell", [os.path.join(args.data, "noaa", "US4MD81M.000")]),
                ("%d-cell set" % args.cells, make_set(args.data, os.path.join(work, "set"),
                                                     args.cells)),
                ("overlapping set", make_overlapping(args.data, os.path.join(work, "overlap"),
                                                     args.copies))]
        db = os.path.join(work, "out.sqlite")
        for label, cells in sets:
            times = {"before": [], "after": []}
            for _ in range(args.runs):
                for side in ("before", "after"):
                    times[side].append(one_run(getattr(args, side), db, cells, args.resources))
            med = {s: (statistics.median(w for w, _ in t), statistics.median(c for _, c in t))
                   for s, t in times.items()}
            print("%-14s before %.3f s wall %.3f s CPU | after %.3f s wall %.3f s CPU | "
                  "after/before %.2f wall %.2f CPU"
                  % (label, med["before"][0], med["before"][1], med["after"][0], med["after"][1],
                     med["after"][0] / med["before"][0], med["after"][1] / med["before"][1]),
                  flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
