"""Readers of the two tile archive formats `marlune serve` takes.

MBTiles 1.3 is an SQLite file: table `tiles` (zoom_level, tile_column,
tile_row, tile_data) with rows counted from the south (TMS), table
`metadata` (name, value).

PMTiles version 3, all integers little-endian:

    OFFSET  SIZE  DESCRIPTION
         0     7  "PMTiles"
         7     1  version, 3
         8     8  root directory offset      16  8  root directory length
        24     8  metadata offset            32  8  metadata length (JSON)
        40     8  leaf directories offset    48  8  leaf directories length
        56     8  tile data offset           64  8  tile data length
        72    24  addressed tiles, tile entries, tile contents (counts)
        96     1  clustered                  97  1  internal compression
        98     1  tile compression           99  1  tile type (1: MVT)
       100     2  min zoom, max zoom        102 16  min lon, min lat, max lon,
                                                    max lat (int32, 1e-7 degrees)
       118     1  centre zoom               119  8  centre lon, lat (int32, 1e-7)

A directory (compressed by the internal compression) is a varint entry
count, then the entries' tile ids (each a varint difference to the one
before), run lengths, lengths, and offsets (0: right after the previous
entry's data; otherwise offset + 1), each as a column of varints. An entry
of run length 0 points to a leaf directory (offset into the leaf
directories); otherwise it covers tile ids [id, id + run length) that all
share its data. Tile ids number the tiles zoom by zoom, each zoom's tiles
along a Hilbert curve.

Both readers return tiles uncompressed, b"" for a tile the archive lacks,
and raise ValueError for a file that is not what it claims to be.
"""
import gzip
import json
import os
import sqlite3
import struct
import threading
import zlib

from .tilefile import tile_id  # noqa: F401 (the reader's ids are the writer's)

HEADER = struct.Struct("<7sB8Q3QBBBBBBiiiiBii")
assert HEADER.size == 127
MAX_ZOOM = 30
# Bounds on what a damaged file may make us read or decode.
_MAX_DIRECTORY_BYTES = 64 << 20
_MAX_DIRECTORY_DEPTH = 4
_COMPRESSION = {0: "unknown", 1: "none", 2: "gzip", 3: "brotli", 4: "zstd"}


def gunzip_if_needed(data):
    """Tile data as stored: MBTiles writers commonly gzip it."""
    if data[:2] == b"\x1f\x8b":
        return gzip.decompress(data)
    return data


def file_version(path):
    """An ETag part that changes whenever the file is rewritten."""
    st = os.stat(path)
    return "%x-%x" % (st.st_mtime_ns, st.st_size)


class MBTiles:
    def __init__(self, path):
        self.path = path
        self._local = threading.local()
        conn = self._conn()
        try:
            rows = dict(conn.execute("SELECT name, value FROM metadata").fetchall())
            conn.execute("SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles LIMIT 0")
        except sqlite3.DatabaseError as e:
            raise ValueError("%s is not an MBTiles file: %s" % (path, e))
        self._meta = rows

    def _conn(self):
        # One read-only connection per serving thread: sqlite3 objects stay
        # on the thread that made them.
        conn = getattr(self._local, "conn", None)
        if conn is None:
            from urllib.parse import quote
            conn = sqlite3.connect("file:%s?mode=ro" % quote(os.path.abspath(self.path)),
                                   uri=True, check_same_thread=True)
            self._local.conn = conn
        return conn

    def tile(self, z, x, y):
        row = self._conn().execute(
            "SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? "
            "AND tile_row = ?", (z, x, (1 << z) - 1 - y)).fetchone()
        return gunzip_if_needed(bytes(row[0])) if row and row[0] else b""

    def version(self):
        return file_version(self.path)

    def metadata(self):
        m = self._meta
        out = {}
        for key in ("minzoom", "maxzoom"):
            if key in m:
                out[key] = int(m[key])
        for key in ("bounds", "center"):
            if key in m:
                out[key] = [float(v) for v in str(m[key]).split(",")]
        if "json" in m:
            try:
                extra = json.loads(m["json"])
            except ValueError:
                extra = {}
            out.update({k: v for k, v in extra.items() if k not in out})
        return out


def _varints(buf, pos, count, limit):
    """`count` varints from buf[pos:limit]; returns (values, new pos)."""
    out = []
    for _ in range(count):
        value, shift = 0, 0
        while True:
            if pos >= limit:
                raise ValueError("directory ends inside a number")
            b = buf[pos]
            pos += 1
            value |= (b & 0x7F) << shift
            if b < 0x80:
                break
            shift += 7
            if shift > 63:
                raise ValueError("directory number too long")
        out.append(value)
    return out, pos


def parse_directory(data):
    """[(tile_id, offset, length, run_length)] of a decompressed directory."""
    (n,), pos = _varints(data, 0, 1, len(data))
    if n > len(data):  # every entry takes at least one byte per column
        raise ValueError("directory claims %d entries in %d bytes" % (n, len(data)))
    deltas, pos = _varints(data, pos, n, len(data))
    runs, pos = _varints(data, pos, n, len(data))
    lengths, pos = _varints(data, pos, n, len(data))
    offsets, pos = _varints(data, pos, n, len(data))
    entries, tile_id = [], 0
    for i in range(n):
        tile_id += deltas[i]
        if offsets[i] == 0:
            if i == 0:
                raise ValueError("first directory entry has no offset")
            offset = entries[-1][1] + entries[-1][2]
        else:
            offset = offsets[i] - 1
        entries.append((tile_id, offset, lengths[i], runs[i]))
    return entries


class PMTiles:
    def __init__(self, path):
        self.path = path
        self._lock = threading.Lock()
        self._leaves = {}
        with open(path, "rb") as f:
            head = f.read(HEADER.size)
            self._size = os.fstat(f.fileno()).st_size
        if len(head) < HEADER.size or head[:7] != b"PMTiles":
            raise ValueError("%s is not a PMTiles file" % path)
        h = HEADER.unpack(head)
        if h[1] != 3:
            raise ValueError("%s: PMTiles version %d, only 3 is read" % (path, h[1]))
        (self._root_off, self._root_len, self._meta_off, self._meta_len, self._leaf_off,
         self._leaf_len, self._data_off, self._data_len) = h[2:10]
        self._internal, self._tile_comp, tile_type = h[14], h[15], h[16]
        for what, comp in (("directories", self._internal), ("tiles", self._tile_comp)):
            if comp not in (1, 2) and not (what == "tiles" and comp == 0):
                raise ValueError("%s: %s compressed as %s, which is not read"
                                 % (path, what, _COMPRESSION.get(comp, str(comp))))
        if tile_type != 1:
            raise ValueError("%s: tile type %d, not vector tiles" % (path, tile_type))
        self.minzoom, self.maxzoom = h[17], h[18]
        self._bounds = [v / 1e7 for v in h[19:23]]
        self._center = [h[24] / 1e7, h[25] / 1e7, h[23]]
        for off, length in ((self._root_off, self._root_len), (self._meta_off, self._meta_len),
                            (self._leaf_off, self._leaf_len), (self._data_off, self._data_len)):
            if off + length > self._size:
                raise ValueError("%s: a section lies beyond the end of the file" % path)
        self._root = parse_directory(self._read_internal(self._root_off, self._root_len))

    def _read(self, offset, length):
        if length > _MAX_DIRECTORY_BYTES * 4 or offset + length > self._size:
            raise ValueError("%s: entry beyond the end of the file" % self.path)
        with open(self.path, "rb") as f:
            f.seek(offset)
            data = f.read(length)
        if len(data) != length:
            raise ValueError("%s: file shorter than its entries" % self.path)
        return data

    def _read_internal(self, offset, length):
        if length > _MAX_DIRECTORY_BYTES:
            raise ValueError("%s: directory too large" % self.path)
        data = self._read(offset, length)
        return _decompress(data, self._internal, _MAX_DIRECTORY_BYTES)

    def _leaf(self, offset, length):
        key = (offset, length)
        with self._lock:
            entries = self._leaves.get(key)
        if entries is None:
            if offset + length > self._leaf_len:
                raise ValueError("%s: leaf directory beyond its section" % self.path)
            entries = parse_directory(self._read_internal(self._leaf_off + offset, length))
            with self._lock:
                if len(self._leaves) > 256:
                    self._leaves.clear()
                self._leaves[key] = entries
        return entries

    def tile(self, z, x, y):
        tid = tile_id(z, x, y)
        entries = self._root
        for _ in range(_MAX_DIRECTORY_DEPTH):
            e = _find(entries, tid)
            if e is None:
                return b""
            _, offset, length, run = e
            if run:
                if offset + length > self._data_len:
                    raise ValueError("%s: tile beyond the tile data" % self.path)
                data = self._read(self._data_off + offset, length)
                return _decompress(data, self._tile_comp, 1 << 30)
            entries = self._leaf(offset, length)
        raise ValueError("%s: leaf directories nested too deep" % self.path)

    def version(self):
        return file_version(self.path)

    def metadata(self):
        out = {"minzoom": self.minzoom, "maxzoom": self.maxzoom, "bounds": self._bounds,
               "center": self._center}
        if self._meta_len:
            try:
                extra = json.loads(self._read_internal(self._meta_off, self._meta_len))
            except ValueError:
                extra = {}
            if isinstance(extra, dict):
                out.update({k: v for k, v in extra.items() if k not in out})
        return out


def _find(entries, tid):
    """The entry holding tile id `tid`: the last entry at or before it,
    when it is a leaf pointer or its run reaches `tid`."""
    lo, hi = 0, len(entries) - 1
    while lo <= hi:
        mid = (lo + hi) // 2
        if entries[mid][0] < tid:
            lo = mid + 1
        elif entries[mid][0] > tid:
            hi = mid - 1
        else:
            return entries[mid]
    if hi >= 0:
        e = entries[hi]
        if e[3] == 0 or tid - e[0] < e[3]:
            return e
    return None


def _decompress(data, compression, limit):
    if compression == 2:
        d = zlib.decompressobj(16 + zlib.MAX_WBITS)
        out = d.decompress(data, limit)
        if d.unconsumed_tail:
            raise ValueError("compressed data expands beyond %d bytes" % limit)
        return out
    return data


def open_archive(path):
    """MBTiles or PMTiles by the file's first bytes."""
    with open(path, "rb") as f:
        head = f.read(16)
    if head.startswith(b"PMTiles"):
        return PMTiles(path)
    if head.startswith(b"SQLite format 3\x00"):
        return MBTiles(path)
    raise ValueError("%s is neither an MBTiles nor a PMTiles file" % path)
