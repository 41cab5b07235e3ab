"""`marlune tiles`: the vector tiles of a chart database (made by the native
TileSource) written to an MBTiles 1.3 or a PMTiles version 3 file.

Both files are written under a temporary name beside the output and renamed
at the end, so an interruption leaves no half file under the output name.
An MBTiles file remembers the version and coverage box of each chart it was
made from (metadata `marlune_charts`), so that `--update` rewrites only the
tiles that meet the old or new coverage of the charts that changed.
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
    """{chart name: {"version": "EDITION.UPDATE", "band": n, "bounds": [w, s, e, n]}}
    of a SpatiaLite chart database: what --update compares."""
    conn = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
    try:
        tables = {r[0] for r in conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        version = ("v.EDITION || '.' || v.UPDATE_NUMBER" if "CHART_VERSION" in tables else "''")
        join_v = ("LEFT JOIN CHART_VERSION AS v ON v.CHART_UID = f.CHART_UID"
                  if "CHART_VERSION" in tables else "")
        cov = "idx_CHART_COVERAGE_Geometry" in tables
        box = "i.xmin, i.ymin, i.xmax, i.ymax, c.USAGE_BAND" if cov else "NULL, NULL, NULL, NULL, NULL"
        join_c = ("LEFT JOIN idx_CHART_COVERAGE_Geometry AS i ON i.pkid = f.CHART_UID "
                  "LEFT JOIN CHART_COVERAGE AS c ON c.CHART_UID = f.CHART_UID") if cov else ""
        out = {}
        for name, ver, w, s, e, n, band in conn.execute(
                "SELECT f.CHART_NAME, %s, %s FROM CHART_FILE_NAME AS f %s %s"
                % (version, box, join_v, join_c)):
            out[name] = {"version": ver or "", "band": band,
                         "bounds": None if w is None else [w, s, e, n]}
        return out
    finally:
        conn.close()


def changed_boxes(old, new):
    """The coverage boxes (old and new) of the charts that came, went or
    changed version; None when the change reaches every tile (the set's
    bands changed, so which band is the coarsest may have too)."""
    bands = lambda states: sorted({s["band"] for s in states.values() if s["band"] is not None})
    if bands(old) != bands(new):
        return None
    boxes = []
    for name in sorted(set(old) | set(new)):
        a, b = old.get(name), new.get(name)
        if a is not None and b is not None and a["version"] == b["version"] \
                and a["bounds"] == b["bounds"] and a["band"] == b["band"]:
            continue
        for state in (a, b):
            if state is None:
                continue
            if state["bounds"] is None:
                return None
            boxes.append(tuple(state["bounds"]))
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


def write_mbtiles(source, path, minzoom, maxzoom, boxes, extra, progress):
    meta = source.metadata()
    tmp = _temporary(path)
    try:
        conn = sqlite3.connect(tmp)
        try:
            conn.executescript(_MBTILES_SCHEMA)
            conn.execute("BEGIN")
            _insert_tiles(conn, source, minzoom, maxzoom, boxes, progress)
            rows = _mbtiles_metadata(meta, minzoom, maxzoom, os.path.basename(path), extra)
            conn.executemany("INSERT INTO metadata VALUES (?, ?)", sorted(rows.items()))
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


def update_mbtiles(source, path, boxes, minzoom, maxzoom, extra, progress):
    """Deletes the tiles of zooms minzoom..maxzoom meeting `boxes` and makes
    them again, in one transaction (an interruption leaves the file as it
    was). Returns the number of tiles deleted."""
    meta = source.metadata()
    conn = sqlite3.connect(path)
    try:
        conn.execute("BEGIN IMMEDIATE")
        deleted = 0
        for z in range(minzoom, maxzoom + 1):
            for box in boxes:
                xa, xb, ya, yb = tiles_meeting(box, z)
                top = (1 << z) - 1
                deleted += conn.execute(
                    "DELETE FROM tiles WHERE zoom_level = ? AND tile_column BETWEEN ? AND ? "
                    "AND tile_row BETWEEN ? AND ?", (z, xa, xb, top - yb, top - ya)).rowcount
        _insert_tiles(conn, source, minzoom, maxzoom, boxes, progress)
        rows = _mbtiles_metadata(meta, minzoom, maxzoom, os.path.basename(path), extra)
        conn.execute("DELETE FROM metadata")
        conn.executemany("INSERT INTO metadata VALUES (?, ?)", sorted(rows.items()))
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


def write_pmtiles(source, path, minzoom, maxzoom, boxes, extra, progress):
    meta = source.metadata()
    tmp = _temporary(path)
    data_tmp = tmp + ".data"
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
            index.sort()
            entries = []  # (tile id, offset, length, run length)
            unique = []   # (offset in data_tmp, length) of each stored tile, in order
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
            metadata = dict(_mbtiles_metadata(meta, minzoom, maxzoom,
                                              os.path.basename(path), extra))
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
        os.replace(tmp, path)
    finally:
        _remove(data_tmp)
        _remove(tmp)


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
        if kind != "mbtiles" or is_pg:
            raise TileError("--update rewrites MBTiles files made from a SpatiaLite database")
        if not os.path.isfile(output):
            raise TileError("--update: no such file: %s" % output)
        stored = read_mbtiles_metadata(output)
        if "marlune_charts" not in stored:
            raise TileError("--update: %s was not made by marlune tiles" % output)
        minzoom = int(stored["minzoom"]) if minzoom is None else minzoom
        maxzoom = int(stored["maxzoom"]) if maxzoom is None else maxzoom
        stored_bbox = json.loads(stored.get("marlune_bbox", "null"))
        if (minzoom, maxzoom) != (int(stored["minzoom"]), int(stored["maxzoom"])) or \
                (bbox is not None and list(bbox) != stored_bbox):
            raise TileError("--update keeps the file's zooms and box; write a new file to change them")
        bbox = stored_bbox
        boxes = changed_boxes(json.loads(stored["marlune_charts"]), states)
        extra = _extra(states, bbox)
        if boxes is None:
            update = False  # the set's bands changed: every tile may change
        elif not boxes:
            summary.update(tiles=0, bytes=0, seconds=0.0, per_zoom={}, up_to_date=True)
            return summary
        else:
            if bbox is not None:
                boxes = [b for b in (_intersect(b, bbox) for b in boxes) if b]
            summary["deleted"] = update_mbtiles(source, output, boxes, minzoom, maxzoom, extra,
                                                progress)
            summary["boxes"] = boxes

    if not update:
        minzoom = meta["minzoom"] if minzoom is None else minzoom
        maxzoom = meta["maxzoom"] if maxzoom is None else maxzoom
        if not 0 <= minzoom <= maxzoom <= 24:
            raise TileError("zooms must satisfy 0 <= minzoom <= maxzoom <= 24")
        boxes = [tuple(bbox)] if bbox else None
        extra = _extra(states, list(bbox) if bbox else None)
        writer = write_mbtiles if kind == "mbtiles" else write_pmtiles
        writer(source, output, minzoom, maxzoom, boxes, extra, progress)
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
