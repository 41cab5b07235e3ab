"""What each applied update changed: CHART_UPDATE_LOG, read with Python's
own sqlite3 (geometry decoded by blob.py).

The table has one row per feature changed by each applied update of a
chart's current edition: CHART_UID, EDITION, UPDATE_NUMBER, ISSUE_DATE
(YYYYMMDD), RCID, OBJL, CHANGE ('inserted', 'deleted', 'attributes',
'geometry'; a feature changed in both ways has two rows) and Geometry (after
the update; before it for a deleted feature; SRID 4326, any type).

For a QGIS project: CHANGES_LAYER names the table and its columns, and
qgis_changes_layer() gives the name and data source of a "changes" layer.
"""

from . import blob

LOG_TABLE = "CHART_UPDATE_LOG"
CHANGE_KINDS = ("inserted", "deleted", "attributes", "geometry")

# What a QGIS project needs to show the log as a layer of its own.
CHANGES_LAYER = dict(name="changes", table=LOG_TABLE, geometry_column="Geometry",
                     key_column="PK_UID", srid=4326, category_column="CHANGE")

def has_log(conn):
    return conn.execute("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                        (LOG_TABLE,)).fetchone()[0] > 0


def normalize_date(text):
    """YYYYMMDD from YYYYMMDD or YYYY-MM-DD; ValueError otherwise."""
    digits = text.strip().replace("-", "")
    if len(digits) != 8 or not digits.isdigit():
        raise ValueError("not a date (YYYY-MM-DD or YYYYMMDD): %r" % text)
    return digits


def read_log(conn, chart_uid=None, update=None, since=None):
    """The log rows as dicts (uid, chart, edition, update, issue_date, rcid,
    objl, change, extent), in chart, update, RCID order; `since` is a
    YYYYMMDD date: rows of updates issued on it or later. Empty when the
    database has no log."""
    if not has_log(conn):
        return []
    where, args = [], []
    if chart_uid is not None:
        where.append("l.CHART_UID = ?")
        args.append(chart_uid)
    if update is not None:
        where.append("l.UPDATE_NUMBER = ?")
        args.append(update)
    if since is not None:
        where.append("l.ISSUE_DATE >= ?")
        args.append(since)
    order = {k: i for i, k in enumerate(CHANGE_KINDS)}
    rows = conn.execute(
        "SELECT l.CHART_UID, c.CHART_NAME, l.EDITION, l.UPDATE_NUMBER, l.ISSUE_DATE, l.RCID, "
        "l.OBJL, l.CHANGE, l.Geometry FROM %s l LEFT JOIN CHART_FILE_NAME c "
        "ON c.CHART_UID = l.CHART_UID%s ORDER BY l.CHART_UID, l.UPDATE_NUMBER, l.RCID"
        % (LOG_TABLE, " WHERE " + " AND ".join(where) if where else ""), args).fetchall()
    out = []
    for uid, name, edition, number, issued, rcid, objl, change, geometry in rows:
        try:
            box = blob.extent(geometry)
        except blob.BlobError:
            box = None
        out.append(dict(uid=uid, chart=name, edition=edition, update=number, issue_date=issued,
                        rcid=rcid, objl=objl, change=change,
                        extent=list(box) if box else None))
    out.sort(key=lambda r: (r["uid"], r["update"], r["rcid"], order.get(r["change"], 9)))
    return out


def qgis_changes_layer(db_path):
    """(layer name, SpatiaLite data source URI) of the "changes" layer: the
    log's rows, to be styled by CHANGES_LAYER["category_column"]."""
    uri = "dbname='%s' table=\"%s\" (%s)" % (db_path.replace("'", "\\'"), LOG_TABLE,
                                            CHANGES_LAYER["geometry_column"])
    return CHANGES_LAYER["name"], uri
