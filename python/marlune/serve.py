"""`marlune serve`: a chart set as a web map, from one local HTTP server.

The server answers a fixed table of paths and nothing else: the page and
its script (python/marlune/web/), MapLibre GL JS (from the project's
node_modules, so that the page needs no other host), the chart symbols,
the style, the class names and the tiles. No request path is ever joined
onto a folder, so no path can reach a file outside that table.

Tiles come from a tile archive (MBTiles or PMTiles, read as stored) or are
made on demand by the native TileSource from a chart database (SpatiaLite
file or PostGIS), kept in a least-recently-used cache. Every answer that
can change carries an ETag built from the source's version, so a browser
revalidates and gets 304 until the charts change.
"""
import collections
import gzip
import hashlib
import http.server
import ipaddress
import json
import os
import re
import socket
import sys
import threading
import time
from urllib.parse import urlsplit

from . import tilefiles, webstyle

HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.join(HERE, "web")
TILE_PATH = re.compile(r"^/tiles/([0-9]{1,3})/([0-9]{1,10})/([0-9]{1,10})\.pbf$")
MAX_ZOOM = 30
CACHE_BYTES = 128 << 20
# Text answers are gzipped when the client takes it; tiles smaller than
# this gain nothing from it.
GZIP_MIN = 256
WARM_CONNECTIONS = 8
LOOPBACK_NAMES = ("localhost",)
_PG_PREFIXES = ("postgresql://", "postgres://", "PG:")


def node_modules():
    """The project's npm install: MARLUNE_NODE_MODULES, else node_modules at
    the top of the source tree this package lies in."""
    env = os.environ.get("MARLUNE_NODE_MODULES")
    if env:
        return env
    return os.path.join(os.path.dirname(os.path.dirname(HERE)), "node_modules")


def is_loopback(host):
    if host in LOOPBACK_NAMES:
        return True
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        return False


# ------------------------------------------------------------------ sources

class DatabaseSource:
    """Tiles made on demand by the native module's TileSource, which serves
    several threads at once (a connection each, the GIL released)."""

    def __init__(self, source, schema="public"):
        try:
            from _marlune_core import TileSource
        except ImportError as e:
            raise ValueError("the native module has no tile maker (%s); serve a .mbtiles or "
                             ".pmtiles file instead" % e)
        try:
            self._ts = TileSource(source, schema=schema)
            # A browser asks for tiles over a handful of connections at once:
            # their database connections are made now, not on their first tiles.
            self._ts.warm(WARM_CONNECTIONS)
        except (RuntimeError, ValueError) as e:
            raise ValueError(str(e))
        self.source = source

    def tile(self, z, x, y):
        return self._ts.tile(z, x, y)

    def version(self):
        return self._ts.version()

    def metadata(self):
        return dict(self._ts.metadata())


def open_source(source, schema="public"):
    if source.startswith(_PG_PREFIXES):
        return DatabaseSource(source, schema)
    if not os.path.isfile(source):
        raise ValueError("no such file: %s" % source)
    with open(source, "rb") as f:
        head = f.read(16)
    if head.startswith(b"PMTiles"):
        return tilefiles.PMTiles(source)
    if head.startswith(b"SQLite format 3\x00"):
        import sqlite3
        from urllib.parse import quote
        conn = sqlite3.connect("file:%s?mode=ro" % quote(os.path.abspath(source)), uri=True)
        try:
            names = {r[0].lower() for r in conn.execute(
                "SELECT name FROM sqlite_master WHERE type IN ('table', 'view')")}
        except sqlite3.DatabaseError as e:
            raise ValueError("%s: %s" % (source, e))
        finally:
            conn.close()
        if "tiles" in names and "metadata" in names:
            return tilefiles.MBTiles(source)
        if "chart_file_name" in names:
            return DatabaseSource(source)
        raise ValueError("%s is neither a chart database nor an MBTiles file" % source)
    raise ValueError("%s is neither a chart database nor an MBTiles or PMTiles file" % source)


def read_classes(source, metadata, resources):
    """{OBJL: (acronym, name)}: the database's OBJECT_CLASS table, else what
    the tile metadata carries, else the object catalogue in `resources`."""
    if not source.startswith(_PG_PREFIXES) and os.path.isfile(source):
        import sqlite3
        from urllib.parse import quote
        try:
            conn = sqlite3.connect("file:%s?mode=ro" % quote(os.path.abspath(source)), uri=True)
            try:
                rows = conn.execute("SELECT OBJL, ACRONYM, NAME FROM OBJECT_CLASS").fetchall()
            finally:
                conn.close()
            if rows:
                return {int(o): (a, n) for o, a, n in rows}
        except sqlite3.DatabaseError:
            pass
    given = metadata.get("classes")
    if isinstance(given, dict):
        out = {}
        for k, v in given.items():
            if str(k).isdigit():
                if isinstance(v, (list, tuple)) and len(v) == 2:
                    out[int(k)] = (str(v[0]), str(v[1]))
                elif isinstance(v, dict):
                    out[int(k)] = (str(v.get("acronym", "")), str(v.get("name", "")))
        if out:
            return out
    from . import catalogue
    path = os.path.join(resources, "s57objectclasses.csv")
    out = {}
    if os.path.isfile(path):
        for row in catalogue.read_rows(path):
            try:
                out[int(row[0])] = (row[2], row[1])
            except (ValueError, IndexError):
                continue
    return out


# --------------------------------------------------------------- the server

class TileCache:
    """Tiles by (version, z, x, y), least recently used dropped first once
    their bytes pass `limit`."""

    def __init__(self, limit=CACHE_BYTES):
        self.limit = limit
        self._items = collections.OrderedDict()
        self._bytes = 0
        self._lock = threading.Lock()

    def get(self, key):
        with self._lock:
            item = self._items.get(key)
            if item is not None:
                self._items.move_to_end(key)
            return item

    def put(self, key, item):
        size = len(item[0]) + len(item[1] or b"") + 64
        with self._lock:
            if key in self._items:
                return
            self._items[key] = item
            self._bytes += size
            while self._bytes > self.limit and self._items:
                _, old = self._items.popitem(last=False)
                self._bytes -= len(old[0]) + len(old[1] or b"") + 64


class Asset:
    """A fixed answer: body, type, ETag, and its gzip form made once."""

    def __init__(self, body, ctype, max_age=0):
        self.body = body
        self.ctype = ctype
        self.etag = '"%s"' % hashlib.sha1(body).hexdigest()[:20]
        self.max_age = max_age
        self._gz = None

    def gz(self):
        if self._gz is None:
            self._gz = gzip.compress(self.body, 6, mtime=0)
        return self._gz


_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
          ".css": "text/css; charset=utf-8", ".json": "application/json",
          ".svg": "image/svg+xml", ".png": "image/png"}


class App:
    """What the server answers, independent of HTTP plumbing."""

    VERSION_TTL = 1.0

    def __init__(self, source_name, source, resources="/usr/share/gdal/"):
        self.source_name = source_name
        self.source = source
        self.resources = resources
        self.cache = TileCache()
        self._version = None
        self._version_at = 0.0
        self._version_lock = threading.Lock()
        self._assets = {}
        self._dynamic_version = None
        self._dynamic_lock = threading.Lock()
        self._load_static()
        self._refresh_dynamic(self.version())

    def _load_static(self):
        files = {"/": ("index.html", WEB), "/app.js": ("app.js", WEB),
                 "/app.css": ("app.css", WEB)}
        dist = os.path.join(node_modules(), "maplibre-gl", "dist")
        files["/maplibre-gl.js"] = ("maplibre-gl.js", dist)
        files["/maplibre-gl.css"] = ("maplibre-gl.css", dist)
        missing = []
        for path, (name, folder) in files.items():
            full = os.path.join(folder, name)
            try:
                with open(full, "rb") as f:
                    body = f.read()
            except OSError:
                missing.append(full)
                continue
            self._assets[path] = Asset(body, _TYPES[os.path.splitext(name)[1]],
                                       3600 if folder == dist else 0)
        if missing:
            raise ValueError("missing page files: %s (run scripts/setup.sh, which installs "
                             "MapLibre GL JS with npm ci)" % ", ".join(missing))
        try:
            from . import symbols
        except ImportError:
            symbols = None
        if symbols is not None:
            bundle = {}
            for name in symbols.names():
                text = symbols.svg(name)
                bundle[name] = text
                self._assets["/symbols/%s.svg" % name] = Asset(text.encode("utf-8"),
                                                               _TYPES[".svg"])
            # All of them in one answer: the page decodes them before the
            # map asks for any.
            self._assets["/symbols.json"] = Asset(json.dumps(bundle).encode("utf-8"),
                                                  _TYPES[".json"])

    def version(self):
        now = time.monotonic()
        with self._version_lock:
            if self._version is None or now - self._version_at > self.VERSION_TTL:
                self._version = str(self.source.version())
                self._version_at = now
            return self._version

    def _refresh_dynamic(self, version):
        """style.json and classes.json follow the source: made again when its
        version changes."""
        if version == self._dynamic_version:
            return
        meta = self.source.metadata()
        classes = read_classes(self.source_name, meta, self.resources)
        self.metadata = meta
        symbol_names = [p[len("/symbols/"):-len(".svg")] for p in self._assets
                        if p.startswith("/symbols/")]
        style = webstyle.style(meta, classes, symbol_names)
        self._assets["/style.json"] = Asset(json.dumps(style).encode("utf-8"),
                                            _TYPES[".json"])
        self._assets["/classes.json"] = Asset(json.dumps(
            {str(k): {"acronym": a, "name": n} for k, (a, n) in sorted(classes.items())}
        ).encode("utf-8"), _TYPES[".json"])
        self._dynamic_version = version

    def asset(self, path):
        if path in ("/style.json", "/classes.json"):
            with self._dynamic_lock:
                self._refresh_dynamic(self.version())
        return self._assets.get(path)

    def tile(self, z, x, y):
        """(raw, gzipped or None, etag), or None outside the source's zooms."""
        lo = int(self.metadata.get("minzoom", 0))
        hi = int(self.metadata.get("maxzoom", MAX_ZOOM))
        if not lo <= z <= hi:
            return None
        version = self.version()
        key = (version, z, x, y)
        item = self.cache.get(key)
        if item is None:
            raw = self.source.tile(z, x, y) or b""
            gz = gzip.compress(raw, 6, mtime=0) if len(raw) >= GZIP_MIN else None
            item = (raw, gz)
            self.cache.put(key, item)
        etag = '"%s"' % hashlib.sha1(("%s/%d/%d/%d" % key).encode()).hexdigest()[:20]
        return item[0], item[1], etag


def accepts_gzip(header):
    """Accept-Encoding names gzip (or *) with a q above 0."""
    for part in (header or "").split(","):
        fields = [f.strip() for f in part.split(";")]
        if fields[0].lower() not in ("gzip", "*"):
            continue
        q = 1.0
        for f in fields[1:]:
            if f.lower().startswith("q="):
                try:
                    q = float(f[2:])
                except ValueError:
                    q = 0.0
        if q > 0:
            return True
    return False


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "marlune"
    sys_version = ""
    protocol_version = "HTTP/1.1"
    # An answer goes out as two writes (head, then body): with Nagle's
    # algorithm the body's last segment waited for the client's delayed
    # acknowledgement of the head, some 40 ms on every kept-alive request.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))

    def _send(self, status, body=b"", ctype="text/plain; charset=utf-8", etag=None,
              gz=None, cache="no-cache", head=False):
        encoded = None
        if gz is not None and accepts_gzip(self.headers.get("Accept-Encoding")):
            encoded = gz
        if etag and encoded is not None:
            etag = etag[:-1] + '-gz"'
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("X-Content-Type-Options", "nosniff")
        if status < 400:
            self.send_header("Cache-Control", cache)
        if gz is not None:
            self.send_header("Vary", "Accept-Encoding")
        if etag:
            self.send_header("ETag", etag)
        data = encoded if encoded is not None else body
        if encoded is not None:
            self.send_header("Content-Encoding", "gzip")
        if status == 304:
            self.end_headers()
            return
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if not head:
            self.wfile.write(data)

    def _error(self, status, text, head=False, extra=()):
        body = (text + "\n").encode("utf-8")
        self.send_response(status)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head:
            self.wfile.write(body)

    def _not_modified(self, etag, gz):
        want = self.headers.get("If-None-Match")
        if not want:
            return False
        tags = {etag}
        if gz is not None:
            tags.add(etag[:-1] + '-gz"')
        given = {t.strip() for t in want.split(",")}
        given |= {t[2:] for t in given if t.startswith("W/")}
        return "*" in given or bool(tags & given)

    def do_GET(self):
        self._answer(head=False)

    def do_HEAD(self):
        self._answer(head=True)

    def _refuse_method(self):
        self._error(405, "method not allowed", extra=(("Allow", "GET, HEAD"),))

    do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_TRACE = do_CONNECT = \
        _refuse_method

    def _answer(self, head):
        app = self.server.app
        if not self.server.public:
            host = (self.headers.get("Host") or "").rsplit(":", 1)[0] \
                if not (self.headers.get("Host") or "").startswith("[") \
                else (self.headers.get("Host") or "").split("]")[0] + "]"
            if not is_loopback(host):
                # A page of another site reaching this server through a
                # name that resolves to the loopback (DNS rebinding).
                self._error(421, "this server answers only to a loopback host name", head)
                return
        raw_path = self.path
        if not raw_path.startswith("/"):
            self._error(400, "bad request path", head)
            return
        path = urlsplit(raw_path).path
        try:
            if path.startswith("/tiles/"):
                self._tile(app, path, head)
                return
            asset = app.asset(path)
        except Exception as e:  # a source that failed: say so, keep serving
            self.log_error("%s: %s", path, e)
            self._error(500, "the tile source failed", head)
            return
        if asset is None:
            self._error(404, "not found", head)
            return
        gz = asset.gz() if len(asset.body) >= GZIP_MIN and not asset.ctype.startswith(
            "image/png") else None
        cache = "public, max-age=%d" % asset.max_age if asset.max_age else "no-cache"
        if self._not_modified(asset.etag, gz):
            self._send(304, etag=asset.etag, gz=gz, cache=cache, head=head)
            return
        self._send(200, asset.body, asset.ctype, asset.etag, gz, cache, head)

    def _tile(self, app, path, head):
        m = TILE_PATH.match(path)
        if not m:
            self._error(400, "tile paths are /tiles/Z/X/Y.pbf with whole numbers", head)
            return
        z, x, y = (int(v) for v in m.groups())
        if z > MAX_ZOOM or x >= (1 << z) or y >= (1 << z):
            self._error(400, "tile %d/%d/%d does not exist: x and y lie from 0 to 2^z - 1, "
                        "z from 0 to %d" % (z, x, y, MAX_ZOOM), head)
            return
        found = app.tile(z, x, y)
        if found is None:
            self._error(404, "zoom %d is outside the tiles' zoom range" % z, head)
            return
        raw, gz, etag = found
        if self._not_modified(etag, gz):
            self._send(304, etag=etag, gz=gz, head=head)
            return
        if not raw:
            # No features here: an empty tile, not an error the map reports.
            self._send(204, etag=etag, head=head)
            return
        self._send(200, raw, "application/vnd.mapbox-vector-tile", etag, gz, head=head)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def __init__(self, address, app, public=False, verbose=False):
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        self.app = app
        self.public = public
        self.verbose = verbose
        super().__init__(address, Handler)


def make_server(source, host="127.0.0.1", port=8080, public=False, schema="public",
                resources="/usr/share/gdal/", verbose=False):
    """The server, bound and ready for serve_forever(). Raises ValueError
    for a source it cannot serve or a non-loopback host without `public`."""
    if not public and not is_loopback(host):
        raise ValueError("--host %s is not a loopback address: other machines could reach "
                         "the server; add --public to allow that" % host)
    src = open_source(source, schema) if not source.startswith(_PG_PREFIXES) \
        else DatabaseSource(source, schema)
    app = App(source, src, resources)
    return Server((host.strip("[]"), port), app, public=public, verbose=verbose)
