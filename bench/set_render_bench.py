"""Drawing a whole chart set: `marlune render` of every chart, and QGIS at
the set's overview scale the way a user adding the layer tables one by one
gets it (every table once, its stored style) against the project that
`marlune qgis` writes (bands, filters, scale ranges, SCAMIN), in one run.

    python3.8 bench/set_render_bench.py [--cells 124] [--work DIR] [--png-dir DIR]

The set is made as tool_vs_core.py makes it (the real cells under new
names, each moved to a place of its own). QGIS runs in Debian's
/usr/bin/python3 (python3-qgis); its part is skipped without it. Each
figure is the best of --repeat runs, in seconds of wall time.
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

QGIS_RENDER = os.path.join(SOURCE, "scripts", "qgis_render.py")
SYSTEM_PYTHON = "/usr/bin/python3"


def timed(argv, env=None):
    start = time.perf_counter()
    p = subprocess.run(argv, env=env, capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit("failed: %s\n%s%s" % (" ".join(argv), p.stdout, p.stderr))
    return time.perf_counter() - start, p.stdout.strip().splitlines()[-1]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--cells", type=int, default=124)
    ap.add_argument("--data", default=os.path.normpath(os.path.join(SOURCE, "..", "shared",
                                                                     "data")))
    ap.add_argument("--work", default=None)
    ap.add_argument("--png-dir", default=None, help="keep the QGIS pictures here")
    ap.add_argument("--repeat", type=int, default=2)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="marlune_set_render_", dir=args.work)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(SOURCE, "build", "python"),
                                         os.path.join(SOURCE, "python")])
    try:
        cells = make_set(args.data, os.path.join(work, "cells"), args.cells)
        db = os.path.join(work, "set.sqlite")
        seconds, line = timed([sys.executable, "-m", "marlune", "convert", "--no-crc", db]
                              + cells, env)
        print("converted %d cells in %.1f s" % (len(cells), seconds))
        best = {}

        def run(name, argv, run_env):
            for _ in range(args.repeat):
                s, line = timed(argv, run_env)
                if name not in best or s < best[name][0]:
                    best[name] = (s, line)
            print("%-44s %7.2f s   %s" % (name, best[name][0], best[name][1]))

        run("marlune render (whole set, 1200 px)",
            [sys.executable, "-m", "marlune", "render", db, "-o", os.path.join(work, "set.svg")],
            env)
        if not os.path.exists(SYSTEM_PYTHON) or subprocess.run(
                [SYSTEM_PYTHON, "-c", "import qgis.core"], capture_output=True).returncode:
            print("QGIS: skipped (no python3-qgis)")
            return 0
        qenv = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        qenv.pop("PYTHONPATH", None)
        qgz = os.path.join(work, "set.qgz")
        run("marlune qgis", [sys.executable, "-m", "marlune", "qgis", db, "-o", qgz], env)
        out = args.png_dir or work
        # The figures are the render job's own seconds (the last field of
        # the script's line), without QGIS's start-up.
        for name, extra in (("QGIS overview, tables one by one (before)", ["--flat"]),
                            ("QGIS overview, marlune qgis project (after)",
                             ["--project", qgz])):
            png = os.path.join(out, "set_overview_%s.png" % ("before" if "--flat" in extra
                                                              else "after"))
            run(name, [SYSTEM_PYTHON, QGIS_RENDER, db, png, "--width", "900"] + extra, qenv)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
