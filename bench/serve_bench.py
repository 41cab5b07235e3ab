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

With --rounds N the sources take turns N times (the order turning each
round) and a summary gives each source's medians over the rounds, with the
CPU seconds of the run: the server's, plus for PostgreSQL those of the
database backends serving it (found by the application name the server's
connections carry). --direct also times each tile of the sequence made by
one in-process TileSource (for PostGIS, one chart_tile call), per zoom.
--schema may be given once per PostgreSQL source, in their order.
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
    env = dict(env, PGAPPNAME=APP_NAME)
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


APP_NAME = "marlune_serve_bench_%d" % os.getpid()
CLK_TCK = os.sysconf("SC_CLK_TCK")


def backend_cpu(url):
    """CPU seconds so far of the PostgreSQL backends serving the server."""
    p = subprocess.run(["psql", url, "-XAtc", "SELECT pid FROM pg_stat_activity WHERE "
                        "application_name = '%s'" % APP_NAME], capture_output=True, text=True)
    total = 0.0
    for pid in p.stdout.split():
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / CLK_TCK
        except (OSError, IndexError, ValueError):
            pass  # not on this machine, or gone
    return total


def is_pg(source):
    return source.startswith(("postgresql://", "postgres://", "PG:"))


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
        cpu = backend_cpu(source) if is_pg(source) else 0.0
    finally:
        server.terminate()
        _, _, usage = os.wait4(server.pid, 0)
    cpu += usage.ru_utime + usage.ru_stime
    return results, wall, cpu, tiles


def direct(source, schema, tiles):
    """{z: [ms]} of each tile made by one in-process TileSource."""
    from _marlune_core import TileSource
    ts = TileSource(source, schema=schema) if is_pg(source) else TileSource(source)
    ts.tile(*tiles[0])  # the connection's first statements
    out = {}
    for z, x, y in tiles:
        t0 = time.perf_counter()
        ts.tile(z, x, y)
        out.setdefault(z, []).append((time.perf_counter() - t0) * 1000)
    return out


def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(math.ceil(p / 100.0 * len(v))) - 1)]


def load():
    return os.getloadavg()[0]


def summary(results, wall, cpu):
    lat = [r[1] * 1000 for r in results]
    high = [r[1] * 1000 for r in results if r[0] >= 10] or [float("nan")]
    return {"tiles/s": len(results) / wall, "median ms": statistics.median(lat),
            "p99 ms": pct(lat, 99), "z>=10 median": statistics.median(high),
            "z>=10 p99": pct(high, 99), "wall s": wall, "cpu s": cpu}


def report(name, results, wall, cpu=None):
    print("\n%s: %d tiles in %.1f s, %.1f tiles/s%s" % (
        name, len(results), wall, len(results) / wall,
        "" if cpu is None else ", cpu %.1f s" % cpu))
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
    ap.add_argument("--schema", action="append", default=[],
                    help="PostgreSQL schema, once per PostgreSQL source (default: public)")
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--direct", action="store_true",
                    help="also time each tile from one in-process TileSource")
    args = ap.parse_args()
    lo, hi = (int(v) for v in args.zooms.split("-"))
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(here, "build", "python"),
                                         os.path.join(here, "python"),
                                         env.get("PYTHONPATH", "")])
    sys.path[:0] = env["PYTHONPATH"].split(os.pathsep)[:2]
    schemas, k = [], 0
    for source in args.sources:
        if is_pg(source):
            schemas.append(args.schema[min(k, len(args.schema) - 1)] if args.schema else "public")
            k += 1
        else:
            schemas.append("public")
    names = [(source.split("@")[-1] if is_pg(source) else source) +
             (" [%s]" % schema if is_pg(source) else "")
             for source, schema in zip(args.sources, schemas)]
    figures = {name: [] for name in names}
    times = {name: {} for name in names}
    loads = []
    for r in range(args.rounds):
        order = list(range(len(args.sources)))
        if r % 2:
            order.reverse()
        for i in order:
            loads.append(load())
            results, wall, cpu, tiles = run(args.sources[i], args.clients,
                                            list(range(lo, hi + 1)), env, schemas[i])
            loads.append(load())
            report("round %d, %s" % (r + 1, names[i]), results, wall, cpu)
            figures[names[i]].append(summary(results, wall, cpu))
            if args.direct:
                for z, ms in direct(args.sources[i], schemas[i], tiles).items():
                    times[names[i]].setdefault(z, []).extend(ms)
    print("\nmedians over %d round(s), %d clients; load average (1 min) %.1f-%.1f"
          % (args.rounds, args.clients, min(loads), max(loads)))
    keys = list(figures[names[0]][0])
    print("  %-40s" % "source" + "".join("%13s" % k for k in keys))
    for name in names:
        row = [statistics.median(f[k] for f in figures[name]) for k in keys]
        print("  %-40s" % name[-40:] + "".join("%13.1f" % v for v in row))
    if args.direct:
        print("\none in-process TileSource, ms per tile by zoom (median / p99 / max):")
        zs = sorted({z for t in times.values() for z in t})
        print("  %-40s" % "source" + "".join("%19d" % z for z in zs))
        for name in names:
            cells = []
            for z in zs:
                v = times[name].get(z)
                cells.append("%6.1f/%5.0f/%5.0f" % (statistics.median(v), pct(v, 99), max(v))
                             if v else "-")
            print("  %-40s" % name[-40:] + "".join("%19s" % c for c in cells))


if __name__ == "__main__":
    main()
