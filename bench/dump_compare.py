"""Two SpatiaLite databases of the converter compared table by table: every
row of every table (spatial index shadow tables among them) in rowid
order, blobs byte for byte, leaving out only the columns that hold the
time of writing.

    python3 bench/dump_compare.py A.sqlite B.sqlite [--quiet]

Prints one line per table that differs (or is in one database only) and
exits 1 when any does; with the R-tree shadow tables equal too, the spatial
index was built by the same inserts in the same order.
"""
import hashlib
import sqlite3
import sys

# Columns stamped with the time they were written.
_TIMES = {"last_insert", "last_update", "last_delete", "last_verified", "update_time",
          "timestamp"}


def digests(path):
    con = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        out = {}
        names = [r[0] for r in con.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE "
            "'CREATE VIRTUAL TABLE%' ORDER BY name")]
        for name in names:
            cols = [r[1] for r in con.execute('PRAGMA table_info("%s")' % name)]
            kept = [c for c in cols if c.lower() not in _TIMES]
            has_rowid = not con.execute(
                "SELECT 1 FROM sqlite_master WHERE name = ? AND sql LIKE '%WITHOUT ROWID%'",
                (name,)).fetchone()
            order = "rowid" if has_rowid else ", ".join('"%s"' % c for c in cols)
            h = hashlib.sha256()
            n = 0
            sel = ", ".join('"%s"' % c for c in kept)
            for row in con.execute('SELECT %s FROM "%s" ORDER BY %s' % (sel, name, order)):
                h.update(repr(row).encode())
                n += 1
            out[name] = (n, h.hexdigest())
        return out
    finally:
        con.close()


def main(argv):
    a, b = digests(argv[1]), digests(argv[2])
    quiet = "--quiet" in argv
    bad = 0
    for name in sorted(set(a) | set(b)):
        if a.get(name) != b.get(name):
            bad += 1
            print("differs: %s %s / %s" % (name, a.get(name, ("absent",))[0],
                                           b.get(name, ("absent",))[0]))
        elif not quiet:
            print("same:    %s (%d rows)" % (name, a[name][0]))
    print("%d of %d tables differ" % (bad, len(set(a) | set(b))))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
