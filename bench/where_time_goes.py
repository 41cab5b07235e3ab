"""Where one in-process convert_charts call spends its time, by phase: a
sampling profile (perf, DWARF call stacks) of the whole process, each sample
put under the innermost frame that names a phase.

    python3.8 bench/where_time_goes.py DB_DIR CELL... [--build DIR] [--finish]
        [--updates] [--start DB] [--threads]

Phases: read (ISO 8211 records, CRC, update cells), topology (features,
vectors, scale), geometry (rings, lines, tiles, blobs), rules (portrayal
values), insert (the layer row's statement), index (the spatial index
entry), commit (savepoints, COMMIT and the sync), finishing (OBJECT_CLASS,
layer statistics), other (start-up, Python, the rest). With --updates
(update cells applied) also: update (applying them and telling what each
changed), log (CHART_UPDATE_LOG), replace (finding the old rows to keep,
removing the rest), coverage (CHART_COVERAGE and the COVERED flags), and
start-up (loading Python, the module and its libraries).

--start DB converts into a copy of DB (a weekly run over last week's
database); --threads splits the samples by thread: the writer (the first)
and the one reading ahead.
"""
import argparse
import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile

# Innermost matching frame decides; first pattern that matches a frame wins.
UPDATE_PHASES = [
    ("log", ("db::WriteUpdateLog",)),
    ("replace", ("KeepEqualOldRow", "FinishReplacement", "BeginReplacing")),
    ("coverage", ("db::RefreshChartCoverage", "db::PrepareChartCoverage", "ChartCoverage")),
    ("update", ("s57::ApplyUpdate", "s57::UpdateApplier", "s57::ChartState", "s57::PeekUpdates",
                "s57::ReadUpdateRecord")),
    ("start-up", ("_dl_", "dl_open", "dl_main", "_dl_start", "PyImport", "Py_Initialize",
                  "Py_InitializeFromConfig", "pybind11_init", "PyInit_")),
]
PHASES = [
    ("finishing", ("module::finishDatabase", "module::finishOpenDatabase", "StatisticsKeeper",
                   "UpdateLayerStatistics", "update_layer_statistics")),
    ("index", ("db::DirectIndex::", "db::AddIndexEntry", "RTreeAligner")),
    ("commit", ("db::LayerWriter::Commit", "db::LayerWriter::~LayerWriter", "ExecSql",
                "sqlite3PagerCommitPhase", "sqlite3VdbeHalt")),
    ("insert", ("db::LayerWriter::", "db::RowReplay", "db::ReplayRows")),
    ("geometry", ("geometry::", "gaia", "OGR")),
    ("rules", ("portrayal::",)),
    ("topology", ("s57::Chart::SetupFeatures", "s57::Chart::ApplyScaleFactors",
                  "s57::ForEachLiveFeature", "s57::Chart::Build")),
    ("read", ("iso8211::", "s57::", "CPL", "VSI")),
]


def phase_of(stack, phases):
    for frame in stack:  # innermost first
        for name, patterns in phases:
            if any(p in frame for p in patterns):
                return name
    return "other"


def classify(script_text, phases=PHASES, by_thread=False):
    """Samples per phase (per (thread, phase) with by_thread: the first
    thread seen is "writer", the others "ahead")."""
    counts = collections.Counter()
    stack, total, tid, first_tid = [], 0, None, None
    for line in script_text.splitlines() + [""]:
        if not line.strip():
            if stack:
                phase = phase_of(stack, phases)
                if by_thread:
                    phase = ("writer" if tid == first_tid else "ahead", phase)
                counts[phase] += 1
                total += 1
            stack = []
            continue
        if line[0] in " \t":
            parts = line.strip().split(None, 1)
            if len(parts) == 2:
                stack.append(parts[1])
        else:
            stack = []
            head = line.split()
            tid = head[1] if len(head) > 1 else None
            if first_tid is None:
                first_tid = tid
    return counts, total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("cells", nargs="+")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--finish", action="store_true", help="run finish_database after")
    ap.add_argument("--freq", default="499")
    ap.add_argument("--updates", action="store_true", help="apply update cells")
    ap.add_argument("--start", metavar="DB", help="convert into a copy of DB")
    ap.add_argument("--threads", action="store_true", help="writer and read-ahead apart")
    args = ap.parse_args()
    db = os.path.join(args.work, "profile.sqlite")
    if os.path.exists(db):
        os.remove(db)
    if args.start:
        shutil.copyfile(args.start, db)
    job = os.path.join(args.work, "profile.json")
    with open(job, "w") as f:
        json.dump([db, args.cells], f)
    # Finishing where the charts were written when the module can; an older
    # one finishes after, on a connection of its own.
    code = ("import json, sys, _marlune_core as m\n"
            "a = json.load(open(sys.argv[1]))\n"
            "fin = %r\n"
            "kw = {'apply_updates': True} if %r else {}\n"
            "try:\n"
            "    m.convert_charts(a[0], a[1], '/usr/share/gdal/', finish=fin, **kw)\n"
            "except TypeError:\n"
            "    m.convert_charts(a[0], a[1], '/usr/share/gdal/')\n"
            "    if fin: m.finish_database(a[0], '/usr/share/gdal/')\n" % (args.finish, args.updates))
    data = os.path.join(args.work, "perf.data")
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(args.build), "python"))
    subprocess.run(["perf", "record", "-q", "-F", args.freq, "--call-graph", "dwarf,16384",
                    "-o", data, sys.executable, "-c", code, job], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    text = subprocess.run(["perf", "script", "-i", data, "-F", "comm,tid,ip,sym"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          universal_newlines=True, errors="replace").stdout
    phases = (UPDATE_PHASES + PHASES) if args.updates else PHASES
    counts, total = classify(text, phases, args.threads)
    names = [n for n, _ in phases[::-1]] + ["other"]
    if not args.threads:
        print("%-10s %8s %6s" % ("phase", "samples", "%"))
        for name in names:
            print("%-10s %8d %5.1f%%" % (name, counts[name], 100.0 * counts[name] / max(total, 1)))
        print("%-10s %8d" % ("total", total))
        return
    print("%-10s %8s %8s %6s" % ("phase", "writer", "ahead", "%"))
    for name in names:
        w, r = counts[("writer", name)], counts[("ahead", name)]
        print("%-10s %8d %8d %5.1f%%" % (name, w, r, 100.0 * (w + r) / max(total, 1)))
    w = sum(v for k, v in counts.items() if k[0] == "writer")
    print("%-10s %8d %8d" % ("total", w, total - w))


if __name__ == "__main__":
    main()
