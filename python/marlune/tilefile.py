"""`marlune tiles`: the vector tiles of a chart database (made by the native
TileSource) written to an MBTiles 1.3 or a PMTiles version 3 file.

Both files are written under a temporary name beside the output and renamed
at the end, so an interruption leaves no half file under the output name.
An MBTiles file remembers the version and coverage of each chart it was
made from (metadata `marlune_charts`) and digests of each chart's rows per
cell of a fine grid (table `marlune_chart_cells`), so that `--update`
rewrites only the tiles that meet the old or new coverage box of the charts
that came, went or changed coverage, band or scale, and of a chart that was
updated in place only those that meet a cell whose rows changed (at the
low zooms, a cell whose rows drawn there changed).
"""
import gzip
import hashlib
import json
import math
import os
import sqlite3
import struct
import sys
import time

_WORLD_HALF = 20037508.342789244
_BUFFER = 64 / 4096  # the tiles' clip buffer, as a share of a tile's side
_PG_PREFIXES = ("postgresql://", "postgres://", "PG:")


class TileError(Exception):
    """A tiling that cannot be done as asked (the message says why)."""


def _gzip(data):
    return gzip.compress(data, compresslevel=6, mtime=0)


# --- what the tiles are made from ------------------------------------------

def chart_states(db):
    """{chart name: {"version": "EDITION.UPDATE", "band": n, "bounds": [w, s, e, n],
    "coverage": digest}} of a SpatiaLite chart database: what --update
    compares. The digest stands for what the one-chart rule takes of the
    chart (its coverage, band, scale and identifier)."""
    conn = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
    try:
        tables = {r[0] for r in conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        version = ("v.EDITION || '.' || v.UPDATE_NUMBER" if "CHART_VERSION" in tables else "''")
        join_v = ("LEFT JOIN CHART_VERSION AS v ON v.CHART_UID = f.CHART_UID"
                  if "CHART_VERSION" in tables else "")
        cov = "idx_CHART_COVERAGE_Geometry" in tables
        box = ("i.xmin, i.ymin, i.xmax, i.ymax, c.USAGE_BAND, c.CHART_SCALE, c.Geometry"
               if cov else "NULL, NULL, NULL, NULL, NULL, NULL, NULL")
        join_c = ("LEFT JOIN idx_CHART_COVERAGE_Geometry AS i ON i.pkid = f.CHART_UID "
                  "LEFT JOIN CHART_COVERAGE AS c ON c.CHART_UID = f.CHART_UID") if cov else ""
        out = {}
        for uid, name, ver, w, s, e, n, band, scale, geometry in conn.execute(
                "SELECT f.CHART_UID, f.CHART_NAME, %s, %s FROM CHART_FILE_NAME AS f %s %s"
                % (version, box, join_v, join_c)):
            rule = hashlib.sha1(repr((uid, band, scale)).encode() + (geometry or b""))
            out[name] = {"version": ver or "", "band": band,
                         "bounds": None if w is None else [w, s, e, n],
                         "coverage": rule.hexdigest()[:16]}
        return out
    finally:
        conn.close()


def changed_boxes(old, new, skip=()):
    """The coverage boxes (old and new) of the charts that came, went or
    changed version; None when the change reaches every tile (the set's
    bands changed, so which band is the coarsest may have too; or the
    database has no coverage at all, when every chart is drawn everywhere).
    A chart without coverage in a database that has some is never drawn:
    its change reaches no tile. The charts of `skip` are left out (their
    cells tell what changed)."""
    bands = lambda states: sorted({s["band"] for s in states.values() if s["band"] is not None})
    if bands(old) != bands(new):
        return None
    without_coverage = not bands(new)
    boxes = []
    for name in sorted(set(old) | set(new)):
        if name in skip:
            continue
        a, b = old.get(name), new.get(name)
        if a is not None and b is not None and a["version"] == b["version"] \
                and a["bounds"] == b["bounds"] and a["band"] == b["band"]:
            continue
        for state in (a, b):
            if state is None:
                continue
            if state["bounds"] is None:
                if without_coverage:
                    return None
                continue
            boxes.append(tuple(state["bounds"]))
    return boxes


def updated_in_place(old_states, new_states):
    """The charts of another version whose coverage, band and scale stayed."""
    out = []
    for name in sorted(set(old_states) & set(new_states)):
        a, b = old_states[name], new_states[name]
        if a["version"] != b["version"] and a.get("coverage") is not None and all(
                a.get(k) == b.get(k) for k in ("coverage", "bounds", "band")):
            out.append(name)
    return out


def changed_cells(old_states, new_states, old_cells, new_cells):
    """The charts updated in place (same coverage, band and scale, another
    version) whose stored cells tell what changed: (names, all, low), the
    cells (x, y) where their rows changed, and where those a low zoom draws
    did. A chart of `new_cells` missing from `old_cells` is left out of
    names (its coverage box is retiled whole)."""
    names, every, low = [], set(), set()
    for name in updated_in_place(old_states, new_states):
        if name not in old_cells or name not in new_cells:
            continue
        names.append(name)
        before, after = old_cells[name], new_cells[name]
        for cell in set(before) | set(after):
            x, y = before.get(cell), after.get(cell)
            if x is None or y is None or x[0] != y[0]:
                every.add(cell)
            if (x[1] if x else 0) != (y[1] if y else 0):
                low.add(cell)
    return names, every, low


def redrawn_charts(old_states, new_states, in_place, boxes):
    """The charts whose features may differ anywhere: those updated in
    place, those that came, went or changed, and those meeting a changed
    coverage box (a coarser chart containing them, or a finer one covering
    their rows, may have come or gone)."""
    out = set(in_place)
    for name in set(old_states) | set(new_states):
        state = new_states.get(name)
        if old_states.get(name) != state:
            out.add(name)
        elif state["bounds"] is not None and any(_intersect(b, state["bounds"]) for b in boxes):
            out.add(name)
    return sorted(out)


def cell_boxes(cells, zoom):
    """Boxes (degrees) covering the cells (x, y) of the grid of `zoom`: a
    row of neighbouring cells is one box; each a little wider than its
    cells, so that nothing on their edges is lost to rounding."""
    n = 1 << zoom
    lat = lambda y: math.degrees(math.atan(math.sinh(math.pi * (1 - 2 * y / n))))
    pad = 1e-9
    boxes = []
    for y in sorted({c[1] for c in cells}):
        xs = sorted(c[0] for c in cells if c[1] == y)
        start = prev = xs[0]
        for x in xs[1:] + [None]:
            if x is not None and x == prev + 1:
                prev = x
                continue
            boxes.append((start * 360.0 / n - 180 - pad, lat(y + 1) - pad,
                          (prev + 1) * 360.0 / n - 180 + pad, lat(y) + pad))
            if x is not None:
                start = prev = x
    return boxes


def tiles_meeting(box, z):
    """The (x, y) ranges of zoom z whose tile, with its clip buffer, meets
    the box (degrees): the tiles a change there can reach."""
    n = 1 << z
    span = 2 * _WORLD_HALF / n

    def merc(lon, lat):
        lat = max(-85.0511287798, min(85.0511287798, lat))
        return (lon * _WORLD_HALF / 180.0,
                math.log(math.tan((90.0 + lat) * math.pi / 360.0)) * _WORLD_HALF / math.pi)

    (x0, y0), (x1, y1) = merc(box[0], box[1]), merc(box[2], box[3])
    pad = span * _BUFFER
    xa = max(0, int(math.floor((x0 - pad + _WORLD_HALF) / span)))
    xb = min(n - 1, int(math.floor((x1 + pad + _WORLD_HALF) / span)))
    ya = max(0, int(math.floor((_WORLD_HALF - y1 - pad) / span)))
    yb = min(n - 1, int(math.floor((_WORLD_HALF - y0 + pad) / span)))
    return xa, xb, ya, yb


# --- progress ---------------------------------------------------------------

class Progress:
    """One line, rewritten in place on a terminal (every few seconds a new
    line otherwise), counting tiles and bytes per zoom."""

    def __init__(self, out, every=None):
        self.out = out
        self.tty = hasattr(out, "isatty") and out.isatty()
        self.every = every if every is not None else (0.5 if self.tty else 10.0)
        self.start = self.last = self.tick = time.monotonic()
        self.tiles = 0
        self.bytes = 0
        self.per_zoom = {}
        self.shown = False

    def add(self, z, size):
        """A tile of zoom z made: the time since the last one is its zoom's
        (a block's rows read at its first tile count there)."""
        now = time.monotonic()
        self.tiles += 1
        self.bytes += size
        entry = self.per_zoom.setdefault(z, [0, 0, 0.0])
        entry[0] += 1
        entry[1] += size
        entry[2] += now - self.tick
        self.tick = now
        if now - self.last >= self.every:
            self.last = now
            self.show("zoom %d" % z)

    def show(self, where):
        line = "  %s: %d tiles, %.1f MB, %.0f s" % (where, self.tiles, self.bytes / 1e6,
                                                    time.monotonic() - self.start)
        if self.tty:
            self.out.write("\r" + line + "\x1b[K")
        else:
            self.out.write(line + "\n")
        self.out.flush()
        self.shown = True

    def done(self):
        if self.shown and self.tty:
            self.out.write("\n")
            self.out.flush()


# --- MBTiles ----------------------------------------------------------------

def _mbtiles_metadata(meta, minzoom, maxzoom, name, extra):
    bounds = meta["bounds"]
    centre = ((bounds[0] + bounds[2]) / 2, (bounds[1] + bounds[3]) / 2)
    layers = []
    for layer in meta["vector_layers"]:
        layers.append({"id": layer["id"], "fields": dict(sorted(layer["fields"].items())),
                       "minzoom": minzoom, "maxzoom": maxzoom})
    rows = {
        "name": name,
        "format": "pbf",
        "type": "overlay",
        "version": "1",
        "description": "Chart set drawn as one chart (marlune)",
        "bounds": "%.6f,%.6f,%.6f,%.6f" % tuple(bounds),
        "center": "%.6f,%.6f,%d" % (centre[0], centre[1], (minzoom + maxzoom) // 2),
        "minzoom": str(minzoom),
        "maxzoom": str(maxzoom),
        "json": json.dumps({"vector_layers": layers}, sort_keys=True),
    }
    rows.update(extra)
    return rows


_MBTILES_SCHEMA = """
CREATE TABLE metadata (name TEXT, value TEXT);
CREATE UNIQUE INDEX metadata_name ON metadata (name);
CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);
CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);
"""

# The digests of --update: per chart and cell of the grid of CELL_ZOOM, of
# all its rows there and of those the low zooms draw (hexadecimal).
_CELLS_SCHEMA = """
CREATE TABLE IF NOT EXISTS marlune_chart_cells (chart TEXT, cell_zoom INTEGER,
    x INTEGER, y INTEGER, rows TEXT, low_rows TEXT);
CREATE INDEX IF NOT EXISTS marlune_chart_cells_chart ON marlune_chart_cells (chart);
"""


def write_cells(conn, zoom, charts, replace=False):
    for statement in _CELLS_SCHEMA.split(";"):
        if statement.strip():
            conn.execute(statement)
    for name, cells in sorted(charts.items()):
        if replace:
            conn.execute("DELETE FROM marlune_chart_cells WHERE chart = ?", (name,))
        conn.executemany("INSERT INTO marlune_chart_cells VALUES (?, ?, ?, ?, ?, ?)",
                         [(name, zoom, x, y, "%016x" % a, "%016x" % b)
                          for x, y, a, b in sorted(cells)])


def read_cells(path, zoom):
    """{chart: {(x, y): (digest, low digest)}} stored in an MBTiles file;
    None when it has none of this grid."""
    conn = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        rows = conn.execute("SELECT chart, cell_zoom, x, y, rows, low_rows "
                            "FROM marlune_chart_cells").fetchall()
    except sqlite3.DatabaseError:
        return None
    finally:
        conn.close()
    out = {}
    for chart, z, x, y, a, b in rows:
        if z != zoom:
            return None
        out.setdefault(chart, {})[(x, y)] = (int(a, 16), int(b, 16))
    return out


def _cells_dict(charts):
    return {name: {(x, y): (a, b) for x, y, a, b in cells} for name, cells in charts.items()}


def _insert_tiles(conn, source, minzoom, maxzoom, boxes, progress):
    batch = []

    def on_tile(z, x, y, data):
        batch.append((z, x, (1 << z) - 1 - y, _gzip(data)))
        progress.add(z, len(data))
        if len(batch) >= 500:
            conn.executemany("INSERT OR REPLACE INTO tiles VALUES (?, ?, ?, ?)", batch)
            del batch[:]
        return True

    source.walk(minzoom, maxzoom, boxes, on_tile)
    conn.executemany("INSERT OR REPLACE INTO tiles VALUES (?, ?, ?, ?)", batch)


def write_mbtiles(source, path, minzoom, maxzoom, boxes, extra, progress, cells=None, meta=None):
    meta = meta or source.metadata()
    tmp = _temporary(path)
    try:
        conn = sqlite3.connect(tmp)
        try:
            conn.executescript(_MBTILES_SCHEMA)
            conn.execute("BEGIN")
            _insert_tiles(conn, source, minzoom, maxzoom, boxes, progress)
            rows = _mbtiles_metadata(meta, minzoom, maxzoom, os.path.basename(path), extra)
            conn.executemany("INSERT INTO metadata VALUES (?, ?)", sorted(rows.items()))
            if cells is not None:
                write_cells(conn, cells[0], cells[2])
            conn.commit()
        finally:
            conn.close()
        os.replace(tmp, path)
    finally:
        _remove(tmp)


def read_mbtiles_metadata(path):
    conn = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        return dict(conn.execute("SELECT name, value FROM metadata"))
    except sqlite3.DatabaseError as e:
        raise TileError("%s is not an MBTiles file: %s" % (path, e))
    finally:
        conn.close()


def tiles_meeting_boxes(boxes, z):
    """The tiles (x, y) of zoom z that meet one of the boxes, sorted."""
    out = set()
    for box in boxes:
        xa, xb, ya, yb = tiles_meeting(box, z)
        out.update((x, y) for x in range(xa, xb + 1) for y in range(ya, yb + 1))
    return sorted(out)


def _patch_tiles(conn, source, patch, minzoom, maxzoom, progress):
    """Makes the tiles of the patch (boxes, first zoom, last zoom, charts)
    out of the stored ones: only the named charts' features made again.
    Returns the number of stored tiles replaced or deleted."""
    tiles = patched_tiles(patch, minzoom, maxzoom)
    rows = [conn.execute("SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? "
                         "AND tile_row = ?", (z, x, (1 << z) - 1 - y)).fetchone()
            for z, x, y in tiles]
    made = source.patch(tiles, [gzip.decompress(r[0]) if r else b"" for r in rows], patch[3])
    for (z, x, y), row, new in zip(tiles, rows, made):
        if new:
            conn.execute("INSERT OR REPLACE INTO tiles VALUES (?, ?, ?, ?)",
                         (z, x, (1 << z) - 1 - y, _gzip(new)))
            progress.add(z, len(new))
        elif row:
            conn.execute("DELETE FROM tiles WHERE zoom_level = ? AND tile_column = ? AND "
                         "tile_row = ?", (z, x, (1 << z) - 1 - y))
    return sum(1 for row in rows if row)


def patched_tiles(patch, minzoom, maxzoom):
    boxes, first, last, _ = patch
    return [(z, x, y) for z in range(max(first, minzoom), min(last, maxzoom) + 1)
            for x, y in tiles_meeting_boxes(boxes, z)]


def update_mbtiles(source, path, selections, minzoom, maxzoom, extra, progress, cells=None,
                   patch=None, meta=None):
    """Deletes the tiles of each selection (boxes, first zoom, last zoom)
    within minzoom..maxzoom and makes them again, and patches those of
    `patch` (see _patch_tiles), in one transaction (an interruption leaves
    the file as it was); `cells` (zoom, charts) replace those charts'
    stored digests. Returns the number of tiles deleted or replaced."""
    meta = meta or source.metadata()
    conn = sqlite3.connect(path)
    try:
        conn.execute("BEGIN IMMEDIATE")
        deleted = 0
        if patch is not None:
            deleted += _patch_tiles(conn, source, patch, minzoom, maxzoom, progress)
        for boxes, first, last in selections:
            first, last = max(first, minzoom), min(last, maxzoom)
            if not boxes or first > last:
                continue
            for z in range(first, last + 1):
                top = (1 << z) - 1
                for box in boxes:
                    xa, xb, ya, yb = tiles_meeting(box, z)
                    deleted += conn.execute(
                        "DELETE FROM tiles WHERE zoom_level = ? AND tile_column BETWEEN ? AND ? "
                        "AND tile_row BETWEEN ? AND ?", (z, xa, xb, top - yb, top - ya)).rowcount
            _insert_tiles(conn, source, first, last, boxes, progress)
        rows = _mbtiles_metadata(meta, minzoom, maxzoom, os.path.basename(path), extra)
        conn.execute("DELETE FROM metadata")
        conn.executemany("INSERT INTO metadata VALUES (?, ?)", sorted(rows.items()))
        if cells is not None:
            write_cells(conn, cells[0], cells[1], replace=True)
        conn.commit()
        return deleted
    finally:
        conn.close()


# --- PMTiles version 3 --------------------------------------------------------
#
# File layout:
#   offset  size  content
#   0       127   header (below)
#   127     ...   root directory (gzip), within the first 16 KiB
#   ...           metadata, JSON (gzip)
#   ...           leaf directories (gzip each)
#   ...           tile data, in tile id order (identical tiles stored once)
#
# Header, little endian:
#   0 "PMTiles" 7 | 7 version (3) u8 | 8 root dir offset u64 | 16 root dir length u64
#   24 metadata offset u64 | 32 metadata length u64 | 40 leaf dirs offset u64
#   48 leaf dirs length u64 | 56 tile data offset u64 | 64 tile data length u64
#   72 addressed tiles u64 | 80 tile entries u64 | 88 tile contents u64
#   96 clustered u8 | 97 internal compression u8 | 98 tile compression u8
#   99 tile type u8 | 100 min zoom u8 | 101 max zoom u8
#   102 min lon e7 i32 | 106 min lat e7 i32 | 110 max lon e7 i32 | 114 max lat e7 i32
#   118 centre zoom u8 | 119 centre lon e7 i32 | 123 centre lat e7 i32
# Compression: 1 none, 2 gzip. Tile type: 1 MVT.
#
# A directory: varint entry count, then the entries' tile id deltas, run
# lengths, lengths, and offsets (0: right after the previous entry's data;
# else offset + 1), each column as varints. Run length 0: a leaf directory.

PMTILES_HEADER = struct.Struct("<7sBQQQQQQQQQQQBBBBBBiiiiBii")
_ROOT_LIMIT = 16384 - 127


def tile_id(z, x, y):
    """The tile's Hilbert id: the tiles of lower zooms first, then the
    position along the Hilbert curve of zoom z."""
    acc = ((1 << (2 * z)) - 1) // 3
    d = 0
    s = 1 << z >> 1
    while s > 0:
        rx = 1 if x & s else 0
        ry = 1 if y & s else 0
        d += s * s * ((3 * rx) ^ ry)
        if ry == 0:
            if rx == 1:
                x = s - 1 - x
                y = s - 1 - y
            x, y = y, x
        s >>= 1
    return acc + d


def tile_zxy(tid):
    """The tile (z, x, y) of a Hilbert id: tile_id undone."""
    z = 0
    while ((1 << (2 * (z + 1))) - 1) // 3 <= tid:
        z += 1
    d, x, y, s = tid - ((1 << (2 * z)) - 1) // 3, 0, 0, 1
    while s < (1 << z):
        rx = 1 & (d // 2)
        ry = 1 & (d ^ rx)
        if ry == 0:
            if rx == 1:
                x, y = s - 1 - x, s - 1 - y
            x, y = y, x
        x += s * rx
        y += s * ry
        d //= 4
        s *= 2
    return z, x, y


def _varint(n, out):
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)


def encode_directory(entries):
    """entries: (tile_id, offset, length, run_length), sorted by tile id."""
    out = bytearray()
    _varint(len(entries), out)
    last = 0
    for e in entries:
        _varint(e[0] - last, out)
        last = e[0]
    for e in entries:
        _varint(e[3], out)
    for e in entries:
        _varint(e[2], out)
    for i, e in enumerate(entries):
        if i > 0 and e[1] == entries[i - 1][1] + entries[i - 1][2]:
            _varint(0, out)
        else:
            _varint(e[1] + 1, out)
    return _gzip(bytes(out))


def _directories(entries):
    """The root directory and the leaf directories' bytes."""
    root = encode_directory(entries)
    if len(root) <= _ROOT_LIMIT:
        return root, b""
    size = 4096
    while True:
        leaves = bytearray()
        pointers = []
        for i in range(0, len(entries), size):
            chunk = encode_directory(entries[i:i + size])
            pointers.append((entries[i][0], len(leaves), len(chunk), 0))
            leaves += chunk
        root = encode_directory(pointers)
        if len(root) <= _ROOT_LIMIT:
            return root, bytes(leaves)
        size *= 2


def _write_archive(path, tmp, data, index, meta, minzoom, maxzoom, extra):
    """Writes the archive to `tmp` from the gzip tiles in the open file
    `data`, index [(tile id, offset in data, length)]; returns the archive's
    token (see sidecar)."""
    index.sort()
    entries = []  # (tile id, offset, length, run length)
    unique = []   # (offset in data, length) of each stored tile, in order
    seen = {}
    size = 0
    for tid, offset, length in index:
        data.seek(offset)
        digest = hashlib.sha1(data.read(length)).digest()
        at = seen.get(digest)
        if at is None:
            at = seen[digest] = size
            unique.append((offset, length))
            size += length
        last = entries[-1] if entries else None
        if last and last[1] == at and last[0] + last[3] == tid:
            entries[-1] = (last[0], last[1], last[2], last[3] + 1)
        else:
            entries.append((tid, at, length, 1))
    root, leaves = _directories(entries)
    bounds = meta["bounds"]
    metadata = dict(_mbtiles_metadata(meta, minzoom, maxzoom, os.path.basename(path), extra))
    metadata["vector_layers"] = json.loads(metadata.pop("json"))["vector_layers"]
    metadata_bytes = _gzip(json.dumps(metadata, sort_keys=True).encode())
    root_off = 127
    meta_off = root_off + len(root)
    leaf_off = meta_off + len(metadata_bytes)
    data_off = leaf_off + len(leaves)
    e7 = lambda v: int(round(v * 1e7))
    header = PMTILES_HEADER.pack(
        b"PMTiles", 3, root_off, len(root), meta_off, len(metadata_bytes),
        leaf_off, len(leaves), data_off, size,
        sum(e[3] for e in entries), len(entries), len(unique),
        1, 2, 2, 1, minzoom, maxzoom,
        e7(bounds[0]), e7(bounds[1]), e7(bounds[2]), e7(bounds[3]),
        (minzoom + maxzoom) // 2, e7((bounds[0] + bounds[2]) / 2),
        e7((bounds[1] + bounds[3]) / 2))
    with open(tmp, "wb") as out:
        out.write(header)
        out.write(root)
        out.write(metadata_bytes)
        out.write(leaves)
        for offset, length in unique:
            data.seek(offset)
            out.write(data.read(length))
    return _token(header + root + metadata_bytes)


def _token(head):
    return hashlib.sha1(head).hexdigest()


# A PMTiles archive cannot be edited in place, and a reader fetches its
# JSON metadata whole: the digests of --update, one row per chart and
# cell, go to a sidecar beside it (FILE.pmtiles.cells, an SQLite file with
# the MBTiles' table marlune_chart_cells) that names the archive it
# belongs to by a token (a digest of the archive's header, root directory
# and metadata). A sidecar that is missing or names another archive is
# ignored: --update then retiles each changed chart's box whole.

def sidecar(path):
    return path + ".cells"


def _write_sidecar(path, token, zoom, charts, base=None):
    """The sidecar of the archive `path` under a temporary name: a copy of
    `base` (a valid sidecar) with the charts' cells replaced, or those
    alone; returns the temporary name, for the caller to rename."""
    tmp = _temporary(sidecar(path))
    _remove(tmp)
    if base is not None:
        with open(base, "rb") as src, open(tmp, "wb") as dst:
            dst.write(src.read())
    conn = sqlite3.connect(tmp)
    try:
        conn.execute("CREATE TABLE IF NOT EXISTS metadata (name TEXT PRIMARY KEY, value TEXT)")
        conn.execute("INSERT OR REPLACE INTO metadata VALUES ('archive', ?)", (token,))
        write_cells(conn, zoom, charts, replace=base is not None)
        conn.commit()
    finally:
        conn.close()
    return tmp


def read_pmtiles_archive(path):
    """({tile id: (offset in the file, length)}, JSON metadata, token) of a
    PMTiles archive as write_pmtiles writes it."""
    from .tilefiles import parse_directory
    with open(path, "rb") as f:
        head = f.read(PMTILES_HEADER.size)
        if len(head) < PMTILES_HEADER.size or head[:7] != b"PMTiles":
            raise TileError("%s is not a PMTiles file" % path)
        h = PMTILES_HEADER.unpack(head)
        root_off, root_len, meta_off, meta_len, leaf_off, leaf_len, data_off = h[2:9]
        if h[1] != 3 or h[14:17] != (2, 2, 1):
            raise TileError("--update: %s was not made by marlune tiles" % path)
        f.seek(root_off)
        root = f.read(root_len)
        f.seek(meta_off)
        metadata_bytes = f.read(meta_len)
        index = {}
        pending = [parse_directory(gzip.decompress(root))]
        while pending:
            for tid, offset, length, run in pending.pop():
                if run == 0:
                    f.seek(leaf_off + offset)
                    pending.append(parse_directory(gzip.decompress(f.read(length))))
                    continue
                for k in range(run):
                    index[tid + k] = (data_off + offset, length)
    metadata = json.loads(gzip.decompress(metadata_bytes))
    return index, metadata, _token(head + root + metadata_bytes)


def read_sidecar_cells(path, token, zoom):
    """The cells of the archive's sidecar (as read_cells), None when it has
    none or they belong to another archive."""
    side = sidecar(path)
    if not os.path.isfile(side):
        return None
    conn = sqlite3.connect("file:%s?mode=ro" % side, uri=True)
    try:
        row = conn.execute("SELECT value FROM metadata WHERE name = 'archive'").fetchone()
    except sqlite3.DatabaseError:
        return None
    finally:
        conn.close()
    return read_cells(side, zoom) if row and row[0] == token else None


def write_pmtiles(source, path, minzoom, maxzoom, boxes, extra, progress, cells=None, meta=None):
    meta = meta or source.metadata()
    tmp = _temporary(path)
    data_tmp = tmp + ".data"
    side_tmp = None
    try:
        index = []  # (tile id, offset in data_tmp, length)
        with open(data_tmp, "w+b") as data:
            def on_tile(z, x, y, tile):
                blob = _gzip(tile)
                index.append((tile_id(z, x, y), data.tell(), len(blob)))
                data.write(blob)
                progress.add(z, len(tile))
                return True

            source.walk(minzoom, maxzoom, boxes, on_tile)
            token = _write_archive(path, tmp, data, index, meta, minzoom, maxzoom, extra)
        if cells is not None:
            # The sidecar first: cut between the two renames, it names an
            # archive that is not there and is ignored.
            side_tmp = _write_sidecar(path, token, cells[0], cells[2])
            os.replace(side_tmp, sidecar(path))
        os.replace(tmp, path)
    finally:
        for name in (data_tmp, tmp, side_tmp):
            if name:
                _remove(name)


def update_pmtiles(source, path, selections, minzoom, maxzoom, extra, progress, cells, patch,
                   index, sidecar_valid, meta=None):
    """update_mbtiles for a PMTiles archive (`index` as read_pmtiles_archive
    gives it): the archive written again under a temporary name out of the
    old one's tiles that stay and the new ones, then renamed over it (an
    interruption leaves the old archive); the sidecar's cells replaced."""
    meta = meta or source.metadata()
    tmp = _temporary(path)
    data_tmp = tmp + ".data"
    side_tmp = None
    try:
        with open(path, "rb") as old, open(data_tmp, "w+b") as data:
            made = {}  # tile id -> (offset in data_tmp, length); None: no tile now

            def stored(tid):
                at = index.get(tid)
                if at is None:
                    return b""
                old.seek(at[0])
                return gzip.decompress(old.read(at[1]))

            def put(z, x, y, tile):
                tid = tile_id(z, x, y)
                if not tile:
                    made[tid] = None
                    return True
                blob = _gzip(tile)
                made[tid] = (data.tell(), len(blob))
                data.write(blob)
                progress.add(z, len(tile))
                return True

            by_zoom = {}

            def stored_meeting(z, box):
                """The stored tiles' ids of zoom z meeting the box: over the
                tiles of its range, or over the stored ones when fewer."""
                xa, xb, ya, yb = tiles_meeting(box, z)
                if (xb - xa + 1) * (yb - ya + 1) <= 4096:
                    return [tid for tid in (tile_id(z, x, y) for x in range(xa, xb + 1)
                                            for y in range(ya, yb + 1)) if tid in index]
                if not by_zoom:
                    for tid in index:
                        tz, tx, ty = tile_zxy(tid)
                        by_zoom.setdefault(tz, []).append((tx, ty, tid))
                return [tid for x, y, tid in by_zoom.get(z, ())
                        if xa <= x <= xb and ya <= y <= yb]

            tiles = patched_tiles(patch, minzoom, maxzoom)
            made_now = source.patch(tiles, [stored(tile_id(*t)) for t in tiles], patch[3])
            for (z, x, y), tile in zip(tiles, made_now):
                put(z, x, y, tile)
            for boxes, first, last in selections:
                first, last = max(first, minzoom), min(last, maxzoom)
                if not boxes or first > last:
                    continue
                for z in range(first, last + 1):
                    for box in boxes:
                        for tid in stored_meeting(z, box):
                            made.setdefault(tid, None)
                source.walk(first, last, boxes, put)
            entries = [(tid, at[0], at[1]) for tid, at in made.items() if at is not None]
            for tid, (offset, length) in index.items():
                if tid not in made:
                    old.seek(offset)
                    entries.append((tid, data.tell(), length))
                    data.write(old.read(length))
            token = _write_archive(path, tmp, data, entries, meta, minzoom, maxzoom, extra)
        side_tmp = _write_sidecar(path, token, cells[0], cells[1],
                                  sidecar(path) if sidecar_valid else None)
        os.replace(side_tmp, sidecar(path))
        os.replace(tmp, path)
        return sum(1 for tid in made if tid in index)
    finally:
        for name in (data_tmp, tmp, side_tmp):
            if name:
                _remove(name)


# --- the command --------------------------------------------------------------

def _temporary(path):
    folder, name = os.path.split(os.path.abspath(path))
    return os.path.join(folder, ".%s.%d.part" % (name, os.getpid()))


def _remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def _format(path):
    ext = os.path.splitext(path)[1].lower()
    if ext == ".mbtiles":
        return "mbtiles"
    if ext == ".pmtiles":
        return "pmtiles"
    raise TileError("-o: the output must be a .mbtiles or .pmtiles file: %s" % path)


def run(db, output, minzoom=None, maxzoom=None, bbox=None, update=False, schema="public",
        out=sys.stdout, progress_out=sys.stderr):
    """The command's work; returns a summary dict (tiles, bytes, seconds,
    per_zoom, and for an update the tiles deleted or "up_to_date")."""
    import _marlune_core
    kind = _format(output)
    if not os.path.isdir(os.path.dirname(os.path.abspath(output))):
        raise TileError("-o: no such folder: %s" % os.path.dirname(os.path.abspath(output)))
    is_pg = db.startswith(_PG_PREFIXES)
    if not is_pg and not os.path.isfile(db):
        raise TileError("no such database: %s" % db)
    try:
        source = _marlune_core.TileSource(db, schema)
    except (RuntimeError, ValueError) as e:
        raise TileError(str(e))
    meta = source.metadata()
    states = {} if is_pg else chart_states(db)
    start = time.monotonic()
    progress = Progress(progress_out)
    summary = {"format": kind}

    if update:
        if is_pg:
            raise TileError("--update rewrites files made from a SpatiaLite database")
        if not os.path.isfile(output):
            raise TileError("--update: no such file: %s" % output)
        zoom, low_below, _ = source.chart_cells(["\0"])  # the grid, of no chart
        if kind == "mbtiles":
            stored = read_mbtiles_metadata(output)
            old_cells = read_cells(output, zoom)
        else:
            index, stored, token = read_pmtiles_archive(output)
            old_cells = read_sidecar_cells(output, token, zoom)
        if "marlune_charts" not in stored:
            raise TileError("--update: %s was not made by marlune tiles" % output)
        minzoom = int(stored["minzoom"]) if minzoom is None else minzoom
        maxzoom = int(stored["maxzoom"]) if maxzoom is None else maxzoom
        stored_bbox = json.loads(stored.get("marlune_bbox", "null"))
        if (minzoom, maxzoom) != (int(stored["minzoom"]), int(stored["maxzoom"])) or \
                (bbox is not None and list(bbox) != stored_bbox):
            raise TileError("--update keeps the file's zooms and box; write a new file to change them")
        bbox = stored_bbox
        old_states = json.loads(stored["marlune_charts"])
        in_place = updated_in_place(old_states, states) if old_cells is not None else []
        new_cells = _cells_dict(source.chart_cells(in_place)[2]) if in_place else {}
        names, every, low = changed_cells(old_states, states, old_cells or {}, new_cells)
        boxes = changed_boxes(old_states, states, skip=set(names))
        extra = _extra(states, bbox)
        if boxes is None:
            update = False  # the set's bands changed: every tile may change
        elif not boxes and not names:
            summary.update(tiles=0, bytes=0, seconds=0.0, per_zoom={}, up_to_date=True)
            return summary
        else:
            clip = (lambda bs: [b for b in (_intersect(b, bbox) for b in bs) if b]) \
                if bbox is not None else list
            # The low zooms change with the cells whose rows drawn there did.
            # Their tiles are patched: a low tile holds rows from far and
            # wide, and only the features of the charts whose rows or rule
            # may have changed are made again (the others' rows and rule
            # stayed, so did their features).
            patch = (clip(boxes + cell_boxes(low, zoom)), 0, low_below - 1,
                     redrawn_charts(old_states, states, names, boxes))
            selections = [(clip(boxes + cell_boxes(every, zoom)), low_below, 24)]
            # The stored digests made again: of the charts that changed, and
            # of those whose COVERED flags a changed coverage may have set.
            if old_cells is None:
                refresh = list(states)
            else:
                refresh = [n for n in states if n not in names and (
                    old_states.get(n) != states[n] or any(
                        _intersect(b, states[n]["bounds"]) for b in boxes
                        if states[n]["bounds"]))]
            charts = {n: [(x, y, a, b) for (x, y), (a, b) in new_cells[n].items()]
                      for n in names}
            if refresh:
                charts.update(source.chart_cells(refresh)[2])
            charts.update({n: [] for n in old_states if n not in states})
            progress.tick = time.monotonic()  # what came before is no zoom's
            if kind == "mbtiles":
                summary["deleted"] = update_mbtiles(source, output, selections, minzoom,
                                                    maxzoom, extra, progress, (zoom, charts),
                                                    patch, meta)
            else:
                summary["deleted"] = update_pmtiles(source, output, selections, minzoom,
                                                    maxzoom, extra, progress, (zoom, charts),
                                                    patch, index, old_cells is not None, meta)
            summary["boxes"] = [patch[:3]] + selections

    if not update:
        minzoom = meta["minzoom"] if minzoom is None else minzoom
        maxzoom = meta["maxzoom"] if maxzoom is None else maxzoom
        if not 0 <= minzoom <= maxzoom <= 24:
            raise TileError("zooms must satisfy 0 <= minzoom <= maxzoom <= 24")
        boxes = [tuple(bbox)] if bbox else None
        extra = _extra(states, list(bbox) if bbox else None)
        cells = None if is_pg else source.chart_cells()
        if kind == "mbtiles":
            write_mbtiles(source, output, minzoom, maxzoom, boxes, extra, progress, cells, meta)
        else:
            write_pmtiles(source, output, minzoom, maxzoom, boxes, extra, progress, cells, meta)
    progress.done()
    summary.update(tiles=progress.tiles, bytes=progress.bytes,
                   seconds=time.monotonic() - start, per_zoom=progress.per_zoom,
                   minzoom=minzoom, maxzoom=maxzoom)
    return summary


def _extra(states, bbox):
    return {"marlune_charts": json.dumps(states, sort_keys=True),
            "marlune_bbox": json.dumps(bbox)}


def _intersect(a, b):
    w, s, e, n = max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3])
    return (w, s, e, n) if w <= e and s <= n else None
