"""Views of a converted database through Python's own sqlite3.

The converter writes the chart catalogue CHART_FILE_NAME (CHART_UID,
CHART_NAME, CHART_SCALE, CHART_LEVEL) and layer tables named by a prefix and
the chart level, each with CHARTID, RCID, OBJL, its own columns and a
SpatiaLite `Geometry` column. Nothing here needs the SpatiaLite extension:
counts are plain SQL, geometry is decoded by `blob`.
"""
import difflib
import math
import os
import re
import sqlite3
from urllib.parse import quote as pathname2url  # what urllib.request gives on POSIX, without its imports

from . import blob

# A layer table is named by its prefix and the chart level. The converter's
# schema is the native module's layer_tables(); the tool reads each
# database's own tables instead, so that it needs no import of the module.
_LAYER_NAME = re.compile(r"^([A-Za-z][A-Za-z0-9_]*_)(\d+)$")
# The columns every layer table has, whichever layer it is.
_LAYER_COLUMNS = ("CHARTID", "RCID", "OBJL", "GEOMETRY")


class DatabaseError(Exception):
    """The file is missing or is not a database of this converter."""


def _text(data):
    # Chart names are the raw bytes of file names, which need not be UTF-8:
    # surrogate escapes keep them readable and give the same bytes back.
    return data.decode("utf-8", "surrogateescape")


def open_connection(uri_or_path, **kwargs):
    """sqlite3.connect with the tool's text decoding; every connection of
    the tool is made here."""
    conn = sqlite3.connect(uri_or_path, **kwargs)
    conn.text_factory = _text
    return conn


def _uri(path, mode):
    return "file:%s?mode=%s" % (pathname2url(os.fsencode(os.path.abspath(path))), mode)


def connect(path):
    """Opens `path` for reading. A writable file is opened read-write (but
    never created) so that a journal left by a killed writer is rolled
    back, as SQLite does on such an open; read-only otherwise."""
    if not os.path.isfile(path):
        raise DatabaseError("no such database: %s" % show(path))
    writable = os.access(path, os.W_OK) and os.access(os.path.dirname(os.path.abspath(path)),
                                                      os.W_OK)
    try:
        conn = open_connection(_uri(path, "rw" if writable else "ro"), uri=True)
        conn.execute("SELECT count(*) FROM sqlite_master").fetchone()
    except sqlite3.DatabaseError as e:
        raise DatabaseError("%s: %s" % (show(path), e))
    return conn


def show(text):
    """`text` printable whatever bytes it stands for: undecodable bytes
    (surrogate escapes) are shown as \\xNN."""
    if isinstance(text, bytes):
        text = os.fsdecode(text)
    try:
        text.encode("utf-8")
        return text
    except UnicodeEncodeError:
        return text.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


# Tables SpatiaLite creates in any database it initialises.
_SPATIALITE_TABLES = re.compile(
    r"^(sqlite_.*|spatial_ref_sys.*|geometry_columns.*|views_geometry_columns.*|"
    r"virts_geometry_columns.*|spatialite_history|sql_statements_log|SpatialIndex|"
    r"ElementaryGeometries|KNN2?|data_licenses|geom_cols_ref_sys|"
    r"vector_layers.*|raster_coverages.*|vector_coverages.*|wms_.*|"
    r"topologies|networks|SE_.*|ISO_metadata.*|rl2map_configurations.*|"
    r"stored_procedures|stored_variables|idx_.*)$", re.I)


def _layer_names(conn, names):
    """The names among `names` (tables in creation order) that are layer
    tables: named <prefix><level>, with the columns every layer has."""
    found = []
    for name in names:
        if not _LAYER_NAME.match(name):
            continue
        try:
            columns = {r[1].upper() for r in conn.execute('PRAGMA table_info("%s")' % name)}
        except sqlite3.OperationalError:  # a virtual table of a module not loaded here
            continue
        if columns.issuperset(_LAYER_COLUMNS):
            found.append(name)
    return found


def _tables(conn):
    """Names of the ordinary tables in creation order."""
    return [r[0] for r in conn.execute("SELECT name FROM sqlite_master WHERE type = 'table' "
                                       "AND sql NOT LIKE 'CREATE VIRTUAL%' ORDER BY rowid")]


def foreign_tables(conn):
    """The tables that make this database something other than a chart
    database: none when CHART_FILE_NAME is there; otherwise every table
    that is neither SpatiaLite's own nor a layer table. Empty for a new or
    empty database."""
    names = [r[0] for r in conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
    if "CHART_FILE_NAME" in names:
        return []
    layers = set(_layer_names(conn, _tables(conn)))
    return sorted(n for n in names if not _SPATIALITE_TABLES.match(n) and n not in layers)


def layer_tables(conn):
    """Names of the layer tables present, in creation order then level."""
    found = []
    for position, name in enumerate(_layer_names(conn, _tables(conn))):
        m = _LAYER_NAME.match(name)
        found.append((m.group(1), int(m.group(2)), position, name))
    # A prefix ranks where its first table was made.
    rank = {}
    for prefix, _, position, _ in found:
        rank.setdefault(prefix, position)
    return [name for prefix, level, _, name in sorted(found, key=lambda f: (rank[f[0]], f[1]))]


def layer_kind(table):
    """The prefix of a layer table without its trailing underscore."""
    m = _LAYER_NAME.match(table)
    return m.group(1)[:-1] if m else table


def charts(conn):
    """The chart catalogue as a list of dicts (uid, name, scale, level) in
    CHART_UID order; empty when the database has no catalogue yet."""
    try:
        rows = conn.execute("SELECT CHART_UID, CHART_NAME, CHART_SCALE, CHART_LEVEL "
                            "FROM CHART_FILE_NAME ORDER BY CHART_UID").fetchall()
    except sqlite3.OperationalError:
        return []
    return [dict(uid=r[0], name=r[1], scale=r[2], level=r[3]) for r in rows]


def chart_versions(conn):
    """{CHART_UID: dict(edition, update, issue_date, update_date)} from
    CHART_VERSION, which conversions that apply updates write; empty when
    the database has no such table."""
    try:
        rows = conn.execute("SELECT CHART_UID, EDITION, UPDATE_NUMBER, ISSUE_DATE, UPDATE_DATE "
                            "FROM CHART_VERSION").fetchall()
    except sqlite3.OperationalError:
        return {}
    return {r[0]: dict(edition=r[1], update=r[2], issue_date=r[3], update_date=r[4])
            for r in rows}


def chart_extents(conn, summary=None):
    """{CHARTID: (west, south, east, north)} in degrees over the geometry of
    every layer row; rows without a position or whose blob is damaged add
    nothing. From `summary` (chart_rows) where it holds."""
    if summary is None:
        summary = chart_rows(conn)
    if summary is not None:
        boxes, again = {}, []
        for (chart_id, _), (_, box) in summary.items():
            if box is None:
                continue
            if not all(math.isfinite(v) and v != 0.0 for v in box):
                # (0, 0) filler points of older conversions: read its rows.
                again.append(chart_id)
                continue
            old = boxes.get(chart_id)
            boxes[chart_id] = box if old is None else (
                min(old[0], box[0]), min(old[1], box[1]), max(old[2], box[2]),
                max(old[3], box[3]))
        for chart_id in set(again):
            boxes.pop(chart_id, None)
            box = _scan_extents(conn, chart_id).get(chart_id)
            if box is not None:
                boxes[chart_id] = box
        return boxes
    return _scan_extents(conn)


def _scan_extents(conn, chart_id=None):
    boxes = {}
    where = "" if chart_id is None else " AND CHARTID = %d" % chart_id
    for t in layer_tables(conn):
        for chart_id, data in conn.execute('SELECT CHARTID, "Geometry" FROM "%s" '
                                           'WHERE "Geometry" IS NOT NULL%s' % (t, where)):
            try:
                box = blob.extent(data)
            except blob.BlobError:
                continue
            if box is None:
                continue
            old = boxes.get(chart_id)
            boxes[chart_id] = box if old is None else (
                min(old[0], box[0]), min(old[1], box[1]), max(old[2], box[2]),
                max(old[3], box[3]))
    return boxes


def table_counts(conn, summary=None):
    """{layer table: number of rows}. From `summary` (chart_rows) where it
    holds."""
    if summary is None:
        summary = chart_rows(conn)
    tables = layer_tables(conn)
    if summary is None:
        return {t: conn.execute('SELECT count(*) FROM "%s"' % t).fetchone()[0] for t in tables}
    totals = dict.fromkeys(tables, 0)
    for (_, t), (n, _) in summary.items():
        totals[t] += n
    return totals


def counts_by_chart(conn, summary=None):
    """{CHARTID: {layer table: number of rows}}, tables without rows of a
    chart left out. From `summary` (chart_rows) where it holds."""
    if summary is None:
        summary = chart_rows(conn)
    result = {}
    if summary is not None:
        for (chart_id, t), (n, _) in summary.items():
            if n:
                result.setdefault(chart_id, {})[t] = n
        return result
    for t in layer_tables(conn):
        for chart_id, n in conn.execute('SELECT CHARTID, count(*) FROM "%s" GROUP BY CHARTID' % t):
            result.setdefault(chart_id, {})[t] = n
    return result


def chart_rows(conn):
    """{(CHARTID, layer table): (rows, box or None)} from CHART_ROWS, which
    each conversion keeps as it finishes; None when the database has none or
    it may not hold: a layer table written after its statistics were last
    verified, statistics verified after CHART_ROWS was, or a table whose
    rows there do not add up to its statistics' row count."""
    tables = layer_tables(conn)
    try:
        (kept,) = conn.execute("SELECT max(VERIFIED) FROM CHART_ROWS_STATE").fetchone()
        stats = {r[0].lower(): r[1:] for r in conn.execute(
            "SELECT s.f_table_name, s.row_count, s.last_verified, t.last_insert, t.last_delete, "
            "t.last_update FROM geometry_columns_statistics s LEFT JOIN geometry_columns_time t "
            "ON t.f_table_name = s.f_table_name AND t.f_geometry_column = s.f_geometry_column "
            "WHERE s.f_geometry_column = 'geometry'")}
        rows = conn.execute("SELECT CHART_UID, TABLE_NAME, ROW_COUNT, MIN_X, MIN_Y, MAX_X, MAX_Y "
                            "FROM CHART_ROWS").fetchall()
    except sqlite3.Error:
        return None
    if kept is None:
        return None
    by_name = {t.lower(): t for t in tables}
    sums = dict.fromkeys(by_name, 0)
    out = {}
    for uid, table, n, x0, y0, x1, y1 in rows:
        name = by_name.get(str(table).lower())
        if name is None:
            return None
        sums[name.lower()] += n or 0
        out[(uid, name)] = (n or 0, None if None in (x0, y0, x1, y1) else (x0, y0, x1, y1))
    for key, total in sums.items():
        s = stats.get(key)
        if s is None:
            return None
        count, verified = s[0], s[1]
        if verified is None or count != total or verified > kept or \
                any(stamp is not None and stamp > verified for stamp in s[2:]):
            return None
    return out


def find_chart(chart_list, key, db="DB"):
    """The catalogue entry that `key` names: its CHART_UID, its exact name,
    or its name without extension, ignoring case. Raises LookupError with a
    message that gives the closest names and points to `marlune info`."""
    key_text = str(key).strip()
    for pick in (
        lambda c: str(c["uid"]) == key_text,
        lambda c: c["name"] == key_text,
        lambda c: (c["name"] or "").lower() == key_text.lower(),
        lambda c: os.path.splitext(c["name"] or "")[0].lower() == key_text.lower(),
    ):
        hits = [c for c in chart_list if pick(c)]
        if len(hits) == 1:
            return hits[0]
        if len(hits) > 1:
            raise LookupError("%s names %d charts: %s" % (show(repr(key)), len(hits),
                                                          ", ".join(show(c["name"]) for c in hits)))
    if not chart_list:
        raise LookupError("no chart %s: the database holds no charts" % show(repr(key)))
    # Suggest names as typed: with or without extension, in the key's case.
    by_stem = {}
    for c in chart_list:
        name = c["name"] or ""
        by_stem.setdefault(os.path.splitext(name)[0].upper(), name)
        by_stem.setdefault(name.upper(), name)
    close = difflib.get_close_matches(key_text.upper(), list(by_stem), n=8, cutoff=0.6)
    names = []
    for stem in close:
        if by_stem[stem] not in names:
            names.append(show(by_stem[stem]))
    hint = "closest: %s; " % ", ".join(names[:5]) if names else ""
    raise LookupError("no chart %s in the database (%s`marlune info %s` lists all %d chart%s)"
                      % (show(repr(key)), hint, show(db), len(chart_list), "" if len(chart_list) == 1 else "s"))
