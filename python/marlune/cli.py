"""The `marlune` command: convert, info, changes, render, symbols, qgis, tiles, serve.

Exit status: 0 when the work was done (every chart converted), 1 when some
of it failed (a chart, the picture conversion), 2 for wrong arguments: those
argparse refuses and those found wrong before any work starts (a missing
path, database or resource folder, an unknown chart).
"""
import argparse
import collections
import json
import os
import shutil
import sys
import time

from . import __version__, changes, database, discovery
from .convert import (WorkerFatal, convert_cells, failed_entry, finish_in_worker,
                      native_module_dir, normalize_resources)
from .database import show

DEFAULT_RESOURCES = "/usr/share/gdal/"
CATALOGUE_FILES = ("s57objectclasses.csv", "s57attributes.csv")


class UsageError(Exception):
    """Arguments that passed argparse but cannot be used."""


_PG_PREFIXES = ("postgresql://", "postgres://", "PG:")


def is_postgres(db):
    """A database argument naming a PostgreSQL connection (the rest of it as
    libpq takes it); anything else is a SpatiaLite file."""
    return db.startswith(_PG_PREFIXES)


def shown_db(db):
    """The database argument as it may be printed: a connection text without
    its password (a URL's user information, any password parameter)."""
    if not is_postgres(db):
        return show(db)
    import re
    text = re.sub(r"^((?:PG:)?postgres(?:ql)?://[^:/@?]*):[^@/?]*@", r"\1@", db)
    text = re.sub(r"(?i)([?&\s]|^PG:|^)password\s*=\s*('(?:[^'\\]|\\.)*'|[^&\s]*)", r"\1", text)
    return show(text)


def _not_for_postgres(db, what):
    if is_postgres(db):
        raise UsageError("%s is not supported for PostgreSQL databases (%s); convert into a "
                         "SpatiaLite file for it" % (what, shown_db(db)))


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


def _check_db_target(db, append):
    """The output database can be opened and written, and is a chart
    database (or new, or empty) unless `append`. Nothing is created."""
    parent = os.path.dirname(os.path.abspath(db))
    if os.path.isdir(db):
        raise UsageError("the database %s is a folder" % show(db))
    if not os.path.isdir(parent):
        raise UsageError("the folder of the database does not exist: %s" % show(parent))
    # SQLite writes its journal beside the database.
    if not os.access(parent, os.W_OK | os.X_OK):
        raise UsageError("cannot write the database %s: its folder %s is not writable"
                         % (show(db), show(parent)))
    if not os.path.exists(db):
        return
    if not os.access(db, os.R_OK | os.W_OK):
        raise UsageError("cannot write the database %s: %s" % (show(db), "permission denied"))
    try:
        conn = database.connect(db)
    except database.DatabaseError as e:
        raise UsageError(str(e))
    try:
        foreign = database.foreign_tables(conn)
    except database.sqlite3.DatabaseError as e:
        raise UsageError("%s: %s" % (show(db), e))
    finally:
        conn.close()
    if foreign and not append:
        raise UsageError("%s is not a chart database (no CHART_FILE_NAME; it holds %s): "
                         "give --append to add the charts' tables to it anyway"
                         % (show(db), ", ".join(map(show, foreign[:5]))
                            + (", ..." if len(foreign) > 5 else "")))


def _plural(n, word):
    return "%d %s%s" % (n, word, "" if n == 1 else "s")


def _check_crcs(cells, no_crc, out):
    """{index: failure reason} for the cells whose CRC-32 differs from the
    one their exchange set's catalogue gives."""
    if no_crc:
        return {}
    expected, notes = discovery.catalogue_crcs(cells)
    for note in notes:
        print("note: " + show(note), file=out)
    bad = {}
    for i, cell in enumerate(cells):
        if cell in expected:
            crc, catalogue = expected[cell]
            try:
                actual = discovery.file_crc(cell)
            except OSError as e:
                bad[i] = "cannot read the file: %s" % e.strerror
                continue
            if actual != crc:
                bad[i] = ("CRC mismatch: %s gives %08X, the file has %08X (a damaged copy? "
                          "--no-crc skips the check)" % (show(catalogue), crc, actual))
    return bad


# Each outcome of a chart's result (the module's OUTCOMES), as the tool
# reports it: `done`, the chart is then as its files give it (or as the
# database already had it); `converted`, it counts among the charts
# converted; `tally`, the summary's count of it ("3 unchanged"), None when
# it counts as converted; `progress`, its progress text ({version}: "ed E
# upd U, " when known, {rows}: the rows written, {reason}: the result's
# reason). The summary lists the counts in the table's order. An outcome
# not listed counts as failed.
_Outcome = collections.namedtuple("_Outcome", "done converted tally progress")
_OUTCOMES = {
    "converted": _Outcome(True, True, None, "ok, {version}{rows}"),
    "already present": _Outcome(True, False, "already present", "already in the database"),
    "replaced": _Outcome(True, True, None, "replaced, {version}{rows}"),
    "unchanged": _Outcome(True, False, "unchanged", "unchanged, {version}in the database"),
    "cancelled": _Outcome(True, False, "cancelled", "cancelled (withdrawn by its update), removed"),
    "skipped": _Outcome(True, False, "skipped", "skipped ({reason})"),
    "failed": _Outcome(False, False, "failed", "FAILED"),
    "not attempted": _Outcome(False, False, "not attempted", "not attempted"),
}
_FAILED, _NOT_ATTEMPTED, _REPLACED = "failed", "not attempted", "replaced"


def _status(entry, strict):
    """(counted as, progress text) of a chart's result."""
    skipped = entry.get("skipped_records") or 0
    # Notes (an unchanged chart, a withdrawn one) are not warnings.
    warnings = len([w for w in entry.get("warnings") or [] if not w.startswith("[NOTE]")])
    version = ""
    if entry.get("edition") is not None:
        version = "ed %s upd %s, " % (entry["edition"], _blank(entry.get("update")))
    kind = entry["outcome"] if entry["outcome"] in _OUTCOMES else _FAILED
    text = _OUTCOMES[kind].progress.format(
        version=version, rows=_plural(sum(entry["rows"].values()), "row"),
        reason=entry.get("reason", ""))
    if skipped:
        text += ", %s skipped" % _plural(skipped, "record")
        if strict and _OUTCOMES[kind].converted:
            kind, text = _FAILED, text + " (FAILED: --strict)"
            entry["reason"] = "%s skipped (--strict)" % _plural(skipped, "record")
    if warnings:
        text += ", %s" % _plural(warnings, "warning")
    return kind, text


def cmd_convert(args, out):
    if args.timeout is not None and not args.timeout > 0:
        raise UsageError("--timeout must be more than 0 seconds: %g" % args.timeout)
    if not args.busy_timeout >= 0:
        raise UsageError("--busy-timeout must be 0 seconds or more: %g" % args.busy_timeout)
    postgres = is_postgres(args.db)
    if args.workers is not None and args.workers < 1:
        raise UsageError("--workers must be 1 or more: %d" % args.workers)
    workers = args.workers or (os.cpu_count() or 1)
    if not postgres:
        _check_db_target(args.db, args.append)
        workers = 1  # one SQLite file takes one writer at a time
    resources = _check_resources(args.resources)
    try:
        found = discovery.find_cells(args.paths, apply_updates=not args.no_updates)
    except discovery.DiscoveryError as e:
        raise UsageError(show(str(e)))
    for note in found.notes:
        print("note: " + show(note), file=out)
    if not found.cells:
        raise UsageError("no S-57 base cells (*.000) among the paths given")
    module_dir = native_module_dir()
    if module_dir is None:
        print("error: the native module _marlune_core cannot be found on the Python path "
              "(build it with scripts/setup.sh)", file=out)
        return 1
    cells = found.cells
    total = len(cells)
    width = len(str(total))
    start = time.monotonic()
    bad_crc = _check_crcs(cells, args.no_crc, out)
    log = open(args.log, "a", encoding="utf-8", errors="backslashreplace") if args.log else None
    results = [None] * total
    kinds = [None] * total
    shown = [0]  # cells whose line is printed
    lines = []

    def report(i, entry):
        results[i] = entry
        kinds[i], text = _status(entry, args.strict)
        print("[%*d/%d] %s ... %s (%.1f s)" % (width, i + 1, total, show(cells[i]), text,
                                               entry.get("seconds") or 0.0), file=out, flush=True)
        detail = list(lines) if args.verbose else []
        if args.verbose:
            detail += entry.get("warnings") or []
        elif entry.get("warnings") and kinds[i] != _FAILED:
            detail += entry["warnings"][:3]
            if len(entry["warnings"]) > 3:
                detail.append("... (-v shows all %d)" % len(entry["warnings"]))
        if not _OUTCOMES[kinds[i]].done and entry.get("reason"):
            detail.append(entry["reason"])
        for line in detail:
            print("      " + show(line), file=out)
        if log:
            log.write("== %s\n%s" % (show(cells[i]), "".join(l + "\n" for l in lines)))
        del lines[:]
        shown[0] = i + 1

    def flush_crc_failures():
        # Cells refused for their CRC take their place in the sequence.
        while shown[0] < total and shown[0] in bad_crc:
            report(shown[0], failed_entry(cells[shown[0]], bad_crc[shown[0]]))

    todo = [i for i in range(total) if i not in bad_crc]

    def on_result(k, entry):
        flush_crc_failures()
        report(todo[k], entry)

    interrupted = False
    finished = {}  # the worker's finishing entry
    try:
        flush_crc_failures()
        if todo:
            convert_cells(args.db, [cells[i] for i in todo], resources, module_dir,
                          busy_timeout=args.busy_timeout, timeout=args.timeout,
                          on_log=lines.append, on_result=on_result,
                          apply_updates=not args.no_updates,
                          on_finish=finished.update,
                          schema=args.schema, workers=workers)
        flush_crc_failures()
        # The core's closing lines come after the last chart's result.
        for line in lines if args.verbose else ():
            print("      " + show(line), file=out)
        if log and lines:
            log.write("".join(l + "\n" for l in lines))
    except WorkerFatal as e:
        print("\nerror: %s" % e, file=out)
        return 1
    except KeyboardInterrupt:
        interrupted = True
        print("\ninterrupted: %s was in progress and was not written (an earlier version stays)"
              % show(cells[shown[0]]) if shown[0] < total else "\ninterrupted", file=out)
    finally:
        if log:
            log.close()
    if not interrupted and postgres and finished:
        # The worker wrote object_class and ran ANALYZE; styles stay SpatiaLite's.
        if finished.get("error"):
            print("note: object class names and planner statistics not written: %s"
                  % finished["error"], file=out)
        else:
            print("Wrote object class names and planner statistics (ANALYZE); QGIS styles "
                  "are written to SpatiaLite databases only.", file=out)
    if not interrupted and not postgres:
        # Names and statistics where the charts were written: by the worker,
        # or one of its own when the converting worker did not get to them.
        if not finished and os.path.isfile(args.db):
            try:
                finished.update(finish_in_worker(args.db, resources, module_dir,
                                                 args.busy_timeout))
            except WorkerFatal as e:
                finished.update({"finished": None, "error": str(e)})
        # The style tables are imported only now: the worker starts sooner.
        from .styles import finish as finish_database
        finish_database(args.db, resources, out, finished)  # QGIS styles
        if os.path.isfile(args.db):
            print("The charts drawn as one chart in QGIS: marlune qgis %s (writes %s)"
                  % (show(args.db), show(os.path.splitext(args.db)[0] + ".qgz")), file=out)
    _print_summary(shown_db(args.db) if postgres else args.db, cells, results, kinds,
                   time.monotonic() - start, interrupted, out)
    if interrupted:
        return 130
    return 0 if all(k is not None and _OUTCOMES[k].done for k in kinds) else 1



def _print_summary(db, cells, results, kinds, seconds, interrupted, out):
    count = {k: kinds.count(k) for k in _OUTCOMES}
    total = len(cells)
    # A replaced chart was converted (its newer files written over the old
    # rows): it counts among the converted, so that the figures add up.
    converted = sum(count[k] for k, o in _OUTCOMES.items() if o.converted)
    parts = ["%d %s" % (count[k], o.tally) for k, o in _OUTCOMES.items() if o.tally and count[k]]
    left = kinds.count(None)
    if left:
        parts.append("%d not done (interrupted)" % left)
    detail = ", ".join(parts)
    if count[_REPLACED]:
        detail = "%d of them replacing an older version%s" % (
            count[_REPLACED], "; " + detail if detail else "")
    print("\nConverted %d of %s into %s in %.1f s%s."
          % (converted, _plural(total, "chart"), show(db), seconds,
             (" (%s)" % detail) if detail else ""), file=out)
    done = sum(count[k] for k, o in _OUTCOMES.items() if o.done)
    added = {}
    for r in results:
        if r:
            for t, n in r["rows"].items():
                added[t] = added.get(t, 0) + n
    tables = []
    if not is_postgres(db):
        try:
            conn = database.connect(db)
            try:
                tables = database.layer_tables(conn)
            finally:
                conn.close()
        except (database.DatabaseError, database.sqlite3.DatabaseError):
            tables = []
    tables += sorted(t for t in added if t not in tables)
    if tables:
        rows = [(t, added.get(t, 0)) for t in tables]
        rows.append(("total", sum(added.values())))
        print("\nRows added per layer table:", file=out)
        print(_table(("table", "rows"), rows, right=(1,)), file=out)
    failed = [(show(c), r["reason"]) for c, r, k in zip(cells, results, kinds) if k == _FAILED]
    if failed:
        print("\nCharts that failed:", file=out)
        print(_table(("chart", "reason"), failed), file=out)
    stopped = [show(c) for c, k in zip(cells, kinds) if k == _NOT_ATTEMPTED]
    if stopped:
        first = kinds.index(_NOT_ATTEMPTED)
        cause = results[first - 1]["reason"] if first and kinds[first - 1] == _FAILED else ""
        # As ever, the charts written before the stop: converted or already there.
        print("\nThe run stopped%s: %d of %d charts done; not attempted:"
              % ((" (%s)" % cause) if cause else "", count["converted"] + count["already present"],
                 total), file=out)
        for c in stopped:
            print("  " + c, file=out)
    if interrupted:
        print("\nInterrupted: %d of %d charts done." % (done, total), file=out)


def cmd_changes(args, out):
    _not_for_postgres(args.db, "marlune changes")
    since = None
    if args.since is not None:
        try:
            since = changes.normalize_date(args.since)
        except ValueError as e:
            raise UsageError("--since: %s" % e)
    try:
        conn = database.connect(args.db)
    except database.DatabaseError as e:
        raise UsageError(str(e))
    try:
        uid = None
        if args.chart is not None:
            try:
                uid = database.find_chart(database.charts(conn), args.chart, args.db)["uid"]
            except LookupError as e:
                raise UsageError(str(e))
        logged = changes.has_log(conn)
        rows = changes.read_log(conn, uid, args.update, since)
        names = {}
        if rows and args.resources:
            try:
                from .styles import read_catalogue
                names = read_catalogue(args.resources)
            except (OSError, ValueError):
                names = {}
    finally:
        conn.close()
    for r in rows:
        r["class"] = names.get(r["objl"])
    if args.json:
        json.dump(dict(changes=rows), out, indent=2)
        out.write("\n")
        return 0
    if not logged:
        print("%s holds no update log: no chart was converted with updates applied"
              % show(args.db), file=out)
        return 0
    if not rows:
        print("No changes logged%s." % ("" if uid is None and args.update is None and since is None
                                        else " that match"), file=out)
        return 0
    table = []
    for r in rows:
        box = r["extent"]
        where = "%.5f %.5f" % ((box[1] + box[3]) / 2, (box[0] + box[2]) / 2) if box else ""
        table.append((show(r["chart"] or str(r["uid"])), _blank(r["edition"]), r["update"],
                      _date_text(r["issue_date"]), r["rcid"],
                      r["class"] or r["objl"], r["change"], where))
    print(_table(("chart", "edition", "update", "issued", "RCID", "class", "change",
                  "lat lon (centre)"), table, right=(1, 2, 4)), file=out)
    counts = {}
    for r in rows:
        counts[r["change"]] = counts.get(r["change"], 0) + 1
    print("\n%s: %s" % (_plural(len(rows), "change"),
                         ", ".join("%d %s" % (counts[k], k) for k in changes.CHANGE_KINDS
                                   if k in counts)), file=out)
    return 0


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
    _not_for_postgres(args.db, "marlune info")
    try:
        conn = database.connect(args.db)
    except database.DatabaseError as e:
        raise UsageError(str(e))
    try:
        foreign = database.foreign_tables(conn)
        if foreign:
            raise UsageError("%s is not a chart database (no CHART_FILE_NAME; it holds %s)"
                             % (show(args.db), ", ".join(map(show, foreign[:5]))
                                + (", ..." if len(foreign) > 5 else "")))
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
    print("Database %s" % show(args.db), file=out)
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
            rows.append([c["uid"], show(c["name"]), _scale_text(c["scale"])]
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
    _not_for_postgres(args.db, "marlune render")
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
        if args.chart is None:
            svg, stats = render.render_set(conn, width=args.width, resources=args.resources,
                                           all_markers=args.all_markers, bbox=args.bbox)
            if svg is None:
                print("error: %s: %s" % (show(args.db), stats), file=out)
                return 1
        else:
            if args.bbox:
                raise UsageError("--bbox draws a part of the whole set: give it without --chart")
            try:
                chart = database.find_chart(database.charts(conn), args.chart, args.db)
            except LookupError as e:
                raise UsageError(str(e))
            # The picture shows the name; undecodable bytes are shown escaped.
            chart = dict(chart, name=show(chart["name"])) if chart["name"] else chart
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
    print("Wrote %s: %s" % (show(args.output), stats), file=out)
    return 0


def cmd_symbols(args, out):
    from . import render, symbols
    ext = os.path.splitext(args.output)[1].lower()
    if ext not in (".svg", ".png"):
        raise UsageError("-o: the legend must be a .svg or .png file: %s" % args.output)
    if ext == ".png" and not shutil.which("rsvg-convert"):
        raise UsageError("-o: writing PNG needs rsvg-convert (Debian package librsvg2-bin); "
                         "write .svg instead")
    svg = symbols.legend_svg()
    if ext == ".svg":
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(svg)
    else:
        err = render.svg_to_png(svg, args.output)
        if err:
            print("error: rsvg-convert failed: %s" % err, file=out)
            return 1
    print("Wrote %s: %d symbols for %d class and category rows"
          % (show(args.output), len(symbols.names()), len(symbols.POINT_SYMBOLS)), file=out)
    if args.folder:
        count = symbols.write_all(args.folder)
        print("Wrote %d symbol files into %s" % (count, show(args.folder)), file=out)
    return 0


def _unfinished(conn):
    """What the finishing step of a conversion should have written and a
    database lacks: object class names, QGIS styles of its layer tables."""
    from . import styles
    missing = []
    try:
        if not conn.execute("SELECT 1 FROM OBJECT_CLASS LIMIT 1").fetchone():
            missing.append("object class names")
    except database.sqlite3.Error:
        missing.append("object class names")
    styled = set()
    try:
        styled = {r[0].upper() for r in conn.execute("SELECT f_table_name FROM layer_styles")}
    except database.sqlite3.Error:
        pass
    if any(t.upper() not in styled for t in database.layer_tables(conn)
           if database.layer_kind(t) in styles.layers.BY_KIND):
        missing.append("QGIS styles")
    return missing


def _finish_for_project(db, resources, names):
    """Object class names and statistics (when `names`, by the native
    module) and styles, as a conversion ends; None or the reason it failed."""
    from . import styles
    try:
        if names:
            module_dir = native_module_dir()
            if module_dir is None:
                return "the native module _marlune_core is not importable (build it first)"
            entry = finish_in_worker(db, resources, module_dir)
            if entry.get("error"):
                return entry["error"]
        styles.install(db, resources, native=False)
    except (WorkerFatal, RuntimeError, OSError, database.sqlite3.Error) as e:
        return str(e)
    return None


def _qgis_postgres(args, out, output):
    """The project of a PostGIS schema: layers on the `postgres` provider,
    default styles in the database's layer_styles."""
    from . import pg, project, styles
    try:
        names = styles.read_catalogue(_check_resources(args.resources))
    except OSError as e:
        raise UsageError("--resources: %s" % e)
    try:
        layers, groups, written = project.write_pg_project(args.db, args.schema, output, names)
    except pg.PgError as e:
        print("error: %s: %s" % (shown_db(args.db), e), file=out)
        return 1
    if not groups:
        print("error: %s holds no charts in schema %s" % (shown_db(args.db), args.schema),
              file=out)
        return 1
    if written:
        print("Wrote QGIS styles for %s into public.layer_styles" % _plural(len(written), "table"),
              file=out)
    print("Wrote %s: %s in %s, finer charts above coarser ones (PostgreSQL layers; no password "
          "is stored: QGIS signs in as psql does, through ~/.pgpass or a service file)"
          % (show(output), _plural(layers, "layer"), _plural(groups, "group")), file=out)
    return 0


def cmd_qgis(args, out):
    from . import project
    if is_postgres(args.db):
        output = args.output or "%s.qgz" % (args.schema or "public")
    else:
        output = args.output or os.path.splitext(args.db)[0] + ".qgz"
    if os.path.splitext(output)[1].lower() not in (".qgz", ".qgs"):
        raise UsageError("-o: the project must be a .qgz or .qgs file: %s" % show(output))
    if not os.path.isdir(os.path.dirname(os.path.abspath(output))):
        raise UsageError("-o: no such folder: %s" % show(os.path.dirname(os.path.abspath(output))))
    if is_postgres(args.db):
        return _qgis_postgres(args, out, output)
    try:
        conn = database.connect(args.db)
    except database.DatabaseError as e:
        raise UsageError(str(e))
    try:
        if not database.charts(conn):
            raise UsageError("%s is not a chart database or holds no charts" % show(args.db))
        missing = _unfinished(conn)
    finally:
        conn.close()
    if missing:
        # An interrupted conversion: without them the project would draw
        # rocks as grey circles and name nothing.
        print("note: %s lacks %s (an interrupted conversion?); writing them first"
              % (show(args.db), " and ".join(missing)), file=out)
        error = _finish_for_project(args.db, _check_resources(args.resources),
                                    "object class names" in missing)
        if error:
            print("error: %s lacks %s, and they cannot be written: %s; run marlune convert "
                  "on it again" % (show(args.db), " and ".join(missing), error), file=out)
            return 1
    layers, groups = project.write_project(args.db, output)
    print("Wrote %s: %s in %s, finer charts above coarser ones"
          % (show(output), _plural(layers, "layer"), _plural(groups, "group")),
          file=out)
    return 0


def cmd_serve(args, out):
    from . import serve
    try:
        server = serve.make_server(args.source, args.host, args.port, public=args.public,
                                   schema=args.schema, resources=args.resources,
                                   verbose=args.verbose)
    except ValueError as e:
        raise UsageError(str(e))
    except OSError as e:
        raise UsageError("cannot listen on %s port %d: %s" % (args.host, args.port, e.strerror))
    host, port = server.server_address[:2]
    shown = "[%s]" % host if ":" in host else host
    print("Serving %s at http://%s:%d/ (Ctrl-C stops)" % (shown_db(args.source), shown, port),
          file=out, flush=True)
    try:
        server.serve_forever()
    finally:
        server.server_close()
    return 0


def cmd_tiles(args, out):
    from . import tilefile
    if args.minzoom is not None and args.maxzoom is not None and args.minzoom > args.maxzoom:
        raise UsageError("--minzoom is above --maxzoom")
    try:
        summary = tilefile.run(args.db, args.output, args.minzoom, args.maxzoom, args.bbox,
                               args.update, args.schema, out=out)
    except tilefile.TileError as e:
        raise UsageError(str(e))
    if summary.get("up_to_date"):
        print("%s is up to date: no chart changed" % show(args.output), file=out)
        return 0
    per_zoom = summary["per_zoom"]
    what = ("Rewrote %s of %s (%d removed first)" % (_plural(summary["tiles"], "tile"),
                                                      show(args.output), summary["deleted"])
            if "deleted" in summary else
            "Wrote %s to %s" % (_plural(summary["tiles"], "tile"), show(args.output)))
    print("%s, zooms %d-%d, %.1f MB of tiles before compression, in %.1f s"
          % (what, summary["minzoom"], summary["maxzoom"], summary["bytes"] / 1e6,
             summary["seconds"]), file=out)
    for z in sorted(per_zoom):
        print("  zoom %2d: %7d tiles  %10d bytes  %7.1f s" % (z, *per_zoom[z]), file=out)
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
                                   "CATALOG.031. Each base cell is converted with its update "
                                   "cells (.001...) beside it applied; a chart already in DB is "
                                   "replaced when the files give a newer edition or update, and "
                                   "removed when an update withdraws it.")
    p.add_argument("db", metavar="DB", help="SpatiaLite database to create or extend, or a "
                   "PostgreSQL connection (postgresql://..., postgres://... or PG:...)")
    p.add_argument("--schema", default="public", metavar="NAME",
                   help="PostgreSQL: the schema the charts go to (default: public)")
    p.add_argument("--workers", type=int, default=None, metavar="N",
                   help="PostgreSQL: charts converted at once, each by its own connection "
                        "(default: the number of cores); a SpatiaLite file takes one")
    p.add_argument("paths", metavar="PATH", nargs="+", help="cell, folder or CATALOG.031")
    p.add_argument("--resources", default=DEFAULT_RESOURCES, metavar="FOLDER",
                   help="folder of s57objectclasses.csv and s57attributes.csv "
                        "(default: %(default)s)")
    p.add_argument("-v", "--verbose", action="store_true",
                   help="show the converter's own log lines for every cell")
    p.add_argument("--log", metavar="FILE", help="append the converter's log lines to FILE")
    p.add_argument("--timeout", type=float, default=None, metavar="SECONDS",
                   help="give up on a cell after this long (default: no limit)")
    p.add_argument("--busy-timeout", type=float, default=300.0, metavar="SECONDS",
                   help="how long to wait for another process that is writing or reading "
                        "the database (default: %(default)g)")
    p.add_argument("--append", action="store_true",
                   help="add the charts to an existing SQLite database that is not a chart "
                        "database")
    p.add_argument("--no-crc", action="store_true",
                   help="do not check cells against the CRC their exchange set's CATALOG.031 "
                        "gives")
    p.add_argument("--no-updates", action="store_true",
                   help="convert base cells alone, skipping their update cells; their base "
                        "version is recorded (charts already in DB are then left as they are)")
    p.add_argument("--strict", action="store_true",
                   help="count a chart with records that could not be loaded as failed")
    p.set_defaults(func=cmd_convert)

    p = sub.add_parser("info", help="list the charts and the rows per layer table of DB",
                       description="List the charts in DB (name, scale, level, rows) and the "
                                   "number of rows in each layer table.")
    p.add_argument("db", metavar="DB")
    p.add_argument("--json", action="store_true", help="print the figures as JSON")
    p.set_defaults(func=cmd_info)

    p = sub.add_parser("changes", help="list what each applied update changed",
                       description="List the update log of DB: one line per feature that each "
                                   "applied update cell changed (inserted, deleted, attributes, "
                                   "geometry), for the editions in the database.")
    p.add_argument("db", metavar="DB")
    p.add_argument("--chart", metavar="NAME", help="only this chart (name or CHART_UID)")
    which = p.add_mutually_exclusive_group()
    which.add_argument("--update", type=int, metavar="N", help="only update number N")
    which.add_argument("--since", metavar="DATE",
                       help="only updates issued on DATE (YYYY-MM-DD) or later")
    p.add_argument("--json", action="store_true", help="print the rows as JSON")
    p.add_argument("--resources", default=DEFAULT_RESOURCES, metavar="FOLDER",
                   help="folder of s57objectclasses.csv, for class names (default: %(default)s)")
    p.set_defaults(func=cmd_changes)

    p = sub.add_parser("render", help="draw a quick-look picture of DB or of one of its charts",
                       description="Draw the converted charts from the database alone: depth "
                                   "areas shaded by the middle of their depth range (DRVAL1 to "
                                   "DRVAL2), land, area fills and boundaries, lines, point marks "
                                   "and soundings, with a legend. Without --chart the whole set "
                                   "(or the part --bbox gives) is drawn as one chart: finer "
                                   "charts above coarser ones, rows a finer chart covers left "
                                   "out, each usage band and SCAMIN followed at the picture's "
                                   "scale.")
    p.add_argument("db", metavar="DB")
    p.add_argument("--chart", metavar="NAME",
                   help="draw this chart only: its name (US4MD81M.000 or US4MD81M) or CHART_UID")
    p.add_argument("--bbox", type=float, nargs=4, metavar=("W", "S", "E", "N"),
                   help="draw this part of the set only: west, south, east, north in degrees")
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

    p = sub.add_parser("symbols", help="draw the legend of the chart symbols",
                       description="Draw every chart symbol with the class and CATEGORY of the "
                                   "point rows that get it, grouped by class.")
    p.add_argument("-o", "--output", required=True, metavar="FILE",
                   help="legend to write: FILE.svg, or FILE.png (needs rsvg-convert)")
    p.add_argument("--folder", metavar="FOLDER",
                   help="also write each symbol as FOLDER/<name>.svg")
    p.set_defaults(func=cmd_symbols)

    p = sub.add_parser("qgis", help="write a QGIS project that draws the charts of DB as one chart",
                       description="Write a QGIS project of DB: the layer tables grouped by "
                                   "usage band (finer bands drawn above coarser ones), in "
                                   "drawing order, with their styles, each band shown up to the "
                                   "display scale its charts support, rows covered by a finer "
                                   "chart left out and symbols following SCAMIN.")
    p.add_argument("db", metavar="DB")
    p.add_argument("-o", "--output", metavar="FILE",
                   help="project to write, FILE.qgz or FILE.qgs (default: DB with .qgz)")
    p.add_argument("--resources", default=DEFAULT_RESOURCES, metavar="FOLDER",
                   help="folder of s57objectclasses.csv and s57attributes.csv, to write the "
                        "object class names and styles a database lacks (default: "
                        "%(default)s)")
    p.add_argument("--schema", default="public",
                   help="PostgreSQL schema of the charts (default: %(default)s)")
    p.set_defaults(func=cmd_qgis)

    p = sub.add_parser("serve", help="serve the charts as a web map on this machine",
                       description="Serve SOURCE as a web map: a page drawing the charts with "
                                   "MapLibre GL JS (GET /), its style (/style.json) and vector "
                                   "tiles (/tiles/Z/X/Y.pbf), made on demand from a chart "
                                   "database or read from an .mbtiles or .pmtiles file. Only "
                                   "this machine can reach it unless --public is given.")
    p.add_argument("source", metavar="SOURCE",
                   help="chart database (SpatiaLite file or postgresql://...), or an "
                        ".mbtiles or .pmtiles file")
    p.add_argument("--port", type=int, default=8080, help="port (default: %(default)s; 0 "
                   "takes a free one)")
    p.add_argument("--host", default="127.0.0.1",
                   help="address to listen on (default: %(default)s, this machine only)")
    p.add_argument("--public", action="store_true",
                   help="allow a --host other machines can reach (the server has no "
                        "authentication)")
    p.add_argument("--schema", default="public", metavar="NAME",
                   help="PostgreSQL: the schema of the charts (default: public)")
    p.add_argument("--resources", default=DEFAULT_RESOURCES, metavar="FOLDER",
                   help="folder of s57objectclasses.csv, for class names a tile file does "
                        "not carry (default: %(default)s)")
    p.add_argument("-v", "--verbose", action="store_true", help="log every request")
    p.set_defaults(func=cmd_serve)

    p = sub.add_parser("tiles", help="write the vector tiles of DB to an MBTiles or PMTiles file",
                       description="Write Mapbox Vector Tiles (EPSG:3857, extent 4096) of DB, a "
                                   "SpatiaLite file or a PostgreSQL URL, to FILE.mbtiles or "
                                   "FILE.pmtiles: each tile holds the rows the one-chart rule "
                                   "draws at its zoom (see README, On the web). The file is "
                                   "written under a temporary name and renamed at the end.")
    p.add_argument("db", metavar="DB")
    p.add_argument("-o", "--output", metavar="FILE", required=True,
                   help="FILE.mbtiles or FILE.pmtiles")
    p.add_argument("--minzoom", type=_zoom, default=None,
                   help="first zoom (default: four zooms above the coarsest chart's scale)")
    p.add_argument("--maxzoom", type=_zoom, default=None,
                   help="last zoom (default: the zoom that shows the finest chart at its scale)")
    p.add_argument("--bbox", type=float, nargs=4, metavar=("W", "S", "E", "N"),
                   help="only the tiles meeting this box (degrees)")
    p.add_argument("--update", action="store_true",
                   help="rewrite only the tiles of an existing MBTiles FILE that the charts "
                        "added, replaced or withdrawn since it was made reach")
    p.add_argument("--schema", default="public", help="PostgreSQL schema (default public)")
    p.set_defaults(func=cmd_tiles)
    return parser


def _whole_number_in(low, high):
    """An argparse type: a whole number from `low` to `high`."""
    def parse(text):
        try:
            v = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError("not a whole number: %r" % text)
        if not low <= v <= high:
            raise argparse.ArgumentTypeError("must lie from %d to %d: %d" % (low, high, v))
        return v
    return parse


_zoom = _whole_number_in(0, 24)
_positive_width = _whole_number_in(200, 20000)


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
