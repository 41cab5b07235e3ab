"""A PostgreSQL database read and written through `psql`, so that the tool
stays standard-library Python: the project of a PostGIS set (`marlune
qgis`) needs a few queries and one table of styles.

Connection parameters come from the URL (or libpq string) as given; a
password is never put into a project: QGIS finds it, like psql, in the
user's ~/.pgpass or pg_service.conf (or needs none, as the loopback role of
scripts/postgres.sh).
"""
import re
import shutil
import subprocess
from urllib.parse import parse_qs, unquote, urlsplit

_SEP, _NULL = "\x1f", "\x01null"


class PgError(Exception):
    """psql is missing, cannot connect, or a statement failed."""


def conninfo(db):
    """libpq connection text of a postgresql:// URL or a PG:... string."""
    return db[3:] if db.startswith("PG:") else db


def parts(db):
    """{dbname, host, port, user, service, sslmode}: the connection's parts
    that a QGIS data source names (no password)."""
    text = conninfo(db)
    out = {}
    if re.match(r"^postgres(ql)?://", text):
        u = urlsplit(text)
        if u.hostname:
            out["host"] = unquote(u.hostname)
        if u.port:
            out["port"] = str(u.port)
        if u.username:
            out["user"] = unquote(u.username)
        if u.path.strip("/"):
            out["dbname"] = unquote(u.path.strip("/"))
        for key, values in parse_qs(u.query).items():
            if key in ("host", "port", "user", "dbname", "service", "sslmode"):
                out[key] = values[-1]
    else:
        for key, value in re.findall(r"(\w+)\s*=\s*('(?:[^'\\]|\\.)*'|\S+)", text):
            if key in ("host", "port", "user", "dbname", "service", "sslmode"):
                out[key] = value.strip("'")
    return out


def literal(text):
    return "NULL" if text is None else "'%s'" % str(text).replace("'", "''")


def ident(name):
    return '"%s"' % name.replace('"', '""')


def query(db, sql):
    """Rows of one statement, each a list of texts (None for NULL)."""
    out = _psql(db, ["-A", "-t", "-F", _SEP, "-P", "null=" + _NULL, "-c", sql])
    # Not splitlines(): it also splits at the control characters psql is
    # given as separators.
    return [[None if v == _NULL else v for v in line.split(_SEP)]
            for line in out.split("\n") if line]


def execute(db, script):
    """Runs an SQL script in one transaction."""
    _psql(db, ["-1", "-q", "-f", "-"], script)


def _psql(db, args, stdin=None):
    if not shutil.which("psql"):
        raise PgError("psql is not installed (Debian package postgresql-client)")
    p = subprocess.run(["psql", "-X", "-w", "-v", "ON_ERROR_STOP=1", "-d", conninfo(db)] + args,
                       input=stdin, capture_output=True, text=True, timeout=600)
    if p.returncode != 0:
        raise PgError(p.stderr.strip().splitlines()[-1] if p.stderr.strip() else
                      "psql failed with status %d" % p.returncode)
    return p.stdout
