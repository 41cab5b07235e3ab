"""The `marlune` command: convert, info, render.

Exit status: 0 when the work was done (every chart converted), 1 when some
of it failed (a chart, the picture conversion), 2 for wrong arguments: those
argparse refuses and those found wrong before any work starts (a missing
path, database or resource folder, an unknown chart).
"""
import argparse
import json
import os
import shutil
import sys
import time

from . import __version__, database, discovery
from .convert import convert_cell, native_module_dir, normalize_resources
from .styles import finish as finish_database

DEFAULT_RESOURCES = "/usr/share/gdal/"
CATALOGUE_FILES = ("s57objectclasses.csv", "s57attributes.csv")


class UsageError(Exception):
    """Arguments that passed argparse but cannot be used."""


def _table(headers, rows, right=()):
    """Plain text table; columns whose index is in `right` are right-aligned."""
    cells = [list(map(str, headers))] + [[str(c) for c in r] for r in rows]
    widths = [max(len(r[i]) for r in cells) for i in range(len(headers))]
    lines = []
    for n, r in enumerate(cells):
        lines.append("  ".join(c.rjust(w) if i in right else c.ljust(w)
                               for i, (c, w) in enumerate(zip(r, widths))).rstrip())
        if n == 0:
            lines.append("  ".join("-" * w for w in widths))
    return "\n".join("  " + l for l in lines)


def _check_resources(folder):
    if not os.path.isdir(folder):
        raise UsageError("--resources: no such folder: %s" % folder)
    missing = [f for f in CATALOGUE_FILES if not os.path.isfile(os.path.join(folder, f))]
    if missing:
        raise UsageError("--resources: %s lacks %s" % (folder, ", ".join(missing)))
    return normalize_resources(folder)


def _check_db_target(db):
    parent = os.path.dirname(os.path.abspath(db))
    if os.path.isdir(db):
        raise UsageError("the database %s is a folder" % db)
    if not os.path.isdir(parent):
        raise UsageError("the folder of the database does not exist: %s" % parent)
    if os.path.exists(db):
        try:
            database.connect(db).close()
        except database.DatabaseError as e:
            raise UsageError(str(e))


def cmd_convert(args, out):
    _check_db_target(args.db)
    resources = _check_resources(args.resources)
    try:
        found = discovery.find_cells(args.paths)
    except discovery.DiscoveryError as e:
        raise UsageError(str(e))
    for note in found.notes:
        print("note: " + note, file=out)
    if not found.cells:
        raise UsageError("no S-57 base cells (*.000) among the paths given")
    module_dir = native_module_dir()
    if module_dir is None:
        print("error: the native module _marlune_core cannot be found on the Python path "
              "(build it with scripts/setup.sh)", file=out)
        return 1
    log = open(args.log, "a", encoding="utf-8") if args.log else None
    results = []
    total = len(found.cells)
    width = len(str(total))
    start = time.monotonic()
    try:
        for i, cell in enumerate(found.cells, 1):
            print("[%*d/%d] %s ..." % (width, i, total, cell), end="", file=out, flush=True)
            r = convert_cell(args.db, cell, resources, module_dir, timeout=args.timeout)
            results.append(r)
            if r.ok:
                status = "ok, %d rows" % r.rows
                if r.already and r.rows == 0:
                    status = "ok, already in the database"
                # The loaders and GDAL report damaged records on stderr.
                warnings = sum(1 for l in r.stderr.splitlines() if l.strip())
                if warnings:
                    status += ", %d warning%s (-v shows them)" % (warnings,
                                                                  "" if warnings == 1 else "s")
            else:
                status = "FAILED"
            print(" %s (%.1f s)" % (status, r.seconds), file=out, flush=True)
            shown = (r.stdout.splitlines() + r.stderr.splitlines()) if args.verbose else []
            if not r.ok and not args.verbose:
                shown = [r.reason]
            for line in shown:
                print("      " + line, file=out)
            if log:
                log.write("== %s\n%s%s" % (cell, r.stdout, r.stderr))
    finally:
        if log:
            log.close()
    finish_database(args.db, resources, out)  # names, statistics, QGIS styles
    _print_summary(args.db, results, time.monotonic() - start, out)
    return 0 if all(r.ok for r in results) else 1


def _print_summary(db, results, seconds, out):
    ok = [r for r in results if r.ok]
    print("\nConverted %d of %d chart%s into %s in %.1f s."
          % (len(ok), len(results), "" if len(results) == 1 else "s", db, seconds), file=out)
    added = {}
    for r in results:
        for t, n in r.added.items():
            added[t] = added.get(t, 0) + n
    try:
        conn = database.connect(db)
        tables = database.layer_tables(conn)
        conn.close()
    except database.DatabaseError:
        tables = sorted(added)
    if tables:
        rows = [(t, added.get(t, 0)) for t in tables]
        rows.append(("total", sum(added.values())))
        print("\nRows added per layer table:", file=out)
        print(_table(("table", "rows"), rows, right=(1,)), file=out)
    failed = [r for r in results if not r.ok]
    if failed:
        print("\nCharts that failed:", file=out)
        print(_table(("chart", "reason"), [(r.cell, r.reason) for r in failed]), file=out)


def _scale_text(scale):
    return "1:%d" % scale if isinstance(scale, int) and scale > 0 else str(scale)


def _date_text(value):
    """YYYYMMDD as YYYY-MM-DD; anything else as it is, None as blank."""
    if value is None:
        return ""
    text = str(value)
    return "%s-%s-%s" % (text[:4], text[4:6], text[6:]) if len(text) == 8 and text.isdigit() \
        else text


def _extent_text(box):
    if not box:
        return ""
    def lat(v):
        return "%.3f%s" % (abs(v), "N" if v >= 0 else "S")
    def lon(v):
        return "%.3f%s" % (abs(v), "E" if v >= 0 else "W")
    return "%s %s - %s %s" % (lat(box[1]), lon(box[0]), lat(box[3]), lon(box[2]))


def _blank(value):
    return "" if value is None else value


def cmd_info(args, out):
    try:
        conn = database.connect(args.db)
    except database.DatabaseError as e:
        raise UsageError(str(e))
    try:
        chart_list = database.charts(conn)
        counts = database.table_counts(conn)
        per_chart = database.counts_by_chart(conn)
        versions = database.chart_versions(conn)
        extents = database.chart_extents(conn)
    finally:
        conn.close()
    if args.json:
        charts = []
        for c in chart_list:
            v = versions.get(c["uid"], {})
            box = extents.get(c["uid"])
            charts.append(dict(c, edition=v.get("edition"), update=v.get("update"),
                               issue_date=v.get("issue_date"), update_date=v.get("update_date"),
                               extent=list(box) if box else None,
                               rows=per_chart.get(c["uid"], {})))
        json.dump(dict(charts=charts, tables=counts), out, indent=2)
        out.write("\n")
        return 0
    print("Database %s" % args.db, file=out)
    levels = sorted({c["level"] for c in chart_list}, key=str)
    # One level for all is said once in the heading rather than on every row.
    same_level = len(levels) == 1
    heading = "\nCharts (%d%s):" % (len(chart_list),
                                     ", all level %s" % levels[0] if same_level else "")
    print(heading, file=out)
    if chart_list:
        headers = ["uid", "name", "scale"] + ([] if same_level else ["level"]) + \
            ["edition", "update", "issued", "rows", "extent (S W - N E)"]
        rows = []
        for c in chart_list:
            v = versions.get(c["uid"], {})
            rows.append([c["uid"], c["name"], _scale_text(c["scale"])]
                        + ([] if same_level else [c["level"]])
                        + [_blank(v.get("edition")), _blank(v.get("update")),
                           _date_text(v.get("issue_date")),
                           sum(per_chart.get(c["uid"], {}).values()),
                           _extent_text(extents.get(c["uid"]))])
        right = [i for i, h in enumerate(headers)
                 if h in ("uid", "scale", "level", "edition", "update", "rows")]
        print(_table(headers, rows, right=right), file=out)
    print("\nLayer tables (%d):" % len(counts), file=out)
    if counts:
        rows = [(t, n) for t, n in counts.items()]
        rows.append(("total", sum(counts.values())))
        print(_table(("table", "rows"), rows, right=(1,)), file=out)
    return 0


def cmd_render(args, out):
    from . import render
    ext = os.path.splitext(args.output)[1].lower()
    if ext not in (".svg", ".png"):
        raise UsageError("-o: the picture must be a .svg or .png file: %s" % args.output)
    if ext == ".png" and not shutil.which("rsvg-convert"):
        raise UsageError("-o: writing PNG needs rsvg-convert (Debian package librsvg2-bin); "
                         "write .svg instead")
    try:
        conn = database.connect(args.db)
    except database.DatabaseError as e:
        raise UsageError(str(e))
    try:
        try:
            chart = database.find_chart(database.charts(conn), args.chart, args.db)
        except LookupError as e:
            raise UsageError(str(e))
        svg, stats = render.render_chart(conn, chart, width=args.width,
                                         resources=args.resources,
                                         all_markers=args.all_markers)
    finally:
        conn.close()
    if ext == ".svg":
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(svg)
    else:
        err = render.svg_to_png(svg, args.output)
        if err:
            print("error: rsvg-convert failed: %s" % err, file=out)
            return 1
    print("Wrote %s: %s" % (args.output, stats), file=out)
    return 0


def build_parser():
    parser = argparse.ArgumentParser(
        prog="marlune",
        description="Convert S-57 chart cells into a SpatiaLite database of portrayal layers, "
                    "and look at the result.")
    parser.add_argument("--version", action="version", version="%(prog)s " + __version__)
    sub = parser.add_subparsers(dest="command", metavar="COMMAND")
    sub.required = True

    p = sub.add_parser("convert", help="convert cells, folders or exchange sets into DB",
                       description="Convert S-57 base cells into the SpatiaLite database DB "
                                   "(created when missing, extended otherwise). Each PATH is a "
                                   "cell, a folder walked for *.000 cells, or an exchange set's "
                                   "CATALOG.031. Update cells (.001...) are skipped.")
    p.add_argument("db", metavar="DB", help="SpatiaLite database to create or extend")
    p.add_argument("paths", metavar="PATH", nargs="+", help="cell, folder or CATALOG.031")
    p.add_argument("--resources", default=DEFAULT_RESOURCES, metavar="FOLDER",
                   help="folder of s57objectclasses.csv and s57attributes.csv "
                        "(default: %(default)s)")
    p.add_argument("-v", "--verbose", action="store_true",
                   help="show the converter's own log lines for every cell")
    p.add_argument("--log", metavar="FILE", help="append the converter's log lines to FILE")
    p.add_argument("--timeout", type=float, default=None, metavar="SECONDS",
                   help="give up on a cell after this long (default: no limit)")
    p.set_defaults(func=cmd_convert)

    p = sub.add_parser("info", help="list the charts and the rows per layer table of DB",
                       description="List the charts in DB (name, scale, level, rows) and the "
                                   "number of rows in each layer table.")
    p.add_argument("db", metavar="DB")
    p.add_argument("--json", action="store_true", help="print the figures as JSON")
    p.set_defaults(func=cmd_info)

    p = sub.add_parser("render", help="draw a quick-look picture of one chart of DB",
                       description="Draw one converted chart from the database alone: depth "
                                   "areas shaded by the middle of their depth range (DRVAL1 to "
                                   "DRVAL2), land, area fills and boundaries, lines, point marks "
                                   "and soundings, with a legend.")
    p.add_argument("db", metavar="DB")
    p.add_argument("--chart", required=True, metavar="NAME",
                   help="chart name (US4MD81M.000 or US4MD81M) or CHART_UID")
    p.add_argument("-o", "--output", required=True, metavar="FILE",
                   help="picture to write: FILE.svg, or FILE.png (needs rsvg-convert)")
    p.add_argument("--width", type=_positive_width, default=1200, metavar="PIXELS",
                   help="width of the map in pixels (default: %(default)s)")
    p.add_argument("--resources", default=DEFAULT_RESOURCES, metavar="FOLDER",
                   help="folder of s57objectclasses.csv, for class names in the legend "
                        "(default: %(default)s)")
    p.add_argument("--all-markers", action="store_true",
                   help="also draw the area symbols that only inform (magnetic variation, "
                        "tide and tidal stream tables), left out by default")
    p.set_defaults(func=cmd_render)
    return parser


def _positive_width(text):
    try:
        v = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a whole number: %r" % text)
    if not 200 <= v <= 20000:
        raise argparse.ArgumentTypeError("must lie from 200 to 20000: %d" % v)
    return v


def main(argv=None, out=None):
    out = out or sys.stdout
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        return args.func(args, out)
    except UsageError as e:
        out.flush()
        parser.exit(2, "%s %s: error: %s\n" % (parser.prog, args.command, e))
    except KeyboardInterrupt:
        print("\ninterrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader of our output went away (| head): stop quietly.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
