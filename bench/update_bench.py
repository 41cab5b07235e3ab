"""What applying updates and replacing a chart cost.

1. A cell converted into a new database alone and with its update cells
   applied, alternating, each run in its own process; medians of the
   chart's own seconds (as convert_charts reports them) and their ratio.
2. A database of COUNT charts (the cell under COUNT names, base cells
   alone), then alternately: one of them replaced by its updated version
   (its CHART_VERSION row dropped first, so each round replaces again), and
   a chart of a new name converted fresh with its updates into the same
   database. Medians and their ratio.

   With --spread the COUNT charts are the real cells moved to places of their
   own (as tool_vs_core.py makes a set), and the replaced and the fresh
   charts are copies of CELL and its updates, each at a place of its own:
   the R-tree then holds a chart set as it lies, not COUNT charts on top of
   each other (the R-tree's worst case, where every chart costs more).

3. With --weekly N: a weekly update. A set of N moved copies of the real
   cells, those with update cells with theirs (moved too), is converted
   with every update but each updated cell's last one; then the whole set
   again with every update (the week's run: the updated charts replaced,
   the others unchanged) against converting the updated charts fresh with
   all their updates into an empty database. Wall time of each run's
   process, medians of --rounds; and where the week's run spends its time.

   python3.8 bench/update_bench.py [--count 1000] [--rounds 7] [--spread] [--weekly 124] [CELL]
(with build/python on PYTHONPATH)
"""
import argparse
import glob
import json
import os
import sqlite3
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_vs_core import make_set, shifted  # noqa: E402

_RUN = r"""
import json, sys, _marlune_core as m
a = json.loads(sys.argv[1])
r = m.convert_charts(a[0], a[1], a[2], apply_updates=a[3])
print("RESULT " + json.dumps([(e["outcome"], e["seconds"]) for e in r]))
"""


def run(db, files, apply_updates, resources):
    p = subprocess.run([sys.executable, "-c", _RUN, json.dumps([db, files, resources,
                                                                 apply_updates])],
                       capture_output=True, text=True, check=True)
    line = [l for l in p.stdout.splitlines() if l.startswith("RESULT ")][-1]
    return json.loads(line[7:])


def link_cell(folder, stem, cell, with_updates):
    base = os.path.splitext(cell)[0]
    for n in range(0, 1000 if with_updates else 1):
        src = "%s.%03d" % (base, n)
        if not os.path.exists(src):
            break
        os.symlink(src, os.path.join(folder, "%s.%03d" % (stem, n)))
    return os.path.join(folder, stem + ".000")


def moved_cell(folder, stem, cell, dx, dy):
    """CELL and its update cells, every coordinate moved by (dx, dy)
    degrees, under the name `stem`."""
    base = os.path.splitext(cell)[0]
    with open(cell, "rb") as f:
        head = f.read()
    comf = 0
    from marlune import iso8211
    for _, fields in iso8211.read_fields(head)[1]:
        for fld in fields:
            if fld.tag == "DSPM" and len(fld.data) >= 21:
                comf = struct.unpack_from("<i", fld.data, 16)[0]
    for n in range(0, 1000):
        src = "%s.%03d" % (base, n)
        if not os.path.exists(src):
            break
        with open(os.path.join(folder, "%s.%03d" % (stem, n)), "wb") as f:
            f.write(shifted(src, dx, dy, comf))
    return os.path.join(folder, stem + ".000")


def weekly_set(data, folder, count):
    """`count` moved cells (cycling through the real ones as make_set does),
    each with its update cells moved alike; returns [(base, [updates])]."""
    real = sorted(glob.glob(os.path.join(data, "*", "*.000")) +
                  glob.glob(os.path.join(data, "s58", "*", "*.000")))
    os.makedirs(folder)
    out = []
    for i in range(count):
        src = real[i % len(real)]
        stem = "WK%06d" % i
        dx, dy = (i % 40) * 1.0, (i // 40) * 0.5
        try:
            target = moved_cell(folder, stem, src, dx, dy)
        except struct.error:
            target = moved_cell(folder, stem, src, -dx, -dy)
        updates = sorted(glob.glob(os.path.join(folder, stem + ".[0-9][0-9][0-9]")))
        out.append((target, [u for u in updates if not u.endswith(".000")]))
    return out


def timed(db, files, apply_updates, resources):
    start = time.perf_counter()
    results = run(db, files, apply_updates, resources)
    return time.perf_counter() - start, results


def weekly(a, data, tmp):
    folder = os.path.join(tmp, "weekly")
    cells = weekly_set(data, folder, a.weekly)
    updated = [(b, u) for b, u in cells if u]
    held = os.path.join(tmp, "held")
    os.mkdir(held)
    week_s, fresh_s, parts = [], [], []
    for i in range(a.rounds):
        db = os.path.join(tmp, "week.sqlite")
        fresh_db = os.path.join(tmp, "fresh.sqlite")
        for f in (db, fresh_db):
            if os.path.exists(f):
                os.remove(f)
        # Last week's state: each updated cell's last update held back.
        for _, updates in updated:
            os.rename(updates[-1], os.path.join(held, os.path.basename(updates[-1])))
        _, first = timed(db, [b for b, _ in cells], True, a.resources)
        for _, updates in updated:
            os.rename(os.path.join(held, os.path.basename(updates[-1])), updates[-1])
        seconds, results = timed(db, [b for b, _ in cells], True, a.resources)
        outcomes = {}
        for o, _ in results:
            outcomes[o] = outcomes.get(o, 0) + 1
        assert outcomes.get("replaced") == len(updated), outcomes
        week_s.append(seconds)
        parts.append(sum(sec for o, sec in results if o == "replaced"))
        seconds, results = timed(fresh_db, [b for b, _ in updated], True, a.resources)
        assert all(o == "converted" for o, _ in results), results
        fresh_s.append(seconds)
    mw, mf = statistics.median(week_s), statistics.median(fresh_s)
    print("weekly update of %d charts (%d with a new update): the week's run %.3f s, the %d "
          "updated charts fresh %.3f s (medians of %d): ratio %.3f; replacing them took %.3f s "
          "of the week's run, the %d unchanged charts the rest"
          % (len(cells), len(updated), mw, len(updated), mf, a.rounds, mw / mf,
             statistics.median(parts), len(cells) - len(updated)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cell", nargs="?", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data", "noaa",
        "US4MD81M.000"))
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--resources", default="/usr/share/gdal/")
    ap.add_argument("--spread", action="store_true")
    ap.add_argument("--weekly", type=int, default=0, metavar="N",
                    help="only the weekly update of a set of N cells")
    a = ap.parse_args()
    data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data")
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR", "/tmp")) as tmp:
        if a.weekly:
            weekly(a, data, tmp)
            return
        base_s, upd_s = [], []
        for i in range(a.rounds):
            for apply, out in ((False, base_s), (True, upd_s)):
                db = os.path.join(tmp, "one.sqlite")
                if os.path.exists(db):
                    os.remove(db)
                [(outcome, seconds)] = run(db, [a.cell], apply, a.resources)
                assert outcome == "converted", outcome
                out.append(seconds)
        mb, mu = statistics.median(base_s), statistics.median(upd_s)
        print("base alone %.3f s, with updates %.3f s (medians of %d): ratio %.3f"
              % (mb, mu, a.rounds, mu / mb))

        cells = os.path.join(tmp, "cells")
        os.mkdir(cells)
        if a.spread:
            files = make_set(data, os.path.join(tmp, "set"), a.count - 1)
            target = moved_cell(cells, "T0000", a.cell, -50.0, -25.0)
            files.insert(a.count // 2, target)
        else:
            names = ["C%04d" % i for i in range(a.count)]
            files = [link_cell(cells, n, a.cell, with_updates=True) for n in names]
            target = files[a.count // 2]
        db = os.path.join(tmp, "many.sqlite")
        # Base cells alone: every chart has no recorded version.
        results = run(db, files, False, a.resources)
        assert all(o == "converted" for o, _ in results), results[:3]
        replace_s, fresh_s = [], []
        for i in range(a.rounds):
            conn = sqlite3.connect(db)
            conn.execute("DELETE FROM CHART_VERSION WHERE CHART_UID = "
                         "(SELECT CHART_UID FROM CHART_FILE_NAME WHERE CHART_NAME = ?)",
                         (os.path.basename(target),)) if i else None
            conn.commit()
            conn.close()
            [(outcome, seconds)] = run(db, [target], True, a.resources)
            assert outcome == "replaced", outcome
            replace_s.append(seconds)
            if a.spread:
                fresh = moved_cell(cells, "N%04d" % i, a.cell, -51.0 - i, -25.0)
            else:
                fresh = link_cell(cells, "N%04d" % i, a.cell, with_updates=True)
            [(outcome, seconds)] = run(db, [fresh], True, a.resources)
            assert outcome == "converted", outcome
            fresh_s.append(seconds)
        mr, mf = statistics.median(replace_s), statistics.median(fresh_s)
        print("in a database of %d charts: replacing one %.3f s, converting one fresh %.3f s "
              "(medians of %d): ratio %.3f" % (a.count, mr, mf, a.rounds, mr / mf))


if __name__ == "__main__":
    main()
