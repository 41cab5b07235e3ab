"""Read-only views of a converted database through Python's own sqlite3.

The converter writes the chart catalogue CHART_FILE_NAME (CHART_UID,
CHART_NAME, CHART_SCALE, CHART_LEVEL) and layer tables named by a prefix and
the chart level, each with CHARTID, RCID, OBJL, its own columns and a
SpatiaLite `Geometry` column. Nothing here needs the SpatiaLite extension:
counts are plain SQL, geometry is decoded by `blob`.
"""
import difflib
import os
import re
import sqlite3
from urllib.request import pathname2url

from . import blob

# Layer table prefixes in the order the converter creates them; the tiled
# tables are written only by callers of the core that ask for them.
LAYER_PREFIXES = (
    "AREA_COMMON_A_", "AREA_COMMON_L_", "AREA_COMMON_M_", "LINE_COMMON_ML_",
    "POINT_COMMON_ICON_", "POINT_SOUNDG_", "AREA_DEPARE_", "AREA_LNDARE_",
    "AREA_DRGARE_", "AREA_OBSTRN_", "AREA_DEPARE_TILED_", "AREA_LNDARE_TILED_",
)
_LAYER_NAME = re.compile(r"^(%s)(\d+)$" % "|".join(re.escape(p) for p in LAYER_PREFIXES))


class DatabaseError(Exception):
    """The file is missing or is not a database of this converter."""


def connect(path):
    """Opens `path` read-only. REQUIRES: nothing else holds a write lock for
    long; the converter commits per layer, so reads between cells are safe."""
    if not os.path.isfile(path):
        raise DatabaseError("no such database: %s" % path)
    try:
        conn = sqlite3.connect("file:%s?mode=ro" % pathname2url(os.path.abspath(path)), uri=True)
        conn.execute("SELECT count(*) FROM sqlite_master").fetchone()
    except sqlite3.DatabaseError as e:
        raise DatabaseError("%s: %s" % (path, e))
    return conn


def layer_tables(conn):
    """Names of the layer tables present, in creation order then level."""
    names = [r[0] for r in conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
    found = []
    for name in names:
        m = _LAYER_NAME.match(name)
        if m:
            found.append((LAYER_PREFIXES.index(m.group(1)), int(m.group(2)), name))
    return [name for _, _, name in sorted(found)]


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


def chart_extents(conn):
    """{CHARTID: (west, south, east, north)} in degrees over the geometry of
    every layer row; rows without a position or whose blob is damaged add
    nothing."""
    boxes = {}
    for t in layer_tables(conn):
        for chart_id, data in conn.execute('SELECT CHARTID, "Geometry" FROM "%s" '
                                           'WHERE "Geometry" IS NOT NULL' % t):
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


def table_counts(conn):
    """{layer table: number of rows}."""
    return {t: conn.execute('SELECT count(*) FROM "%s"' % t).fetchone()[0]
            for t in layer_tables(conn)}


def counts_by_chart(conn):
    """{CHARTID: {layer table: number of rows}}, tables without rows of a
    chart left out."""
    result = {}
    for t in layer_tables(conn):
        for chart_id, n in conn.execute('SELECT CHARTID, count(*) FROM "%s" GROUP BY CHARTID' % t):
            result.setdefault(chart_id, {})[t] = n
    return result


def snapshot(path):
    """(charts, table counts) of the database at `path`; both empty when the
    file does not exist yet or cannot be read as a database."""
    try:
        conn = connect(path)
    except DatabaseError:
        return [], {}
    try:
        return charts(conn), table_counts(conn)
    except sqlite3.DatabaseError:
        return [], {}
    finally:
        conn.close()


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
            raise LookupError("%r names %d charts: %s" % (key, len(hits),
                                                          ", ".join(c["name"] for c in hits)))
    if not chart_list:
        raise LookupError("no chart %r: the database holds no charts" % (key,))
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
            names.append(by_stem[stem])
    hint = "closest: %s; " % ", ".join(names[:5]) if names else ""
    raise LookupError("no chart %r in the database (%s`marlune info %s` lists all %d chart%s)"
                      % (key, hint, db, len(chart_list), "" if len(chart_list) == 1 else "s"))
