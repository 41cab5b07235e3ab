#!/usr/bin/env python3
"""How fast `marlune serve` answers a map being panned and zoomed.

    PYTHONPATH=build/python:python python3.8 bench/serve_bench.py SOURCE [SOURCE...]

SOURCE is what `marlune serve` takes: a chart database (SpatiaLite file or
postgresql://...) or a tile file. For each, a fresh server (so its tile
cache is empty) is started on a free loopback port, and 8 clients (threads,
one keep-alive connection each) fetch the tiles of a pan-and-zoom sequence
over the set's bounds: at each zoom from 8 to 15 the 1024 x 768 view steps
across the set, the tiles of each view queued in the order a browser asks
for them (centre first). Every tile is asked for once, so every answer is
made anew from SOURCE (zooms beyond the tiles' last zoom ask for nothing
new: the browser stretches the last zoom's tiles). Reported per zoom and overall: tiles, median and
99th percentile latency, and tiles per second.
"""
import argparse
import gzip
import http.client
import json
import math
import os
import queue
import statistics
import subprocess
import sys
import threading
import time


def lonlat_to_tile(lon, lat, z):
    n = 1 << z
    x = (lon + 180.0) / 360.0 * n
    s = math.sin(math.radians(max(-85.0, min(85.0, lat))))
    y = (0.5 - math.log((1 + s) / (1 - s)) / (4 * math.pi)) * n
    return x, y


def sequence(bounds, zooms, width=1024, height=768, max_views=12):
    """[(z, x, y)] of a pan across `bounds` at each zoom, without repeats."""
    w, s, e, n = bounds
    out, seen = [], set()
    half_w, half_h = width / 512 / 2, height / 512 / 2  # in tiles
    for z in zooms:
        x0, y0 = lonlat_to_tile(w, n, z)
        x1, y1 = lonlat_to_tile(e, s, z)
        # Views along the set's long axis, centre line, then a second row.
        cols = max(1, min(max_views, int(math.ceil((x1 - x0) / (2 * half_w)))))
        rows = max(1, min(3, int(math.ceil((y1 - y0) / (2 * half_h)))))
        for r in range(rows):
            for c in range(cols):
                cx = x0 + (c + 0.5) * (x1 - x0) / cols
                cy = y0 + (r + 0.5) * (y1 - y0) / rows
                tiles = []
                for tx in range(int(cx - half_w), int(cx + half_w) + 1):
                    for ty in range(int(cy - half_h), int(cy + half_h) + 1):
                        if 0 <= tx < (1 << z) and 0 <= ty < (1 << z):
                            tiles.append(((tx + 0.5 - cx) ** 2 + (ty + 0.5 - cy) ** 2, tx, ty))
                for _, tx, ty in sorted(tiles):
                    if (z, tx, ty) not in seen:
                        seen.add((z, tx, ty))
                        out.append((z, tx, ty))
    return out


def start_server(source, env, schema):
    p = subprocess.Popen([sys.executable, "-m", "marlune", "serve", source, "--port", "0",
                          "--schema", schema],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    line = p.stdout.readline()
    if not line.startswith("Serving"):
        p.kill()
        raise SystemExit("serve did not start: %s %s" % (line, p.stderr.read()))
    url = line.split(" at ")[1].split()[0]
    host, port = url[len("http://"):].rstrip("/").rsplit(":", 1)
    return p, host, int(port)


def fetch(host, port, path, conn=None):
    conn = conn or http.client.HTTPConnection(host, port, timeout=60)
    conn.request("GET", path, headers={"Accept-Encoding": "gzip"})
    r = conn.getresponse()
    body = r.read()
    return conn, r.status, body


def run(source, clients, zooms, env, schema="public"):
    server, host, port = start_server(source, env, schema)
    try:
        _, status, body = fetch(host, port, "/style.json")
        style = json.loads(gzip.decompress(body) if body[:2] == b"\x1f\x8b" else body)
        src = style["sources"]["chart"]
        # Beyond the tiles' last zoom a browser stretches that zoom's tiles,
        # which it already has: nothing new is asked for.
        zooms = [z for z in zooms if src.get("minzoom", 0) <= z <= src.get("maxzoom", 30)]
        tiles = sequence(src["bounds"], zooms)
        work = queue.Queue()
        for t in tiles:
            work.put(t)
        results, lock = [], threading.Lock()

        def client():
            conn = None
            while True:
                try:
                    z, x, y = work.get_nowait()
                except queue.Empty:
                    break
                t0 = time.perf_counter()
                try:
                    conn, status, body = fetch(host, port, "/tiles/%d/%d/%d.pbf" % (z, x, y), conn)
                except (OSError, http.client.HTTPException):
                    conn = None
                    status, body = -1, b""
                dt = time.perf_counter() - t0
                with lock:
                    results.append((z, dt, status, len(body)))

        threads = [threading.Thread(target=client) for _ in range(clients)]
        t0 = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        wall = time.perf_counter() - t0
    finally:
        server.terminate()
        server.wait(10)
    return results, wall


def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(math.ceil(p / 100.0 * len(v))) - 1)]


def report(name, results, wall):
    print("\n%s: %d tiles in %.1f s, %.1f tiles/s" % (name, len(results), wall,
                                                      len(results) / wall))
    bad = [r for r in results if r[2] not in (200, 204)]
    if bad:
        print("  %d failed answers (first: status %s)" % (len(bad), bad[0][2]))
    print("  %4s %6s %9s %9s %9s %10s" % ("zoom", "tiles", "empty", "median ms", "p99 ms",
                                          "mean bytes"))
    for z in sorted({r[0] for r in results}):
        rs = [r for r in results if r[0] == z]
        lat = [r[1] * 1000 for r in rs]
        print("  %4d %6d %9d %9.1f %9.1f %10d" % (
            z, len(rs), sum(1 for r in rs if r[2] == 204), statistics.median(lat),
            pct(lat, 99), statistics.mean(r[3] for r in rs)))
    for label, rs in (("all", results), ("zoom >= 10", [r for r in results if r[0] >= 10])):
        if rs:
            lat = [r[1] * 1000 for r in rs]
            print("  %-10s median %.1f ms, p99 %.1f ms" % (label, statistics.median(lat),
                                                          pct(lat, 99)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("sources", nargs="+", metavar="SOURCE")
    ap.add_argument("--clients", type=int, default=8)
    ap.add_argument("--zooms", default="8-15", help="first-last (default: %(default)s)")
    ap.add_argument("--schema", default="public", help="PostgreSQL schema (default: public)")
    args = ap.parse_args()
    lo, hi = (int(v) for v in args.zooms.split("-"))
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(here, "build", "python"),
                                         os.path.join(here, "python"),
                                         env.get("PYTHONPATH", "")])
    for source in args.sources:
        results, wall = run(source, args.clients, list(range(lo, hi + 1)), env, args.schema)
        name = source.split("@")[-1] if source.startswith("postgres") else source
        report(name, results, wall)


if __name__ == "__main__":
    main()
