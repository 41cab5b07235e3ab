"""Where one in-process convert_charts call spends its time, by phase: a
sampling profile (perf, DWARF call stacks) of the whole process, each sample
put under the innermost frame that names a phase.

    python3.8 bench/where_time_goes.py DB_DIR CELL... [--build DIR] [--finish]

Phases: read (ISO 8211 records, CRC, update cells), topology (features,
vectors, scale), geometry (rings, lines, tiles, blobs), rules (portrayal
values), insert (the layer row's statement), index (the spatial index
entry), commit (savepoints, COMMIT and the sync), finishing (OBJECT_CLASS,
layer statistics), other (start-up, Python, the rest).
"""
import argparse
import collections
import json
import os
import subprocess
import sys
import tempfile

# Innermost matching frame decides; first pattern that matches a frame wins.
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


def phase_of(stack):
    for frame in stack:  # innermost first
        for name, patterns in PHASES:
            if any(p in frame for p in patterns):
                return name
    return "other"


def classify(script_text):
    counts = collections.Counter()
    stack, total = [], 0
    for line in script_text.splitlines() + [""]:
        if not line.strip():
            if stack:
                counts[phase_of(stack)] += 1
                total += 1
            stack = []
            continue
        if line[0] in " \t":
            parts = line.strip().split(None, 1)
            if len(parts) == 2:
                stack.append(parts[1])
        else:
            stack = []
    return counts, total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("cells", nargs="+")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--finish", action="store_true", help="run finish_database after")
    ap.add_argument("--freq", default="499")
    args = ap.parse_args()
    db = os.path.join(args.work, "profile.sqlite")
    if os.path.exists(db):
        os.remove(db)
    job = os.path.join(args.work, "profile.json")
    with open(job, "w") as f:
        json.dump([db, args.cells], f)
    # Finishing where the charts were written when the module can; an older
    # one finishes after, on a connection of its own.
    code = ("import json, sys, _marlune_core as m\n"
            "a = json.load(open(sys.argv[1]))\n"
            "fin = %r\n"
            "try:\n"
            "    m.convert_charts(a[0], a[1], '/usr/share/gdal/', finish=fin)\n"
            "except TypeError:\n"
            "    m.convert_charts(a[0], a[1], '/usr/share/gdal/')\n"
            "    if fin: m.finish_database(a[0], '/usr/share/gdal/')\n" % args.finish)
    data = os.path.join(args.work, "perf.data")
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(args.build), "python"))
    subprocess.run(["perf", "record", "-q", "-F", args.freq, "--call-graph", "dwarf,16384",
                    "-o", data, sys.executable, "-c", code, job], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    text = subprocess.run(["perf", "script", "-i", data, "-F", "comm,tid,ip,sym"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          universal_newlines=True, errors="replace").stdout
    counts, total = classify(text)
    print("%-10s %8s %6s" % ("phase", "samples", "%"))
    for name, _ in PHASES[::-1] + [("other", ())]:
        print("%-10s %8d %5.1f%%" % (name, counts[name], 100.0 * counts[name] / max(total, 1)))
    print("%-10s %8d" % ("total", total))


if __name__ == "__main__":
    main()
