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

3. With --weekly N: a weekly update, through `marlune convert` as a user
   runs it. A set of N moved copies of the real cells, those with update
   cells with theirs (moved too), and five others given an update that
   withdraws them, is converted with every update but each updated cell's
   last one; then the whole set again (the week's run: the updated charts
   replaced, the five withdrawn, the others unchanged) against converting
   the replaced charts fresh into an empty database, and against a run
   with nothing left to do. Wall time of each run's process, medians of
   --rounds, alternating with --before's tool when given; and the week's
   run split by part, from the time each line of its output arrives:
   start-up (to the first chart's line, so with that chart), the charts by
   outcome, the finishing (names, statistics, styles) and the end.

   python3.8 bench/update_bench.py [--count 1000] [--rounds 7] [--spread] [--weekly 124]
                                   [--national DB] [CELL]
(with build/python on PYTHONPATH)
"""
import argparse
import collections
import glob
import json
import os
import re
import shutil
import sqlite3
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_PY = os.path.normpath(os.path.join(HERE, "..", "python"))
sys.path.insert(0, HERE)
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


def cancellation(data, stem):
    """An update cell 001 of edition 0 for cell `stem` (8 characters), made
    from the NOAA cell's first update with its DSID's name and edition
    changed: it withdraws the cell."""
    with open(os.path.join(data, "noaa", "US4MD81M.001"), "rb") as f:
        blob = f.read()
    key = b"US4MD81M.001\x1f31\x1f"
    assert key in blob and len(stem) == 8
    return blob.replace(key, stem.encode() + b".001\x1f00\x1f", 1)


def weekly_set(data, folder, count, withdrawn=5):
    """`count` moved cells (cycling through the real ones as make_set does),
    each with its update cells moved alike, and `withdrawn` cells without
    updates spread over the set given an update that cancels them; returns
    [(base, [updates])]."""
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
    plain = [i for i, (_, u) in enumerate(out) if not u]
    for k in range(withdrawn):
        i = plain[(k * len(plain)) // withdrawn + len(plain) // (2 * withdrawn)]
        stem = "WK%06d" % i
        update = os.path.join(folder, stem + ".001")
        with open(update, "wb") as f:
            f.write(cancellation(data, stem))
        out[i] = (out[i][0], [update])
    return out


def timed(db, files, apply_updates, resources):
    start = time.perf_counter()
    results = run(db, files, apply_updates, resources)
    return time.perf_counter() - start, results


def tool(env, db, paths):
    """`marlune convert DB PATH...` as a user runs it: (wall seconds, [(stamp,
    line)]), each line of its output stamped as it arrives."""
    start = time.perf_counter()
    p = subprocess.Popen([sys.executable, "-m", "marlune", "convert", db] + paths, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
    lines = [(time.perf_counter() - start, line.rstrip("\n")) for line in p.stdout]
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") \
        else (status >> 8)
    seconds = time.perf_counter() - start
    tool.cpu = usage.ru_utime + usage.ru_stime  # the tool and its worker
    if p.returncode:
        raise RuntimeError("marlune convert failed (%d):\n%s"
                           % (p.returncode, "\n".join(l for _, l in lines[-20:])))
    return seconds, lines


# The parts of a tool run, from its stamped lines: start-up (to the first
# chart's line), each chart by its outcome (the time since the line
# before), the finishing (names, statistics, styles: to its line) and the
# end (the summary, to the process's exit).
_CHART_LINE = re.compile(r"^\[ *\d+/\d+\] .* \.\.\. (\w+)")
_KINDS = {"ok": "converted", "unchanged": "unchanged", "cancelled": "cancelled",
          "replaced": "replaced", "already": "converted"}


def split(seconds, lines):
    parts = collections.OrderedDict((k, 0.0) for k in (
        "start-up", "unchanged", "cancelled", "replaced", "converted", "finishing", "end"))
    counts = collections.Counter()
    last, first = 0.0, None
    for stamp, line in lines:
        m = _CHART_LINE.match(line)
        if m:
            kind = _KINDS.get(m.group(1), "converted")
            if first is None:
                first = stamp
                parts["start-up"] = stamp
                # The first chart's own share is not known apart from the start.
            else:
                parts[kind] += stamp - last
            counts[kind] += 1
            last = stamp
        elif line.startswith(("Wrote object class names", "note: names, statistics")):
            parts["finishing"] = stamp - last
            last = stamp
    parts["end"] = seconds - last
    return parts, counts


def weekly(a, data, tmp):
    folder = os.path.join(tmp, "weekly")
    cells = weekly_set(data, folder, a.weekly)
    updated = [(b, u) for b, u in cells if u]
    held = os.path.join(tmp, "held")
    os.mkdir(held)
    builds = [("", a.build)] + ([("before", a.before)] if a.before else [])
    envs = {}
    for name, build in builds:
        src = os.path.abspath(os.path.join(build, "..", "python")) if name else SOURCE_PY
        if name and os.path.isdir(os.path.join(build, "src", "python")):
            src = os.path.join(build, "src", "python")
        envs[name] = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [os.path.join(os.path.abspath(build), "python"), src]))
    # Last week's database: each updated cell's last update held back. With
    # --national it is a grown set's database, written in place: one round.
    last_week = a.national or os.path.join(tmp, "last_week.sqlite")
    for _, updates in updated:
        os.rename(updates[-1], os.path.join(held, os.path.basename(updates[-1])))
    tool(envs[""], last_week, [folder])
    for _, updates in updated:
        os.rename(os.path.join(held, os.path.basename(updates[-1])), updates[-1])
    db = a.national or os.path.join(tmp, "week.sqlite")
    fresh_db = os.path.join(tmp, "fresh.sqlite")
    figures = {name: collections.defaultdict(list) for name, _ in builds}
    splits = {name: [] for name, _ in builds}
    replaced = None
    for i in range(a.rounds):
        for name, _ in builds:  # alternating: the cores are shared
            env, f = envs[name], figures[name]
            for path in (fresh_db,) if a.national else (db, fresh_db):
                if os.path.exists(path):
                    os.remove(path)
            if not a.national:
                shutil.copyfile(last_week, db)
            seconds, lines = tool(env, db, [folder])
            parts, counts = split(seconds, lines)
            assert counts["replaced"] + counts["cancelled"] >= len(updated) - 1, counts
            if replaced is None:
                replaced = [b for b, _ in updated if any(
                    os.path.basename(b) in l and "replaced" in l for _, l in lines)]
            f["week"].append(seconds)
            f["week cpu"].append(tool.cpu)
            splits[name].append(parts)
            seconds, lines = tool(env, db, [folder])  # nothing left to do
            f["idle"].append(seconds)
            seconds, lines = tool(env, fresh_db, replaced)
            assert split(seconds, lines)[1]["converted"] == len(replaced), lines[-5:]
            f["fresh"].append(seconds)
            f["fresh cpu"].append(tool.cpu)
    print("weekly update of %d charts through marlune convert: %s (medians of %d rounds, "
          "load %s)" % (len(cells), ", ".join("%d %s" % (n, k) for k, n in sorted(counts.items())),
                        a.rounds, os.getloadavg()[0]))
    for name, _ in builds:
        f = figures[name]
        mw, mf, mi = (statistics.median(f[k]) for k in ("week", "fresh", "idle"))
        ratios = sorted(w / r for w, r in zip(f["week"], f["fresh"]))
        cw, cf = statistics.median(f["week cpu"]), statistics.median(f["fresh cpu"])
        print("%s the week's run %.3f s, the %d replaced charts fresh %.3f s: ratio %.3f "
              "(rounds' own: %s); a run with nothing to do %.3f s; CPU seconds %.2f / %.2f: %.3f"
              % (name or "this build:", mw, len(replaced), mf, statistics.median(ratios),
                 " ".join("%.3f" % r for r in ratios), mi, cw, cf, cw / cf))
        med = collections.OrderedDict(
            (k, statistics.median(p[k] for p in splits[name])) for k in splits[name][0])
        print("    split of the week's run (medians, s): " +
              ", ".join("%s %.3f" % (k, v) for k, v in med.items()))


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
                    help="only the weekly update of a set of N cells, through marlune convert")
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"),
                    help="--weekly: the build whose tool runs")
    ap.add_argument("--before", default=None, metavar="BUILD",
                    help="--weekly: another build's tool, run alternately with this one's "
                         "(its Python package from BUILD/src/python when there, else "
                         "BUILD/../python)")
    ap.add_argument("--national", default=None, metavar="DB",
                    help="--weekly: last week's set goes into DB, a grown set's database "
                         "(bench/growth_bench.py --keep), and the week's run into it once: "
                         "the same week with thousands of other charts unchanged")
    a = ap.parse_args()
    if a.national:
        a.rounds = 1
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
