"""`marlune serve` over HTTP: what it answers and what it refuses, from
synthetic tile files (no native module, no browser), and the PMTiles reader
against archives written here from the format's description."""
import gzip
import http.client
import json
import os
import sqlite3
import struct
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "python"))

from marlune import serve, tilefiles  # noqa: E402


def write_mbtiles(path, tiles, minzoom=0, maxzoom=14, compress=True):
    """tiles: {(z, x, y): bytes}, y counted from the north (XYZ)."""
    conn = sqlite3.connect(path)
    conn.execute("CREATE TABLE metadata (name TEXT, value TEXT)")
    conn.execute("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, "
                 "tile_row INTEGER, tile_data BLOB)")
    meta = {"name": "t", "format": "pbf", "minzoom": str(minzoom), "maxzoom": str(maxzoom),
            "bounds": "60.8,-32.6,61.3,-32.3", "center": "61.0,-32.5,9",
            "json": json.dumps({"vector_layers": [{"id": "AREA_DEPARE", "fields": {}}]})}
    conn.executemany("INSERT INTO metadata VALUES (?, ?)", meta.items())
    for (z, x, y), data in tiles.items():
        conn.execute("INSERT INTO tiles VALUES (?, ?, ?, ?)",
                     (z, x, (1 << z) - 1 - y, gzip.compress(data) if compress else data))
    conn.commit()
    conn.close()


def _varint(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def _directory(entries):
    """entries: [(tile_id, offset, length, run_length)], ids ascending."""
    out = bytearray(_varint(len(entries)))
    last = 0
    for e in entries:
        out += _varint(e[0] - last)
        last = e[0]
    for e in entries:
        out += _varint(e[3])
    for e in entries:
        out += _varint(e[2])
    for i, e in enumerate(entries):
        contiguous = i > 0 and e[1] == entries[i - 1][1] + entries[i - 1][2]
        out += _varint(0 if contiguous else e[1] + 1)
    return bytes(out)


def write_pmtiles(path, tiles, leaf_size=None, minzoom=0, maxzoom=14):
    """A version 3 archive of {(z, x, y): bytes}, directories and tiles
    gzipped; with `leaf_size`, the root points to leaf directories of that
    many entries. Tiles with equal bytes share their data (one run or one
    offset), as writers dedupe them."""
    ids = sorted((tilefiles.tile_id(z, x, y), data) for (z, x, y), data in tiles.items())
    data_section, entries, seen = bytearray(), [], {}
    for tid, data in ids:
        blob = gzip.compress(data)
        if entries and entries[-1][0] + entries[-1][3] == tid and seen.get(blob) == entries[-1][1]:
            last = entries[-1]
            entries[-1] = (last[0], last[1], last[2], last[3] + 1)
            continue
        if blob not in seen:
            seen[blob] = len(data_section)
            data_section += blob
        entries.append((tid, seen[blob], len(blob), 1))
    leaves = bytearray()
    if leaf_size:
        root = []
        for i in range(0, len(entries), leaf_size):
            chunk = gzip.compress(_directory(entries[i:i + leaf_size]))
            root.append((entries[i][0], len(leaves), len(chunk), 0))
            leaves += chunk
        root_dir = gzip.compress(_directory(root))
    else:
        root_dir = gzip.compress(_directory(entries))
    meta = gzip.compress(json.dumps({"vector_layers": [{"id": "AREA_DEPARE"}]}).encode())
    root_off = 127
    meta_off = root_off + len(root_dir)
    leaf_off = meta_off + len(meta)
    data_off = leaf_off + len(leaves)
    header = tilefiles.HEADER.pack(
        b"PMTiles", 3, root_off, len(root_dir), meta_off, len(meta), leaf_off, len(leaves),
        data_off, len(data_section), len(tiles), len(entries), len(seen), 1, 2, 2, 1,
        minzoom, maxzoom, int(60.8e7), int(-32.6e7), int(61.3e7), int(-32.3e7), 9,
        int(61.0e7), int(-32.5e7))
    with open(path, "wb") as f:
        f.write(header + root_dir + meta + bytes(leaves) + bytes(data_section))


def fake_node_modules(folder):
    dist = os.path.join(folder, "maplibre-gl", "dist")
    os.makedirs(dist)
    with open(os.path.join(dist, "maplibre-gl.js"), "w") as f:
        f.write("/* stand-in */ var maplibregl = {};\n" * 40)
    with open(os.path.join(dist, "maplibre-gl.css"), "w") as f:
        f.write(".maplibregl-map {}\n")
    # What must never be reachable through the server.
    with open(os.path.join(folder, "maplibre-gl", "package.json"), "w") as f:
        f.write('{"name": "maplibre-gl"}')


class ServerCase(unittest.TestCase):
    """A server on a free loopback port over a synthetic tile file."""

    TILE = b"\x1a\x05layer" * 50  # only bytes to the server

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        nm = os.path.join(cls.tmp.name, "node_modules")
        fake_node_modules(nm)
        cls._env = os.environ.get("MARLUNE_NODE_MODULES")
        os.environ["MARLUNE_NODE_MODULES"] = nm
        cls.path = os.path.join(cls.tmp.name, "set.mbtiles")
        write_mbtiles(cls.path, {(9, 348, 305): cls.TILE, (9, 348, 306): b"\x1a\x01x"},
                      minzoom=6, maxzoom=14)
        cls.server = serve.make_server(cls.path, "127.0.0.1", 0)
        cls.port = cls.server.server_address[1]
        cls.thread = threading.Thread(target=cls.server.serve_forever, daemon=True)
        cls.thread.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        if cls._env is None:
            os.environ.pop("MARLUNE_NODE_MODULES", None)
        else:
            os.environ["MARLUNE_NODE_MODULES"] = cls._env
        cls.tmp.cleanup()

    def request(self, method, path, headers=None, raw=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            if raw is not None:
                conn.connect()
                conn.sock.sendall(raw)
                resp = http.client.HTTPResponse(conn.sock, method="GET")
                resp.begin()
            else:
                conn.request(method, path, headers=headers or {})
                resp = conn.getresponse()
            body = resp.read()
            return resp.status, dict((k.lower(), v) for k, v in resp.getheaders()), body
        finally:
            conn.close()


class RequestTable(ServerCase):
    def test_answers(self):
        # (method, path, status): what is served and what is refused.
        cases = [
            ("GET", "/", 200), ("HEAD", "/", 200), ("GET", "/app.js", 200),
            ("GET", "/app.css", 200), ("GET", "/style.json", 200),
            ("GET", "/classes.json", 200), ("GET", "/maplibre-gl.js", 200),
            ("GET", "/maplibre-gl.css", 200), ("GET", "/style.json?v=2", 200),
            ("GET", "/tiles/9/348/305.pbf", 200), ("GET", "/tiles/9/348/305.pbf?x=1", 200),
            # no features: empty, not an error the map would report
            ("GET", "/tiles/9/0/0.pbf", 204),
            # outside the tiles' zooms, and beyond any zoom
            ("GET", "/tiles/5/0/0.pbf", 404), ("GET", "/tiles/15/0/0.pbf", 404),
            ("GET", "/tiles/31/0/0.pbf", 400), ("GET", "/tiles/999/0/0.pbf", 400),
            # x or y beyond 2^z - 1, malformed numbers and names
            ("GET", "/tiles/9/512/0.pbf", 400), ("GET", "/tiles/9/0/512.pbf", 400),
            ("GET", "/tiles/9/-1/0.pbf", 400), ("GET", "/tiles/9/1.5/0.pbf", 400),
            ("GET", "/tiles/9/348/305.png", 400), ("GET", "/tiles/9/348/305", 400),
            ("GET", "/tiles/9/348/305.pbf/..", 400), ("GET", "/tiles/x/y/z.pbf", 400),
            ("GET", "/tiles/9/99999999999/0.pbf", 400), ("GET", "/tiles/", 400),
            ("GET", "/tiles/9/%33%34%38/305.pbf", 400),
            # nothing outside the page's own files
            ("GET", "/../../../../etc/passwd", 404), ("GET", "/%2e%2e/%2e%2e/etc/passwd", 404),
            ("GET", "//etc/passwd", 404), ("GET", "/index.html/../../serve.py", 404),
            ("GET", "/web/app.js", 404), ("GET", "/serve.py", 404),
            ("GET", "/maplibre-gl/package.json", 404),
            ("GET", "/node_modules/maplibre-gl/package.json", 404),
            ("GET", "/symbols/../serve.py", 404), ("GET", "/symbols/NOSUCH.svg", 404),
            ("GET", "/app.js%00.png", 404), ("GET", "/APP.JS", 404),
            ("GET", "/" + "a" * 5000, 404),
            # methods
            ("POST", "/", 405), ("PUT", "/tiles/9/348/305.pbf", 405), ("DELETE", "/", 405),
            ("OPTIONS", "/", 405), ("PATCH", "/style.json", 405),
        ]
        for method, path, status in cases:
            with self.subTest(method=method, path=path):
                got, headers, body = self.request(method, path)
                self.assertEqual(got, status, body[:200])
                if status == 405:
                    self.assertEqual(headers.get("allow"), "GET, HEAD")

    def test_raw_requests(self):
        cases = [
            # absolute-form and relative request targets name no file here
            (b"GET http://example.org/etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400),
            (b"GET ../etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400),
            # another site's page reaching the loopback through its own name
            (b"GET / HTTP/1.1\r\nHost: attacker.example:8080\r\n\r\n", 421),
            (b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", 200),
            (b"GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", 200),
            (b"BREW / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 501),
        ]
        for raw, status in cases:
            with self.subTest(raw=raw[:40]):
                got, _, _ = self.request(None, None, raw=raw)
                self.assertEqual(got, status)

    def test_head_has_no_body(self):
        status, headers, body = self.request("HEAD", "/tiles/9/348/305.pbf")
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(int(headers["content-length"]), len(self.TILE))


class Encoding(ServerCase):
    def test_gzip_when_asked(self):
        for path in ("/tiles/9/348/305.pbf", "/maplibre-gl.js", "/style.json"):
            with self.subTest(path=path):
                status, plain_h, plain = self.request("GET", path)
                status, gz_h, packed = self.request("GET", path,
                                                    {"Accept-Encoding": "br, gzip;q=0.8"})
                self.assertEqual(status, 200)
                self.assertNotIn("content-encoding", plain_h)
                self.assertEqual(gz_h.get("content-encoding"), "gzip")
                self.assertEqual(gzip.decompress(packed), plain)
                self.assertIn("Accept-Encoding", gz_h.get("vary", ""))
                # The two forms are different bytes: different validators.
                self.assertNotEqual(plain_h["etag"], gz_h["etag"])
        _, h, _ = self.request("GET", "/style.json", {"Accept-Encoding": "gzip;q=0, br"})
        self.assertNotIn("content-encoding", h)

    def test_tile_served_as_stored(self):
        status, headers, body = self.request("GET", "/tiles/9/348/305.pbf")
        self.assertEqual(body, self.TILE)
        self.assertEqual(headers["content-type"], "application/vnd.mapbox-vector-tile")


class Revalidation(unittest.TestCase):
    """ETags follow the tile file: 304 while it is unchanged, new tags and
    new content once it is rewritten."""

    def test_etag_follows_the_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            nm = os.path.join(tmp, "node_modules")
            fake_node_modules(nm)
            old = os.environ.get("MARLUNE_NODE_MODULES")
            os.environ["MARLUNE_NODE_MODULES"] = nm
            try:
                path = os.path.join(tmp, "a.mbtiles")
                write_mbtiles(path, {(9, 348, 305): b"first" * 100})
                server = serve.make_server(path, "127.0.0.1", 0)
                server.app.VERSION_TTL = 0.0
                threading.Thread(target=server.serve_forever, daemon=True).start()
                case = ServerCase()
                case.port = server.server_address[1]
                try:
                    tags = {}
                    for p in ("/tiles/9/348/305.pbf", "/style.json", "/"):
                        status, h, _ = case.request("GET", p)
                        tags[p] = h["etag"]
                        self.assertIn("no-cache", h["cache-control"])
                        for given in (h["etag"], 'W/' + h["etag"], '"x", ' + h["etag"]):
                            status, h2, body = case.request("GET", p, {"If-None-Match": given})
                            self.assertEqual((status, body), (304, b""), (p, given))
                        status, _, _ = case.request("GET", p, {"If-None-Match": '"other"'})
                        self.assertEqual(status, 200)
                    _, h, _ = case.request("GET", "/maplibre-gl.js")
                    self.assertIn("max-age", h["cache-control"])
                    # Rewrite the file (a later mtime even on coarse clocks).
                    os.remove(path)
                    write_mbtiles(path, {(9, 348, 305): b"second" * 100})
                    st = os.stat(path)
                    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 2_000_000_000))
                    status, h, body = case.request(
                        "GET", "/tiles/9/348/305.pbf",
                        {"If-None-Match": tags["/tiles/9/348/305.pbf"]})
                    self.assertEqual((status, body), (200, b"second" * 100))
                    self.assertNotEqual(h["etag"], tags["/tiles/9/348/305.pbf"])
                    # The page itself did not change.
                    status, _, _ = case.request("GET", "/", {"If-None-Match": tags["/"]})
                    self.assertEqual(status, 304)
                finally:
                    server.shutdown()
                    server.server_close()
            finally:
                if old is None:
                    os.environ.pop("MARLUNE_NODE_MODULES", None)
                else:
                    os.environ["MARLUNE_NODE_MODULES"] = old


def _tile_source_missing():
    import support
    if not support.SHARED_DATA or not os.path.isdir(support.shared("iho-s64")):
        return "no S-64 data"
    if support.run_python("import _marlune_core; _marlune_core.TileSource").returncode != 0:
        return "the native module has no TileSource"
    return None


@unittest.skipIf(_tile_source_missing(), _tile_source_missing())
class FromADatabase(unittest.TestCase):
    """Tiles made on demand: served, and revalidated until a chart comes in."""

    def test_etag_follows_the_charts(self):
        import subprocess
        import support
        with tempfile.TemporaryDirectory() as tmp:
            nm = os.path.join(tmp, "node_modules")
            fake_node_modules(nm)
            db = os.path.join(tmp, "s64.sqlite")

            def convert(cell):
                p = subprocess.run([sys.executable, "-m", "marlune", "convert", db,
                                    support.shared("iho-s64", cell)], env=support.child_env(),
                                   capture_output=True, text=True, timeout=300)
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

            convert("GB4X0000.000")
            env = support.child_env()
            env["MARLUNE_NODE_MODULES"] = nm
            server = subprocess.Popen([sys.executable, "-c", support.SERVE_WITH_PARENT, "serve",
                                       db, "--port", "0"], env=env, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                line = server.stdout.readline()
                if not line.startswith("Serving"):
                    self.fail(line + server.stderr.read())
                case = ServerCase()
                case.port = int(line.split(" at ")[1].split()[0].rstrip("/").rsplit(":", 1)[1])
                # The tile over the harbour cells at zoom 12 (60.93 E, 32.52 S).
                path = "/tiles/12/2741/2439.pbf"
                status, h, body = case.request("GET", path)
                self.assertEqual(status, 200)
                self.assertGreater(len(body), 1000)
                status, _, again = case.request("GET", path, {"If-None-Match": h["etag"]})
                self.assertEqual(status, 304)
                convert("GB5X01SW.000")
                time.sleep(serve.App.VERSION_TTL + 0.2)
                status, h2, body2 = case.request("GET", path, {"If-None-Match": h["etag"]})
                self.assertEqual(status, 200)
                self.assertNotEqual(h2["etag"], h["etag"])
                self.assertNotEqual(body2, body)
            finally:
                server.terminate()
                server.wait(10)
                for f in (server.stdin, server.stdout, server.stderr):
                    f.close()


class HostChoice(unittest.TestCase):
    def test_only_loopback_unless_public(self):
        for host, ok in (("127.0.0.1", True), ("127.0.0.5", True), ("::1", True),
                         ("localhost", True), ("0.0.0.0", False), ("::", False),
                         ("192.168.1.4", False), ("example.org", False)):
            with self.subTest(host=host):
                self.assertEqual(serve.is_loopback(host), ok)

    def test_cli_refuses_a_public_host(self):
        from marlune import cli
        import io
        err = io.StringIO()
        old = sys.stderr
        sys.stderr = err
        try:
            with self.assertRaises(SystemExit) as cm:
                cli.main(["serve", "/nonexistent.mbtiles", "--host", "0.0.0.0"], io.StringIO())
        finally:
            sys.stderr = old
        self.assertEqual(cm.exception.code, 2)
        self.assertIn("--public", err.getvalue())


class PMTilesReader(unittest.TestCase):
    def test_tile_ids(self):
        # The first ids as the format numbers them, then the curve: every id
        # of a zoom once, each next tile a neighbour of the one before.
        for (z, x, y), tid in (((0, 0, 0), 0), ((1, 0, 0), 1), ((1, 0, 1), 2), ((1, 1, 1), 3),
                               ((1, 1, 0), 4), ((2, 0, 0), 5), ((3, 0, 0), 21)):
            self.assertEqual(tilefiles.tile_id(z, x, y), tid, (z, x, y))
        for z in range(1, 7):
            n = 1 << z
            base = ((1 << 2 * z) - 1) // 3
            order = sorted((tilefiles.tile_id(z, x, y), x, y) for x in range(n) for y in range(n))
            self.assertEqual([t for t, _, _ in order], list(range(base, base + n * n)))
            for (_, x0, y0), (_, x1, y1) in zip(order, order[1:]):
                self.assertEqual(abs(x0 - x1) + abs(y0 - y1), 1)

    def test_reads_what_was_written(self):
        tiles = {}
        for z in range(0, 8):
            for x in range(0, 1 << z, max(1, (1 << z) // 5)):
                for y in range(0, 1 << z, max(1, (1 << z) // 4)):
                    tiles[(z, x, y)] = ("tile %d/%d/%d" % (z, x, y)).encode() * (1 + z)
        # A run of equal tiles (open sea) shares one entry.
        for x in range(10, 20):
            tiles[(8, x, 100)] = b"same"
        with tempfile.TemporaryDirectory() as tmp:
            for leaf_size in (None, 7):
                path = os.path.join(tmp, "t%s.pmtiles" % leaf_size)
                write_pmtiles(path, tiles, leaf_size=leaf_size, maxzoom=8)
                reader = tilefiles.PMTiles(path)
                for key, data in tiles.items():
                    self.assertEqual(reader.tile(*key), data, (leaf_size, key))
                for missing in ((8, 9, 100), (8, 20, 100), (7, 1, 0), (3, 7, 7)):
                    if missing not in tiles:
                        self.assertEqual(reader.tile(*missing), b"", (leaf_size, missing))
                meta = reader.metadata()
                self.assertEqual((meta["minzoom"], meta["maxzoom"]), (0, 8))
                self.assertEqual(meta["vector_layers"][0]["id"], "AREA_DEPARE")
                self.assertAlmostEqual(meta["bounds"][1], -32.6)

    def test_damaged_archives_are_refused(self):
        tiles = {(z, 0, 0): b"x" * 40 for z in range(6)}
        with tempfile.TemporaryDirectory() as tmp:
            good = os.path.join(tmp, "good.pmtiles")
            write_pmtiles(good, tiles, leaf_size=2)
            with open(good, "rb") as f:
                data = f.read()
            cases = {
                "not pmtiles": b"PMTilez" + data[7:],
                "version 2": data[:7] + b"\x02" + data[8:],
                "truncated": data[:len(data) - 30],
                "short header": data[:60],
                # root directory length pointing past the end
                "root beyond end": data[:16] + struct.pack("<Q", 1 << 40) + data[24:],
                # brotli-compressed directories are not read
                "brotli": data[:97] + b"\x03" + data[98:],
            }
            for name, blob in cases.items():
                with self.subTest(name=name):
                    path = os.path.join(tmp, name + ".pmtiles")
                    with open(path, "wb") as f:
                        f.write(blob)
                    try:
                        reader = tilefiles.PMTiles(path)
                        for z in range(6):
                            reader.tile(z, 0, 0)
                    except ValueError:
                        continue
                    self.fail("%s accepted" % name)

    def test_directory_numbers_are_bounded(self):
        for blob in (b"\x05\x01", b"\xff\xff\xff", b"\x01" + b"\xff" * 11,
                     b"\x02\x01\x01\x01\x01\x00\x00\x00\x00"):
            with self.assertRaises(ValueError):
                tilefiles.parse_directory(blob)


class TileCacheLimit(unittest.TestCase):
    def test_least_recently_used_goes_first(self):
        cache = serve.TileCache(limit=3 * (100 + 64))
        for k in "abc":
            cache.put(k, (b"x" * 100, None))
        cache.get("a")
        cache.put("d", (b"x" * 100, None))
        self.assertIsNone(cache.get("b"))
        for k in "acd":
            self.assertIsNotNone(cache.get(k))


if __name__ == "__main__":
    unittest.main()
