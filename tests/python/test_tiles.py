"""`marlune tiles`: the vector tiles of the S-64 set (harbour cells inside an
approach cell) read back by GDAL's MVT reader and held, tile by tile, to
the one-chart rule computed in SQL through SpatiaLite; PMTiles read back by
a reader written here from the format's description; --update against a
fresh tiling; an interrupted run leaves no file."""
import gzip
import json
import os
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

import support
from marlune import tilefile
from test_cli_args import run_cli

SYSTEM_PYTHON = "/usr/bin/python3"
S64 = support.shared("iho-s64")
NOAA = support.shared("noaa")


def have_gdal():
    return os.path.exists(SYSTEM_PYTHON) and subprocess.run(
        [SYSTEM_PYTHON, "-c", "from osgeo import ogr"], capture_output=True).returncode == 0


def convert(db, *paths, updates=True):
    args = ["convert", db, *paths] + ([] if updates else ["--no-updates"])
    p = run_cli(*args)
    assert p.returncode == 0, p.stdout + p.stderr
    return p


def tiles(db, out, *extra):
    p = run_cli("tiles", db, "-o", out, *extra)
    assert p.returncode == 0, p.stdout + p.stderr
    return p


def mbtiles_tiles(path):
    con = sqlite3.connect(path)
    try:
        return {(z, x, (1 << z) - 1 - row): zlib.decompress(data, 31)
                for z, x, row, data in con.execute("SELECT * FROM tiles")}
    finally:
        con.close()


# Run by Debian's Python, which has GDAL and loads mod_spatialite: for each
# tile (z, x, y), the features GDAL's MVT reader finds (layer, mvt_id =
# PK_UID, CHART) and the rows the rule draws there, computed in SQL. A row
# must be in the tile when it meets the tile shrunk by 4 units (an area by
# at least 4 square units, a line by 2 units of length, so that nothing the
# grid rounds away to a point counts); it may be when it meets the tile with
# its 64-unit buffer.
CHECKER = r'''
import json, math, sqlite3, sys, zlib
from osgeo import gdal, ogr
gdal.UseExceptions()
db, mbtiles, wanted = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
W = 20037508.342789244
con = sqlite3.connect(db)
con.enable_load_extension(True)
con.load_extension("mod_spatialite")
tables = {}
for (name,) in con.execute("SELECT name FROM sqlite_master WHERE type = 'table'"):
    for prefix in ("AREA_DEPARE_", "AREA_DRGARE_", "AREA_LNDARE_", "AREA_OBSTRN_",
                   "AREA_COMMON_A_", "AREA_COMMON_L_", "AREA_COMMON_M_", "LINE_COMMON_ML_",
                   "POINT_COMMON_ICON_", "POINT_SOUNDG_", "LIGHT_SECTOR_", "LIGHT_CHARACTER_"):
        if name.startswith(prefix) and name[len(prefix):].isdigit():
            tables[name] = prefix[:-1]
RULE = """
WITH band (USAGE_BAND, MAX_SCALE) AS (
       VALUES (1, 1e18), (2, 10000000), (3, 1500000), (4, 350000), (5, 90000), (6, 22000)),
     drawn AS (
       SELECT USAGE_BAND FROM band
       WHERE USAGE_BAND IN (SELECT USAGE_BAND FROM CHART_COVERAGE)
         AND (:s <= MAX_SCALE OR USAGE_BAND = (SELECT min(USAGE_BAND) FROM CHART_COVERAGE))),
     charts AS (
       SELECT c.CHART_UID, c.USAGE_BAND FROM CHART_COVERAGE AS c
       WHERE c.USAGE_BAND IN (SELECT USAGE_BAND FROM drawn)
          OR NOT EXISTS (SELECT 1 FROM CHART_COVERAGE AS d
                         WHERE d.USAGE_BAND < c.USAGE_BAND
                           AND d.USAGE_BAND IN (SELECT USAGE_BAND FROM drawn)
                           AND ST_Contains(d.Geometry, c.Geometry)))
SELECT PK_UID, ST_Intersects(g, BuildMbr(:ix0, :iy0, :ix1, :iy1, 3857)),
       CASE WHEN GeometryType(g) LIKE '%%POLYGON%%'
            THEN ST_Area(ST_Intersection(g, BuildMbr(:ix0, :iy0, :ix1, :iy1, 3857)))
            WHEN GeometryType(g) LIKE '%%LINESTRING%%'
            THEN ST_Length(ST_Intersection(g, BuildMbr(:ix0, :iy0, :ix1, :iy1, 3857))) END
FROM (SELECT r.PK_UID, ST_Transform(r.%(geom)s, 3857) AS g
      FROM %(table)s AS r JOIN charts AS c ON c.CHART_UID = r.CHARTID
      WHERE r.%(geom)s IS NOT NULL
        AND (r.SCAMIN IS NULL OR :s <= r.SCAMIN)
        AND (r.COVERED = 0 OR NOT EXISTS (SELECT 1 FROM CHART_COVERAGE AS f
                                          WHERE f.USAGE_BAND > c.USAGE_BAND
                                            AND f.USAGE_BAND IN (SELECT USAGE_BAND FROM drawn)))
        AND r.ROWID IN (SELECT ROWID FROM SpatialIndex WHERE f_table_name = '%(table)s'
                        AND search_frame = ST_Transform(
                            BuildMbr(:ox0, :oy0, :ox1, :oy1, 3857), 4326)))
WHERE ST_Intersects(g, BuildMbr(:ox0, :oy0, :ox1, :oy1, 3857))
"""
mb = sqlite3.connect(mbtiles)
report = []
for z, x, y in wanted:
    span = 2 * W / 2 ** z
    unit = span / 4096
    x0, y1 = -W + x * span, W - y * span
    x1, y0 = x0 + span, y1 - span
    lat = math.degrees(math.atan(math.sinh((y0 + y1) / 2 / W * math.pi)))
    p = {"s": 40075016.686 * math.cos(math.radians(lat)) / (512 * 2 ** z * 0.00028),
         "ix0": x0 + 4 * unit, "iy0": y0 + 4 * unit, "ix1": x1 - 4 * unit, "iy1": y1 - 4 * unit,
         "ox0": x0 - 65 * unit, "oy0": y0 - 65 * unit, "ox1": x1 + 65 * unit, "oy1": y1 + 65 * unit}
    must, may = set(), set()
    for table, layer in tables.items():
        geom = "VisibleGeometry" if layer == "AREA_COMMON_L" else "Geometry"
        area_like = layer.startswith("AREA_") and layer not in ("AREA_COMMON_L", "AREA_COMMON_M")
        for pk, inner, size in con.execute(RULE % {"table": table, "geom": geom}, p):
            may.add((layer, pk))
            least = 4 * unit * unit if area_like else 2 * unit
            if inner and (size is None or size >= least):
                must.add((layer, pk))
    row = mb.execute("SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? "
                     "AND tile_row = ?", (z, x, 2 ** z - 1 - y)).fetchone()
    got, charts = set(), {}
    if row:
        gdal.FileFromMemBuffer("/vsimem/t.pbf", zlib.decompress(row[0], 31))
        ds = gdal.OpenEx("/vsimem/t.pbf", gdal.OF_VECTOR, allowed_drivers=["MVT"],
                         open_options=["X=%d" % x, "Y=%d" % y, "Z=%d" % z])
        for i in range(ds.GetLayerCount()):
            lyr = ds.GetLayer(i)
            for f in lyr:
                if lyr.GetName() == "UPDATES":
                    continue
                key = (lyr.GetName(), f["mvt_id"])
                got.add(key)
                charts.setdefault(lyr.GetName(), set()).add(f["CHART"])
        ds = None
        gdal.Unlink("/vsimem/t.pbf")
    report.append({"tile": [z, x, y], "stored": row is not None, "got": len(got),
                   "missing": sorted(must - got)[:5], "extra": sorted(got - may)[:5],
                   "charts": {k: sorted(v) for k, v in charts.items()}})
print(json.dumps(report))
'''


def check_tiles(db, mbtiles, wanted):
    p = subprocess.run([SYSTEM_PYTHON, "-c", CHECKER, db, mbtiles, json.dumps(wanted)],
                       capture_output=True, text=True, timeout=1200)
    assert p.returncode == 0, p.stderr
    return {tuple(r["tile"]): r for r in json.loads(p.stdout)}


def grid(z, box):
    """The tiles of zoom z meeting box (degrees)."""
    xa, xb, ya, yb = tilefile.tiles_meeting(box, z)
    return [(z, x, y) for x in range(xa, xb + 1) for y in range(ya, yb + 1)]


def tile_at(z, lon, lat):
    import math
    n = 1 << z
    x = int((lon + 180) / 360 * n)
    y = int((1 - math.log(math.tan(math.radians(lat)) + 1 / math.cos(math.radians(lat))) / math.pi)
            / 2 * n)
    return z, x, y


SET_BOX = (60.775, -32.625, 61.317, -32.329)
INSIDE_SW = (60.92, -32.53)  # inside harbour cell GB5X01SW


@unittest.skipUnless(os.path.isdir(S64), "no S-64 data")
@unittest.skipUnless(have_gdal(), "no GDAL under " + SYSTEM_PYTHON)
class RuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.dir.name, "s64.sqlite")
        convert(cls.db, os.path.join(S64, "CATALOG.031"))
        cls.mbtiles = os.path.join(cls.dir.name, "s64.mbtiles")
        cls.out = tiles(cls.db, cls.mbtiles, "--minzoom", "8", "--maxzoom", "14").stdout
        # The harbour cells without their approach chart, beside a chart of
        # the approach band elsewhere (the NOAA cell): nothing coarser lies
        # under them.
        cls.bare = os.path.join(cls.dir.name, "bare.sqlite")
        convert(cls.bare, os.path.join(S64, "GB5X01SW.000"), os.path.join(S64, "GB5X01NW.000"),
                os.path.join(NOAA, "US4MD81M.000"))
        cls.bare_tiles = os.path.join(cls.dir.name, "bare.mbtiles")
        tiles(cls.bare, cls.bare_tiles, "--minzoom", "8", "--maxzoom", "12", "--bbox", *map(str, SET_BOX))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def assert_rule_holds(self, report):
        for tile, r in sorted(report.items()):
            self.assertEqual(r["missing"], [], "tile %s lacks rows the rule draws" % (tile,))
            self.assertEqual(r["extra"], [], "tile %s holds rows the rule does not draw" % (tile,))

    def test_each_tile_holds_the_rows_the_rule_draws(self):
        wanted = []
        for z in (8, 9, 10, 11, 12):
            wanted += grid(z, SET_BOX)
        for z in (13, 14):  # every seventh tile of the finer grids, stored or not
            wanted += grid(z, SET_BOX)[::7]
        wanted.append(tile_at(14, *INSIDE_SW))
        report = check_tiles(self.db, self.mbtiles, wanted)
        self.assert_rule_holds(report)
        self.assertGreater(sum(r["got"] for r in report.values()), 1000)
        # Every zoom has tiles: a coarse chart zoomed in gets tiles of its own.
        stored = mbtiles_tiles(self.mbtiles)
        self.assertEqual(sorted({z for z, _, _ in stored}), list(range(8, 15)))
        self.assertTrue(all(stored.values()), "an empty tile is stored")

    def test_inside_a_harbour_cell_no_approach_sounding(self):
        for z in (13, 14):
            report = check_tiles(self.db, self.mbtiles, [tile_at(z, *INSIDE_SW)])
            r = list(report.values())[0]
            self.assertEqual(r["charts"].get("POINT_SOUNDG"), ["GB5X01SW.000"], r)
            self.assertEqual(r["missing"] + r["extra"], [])

    def test_approach_zoom_draws_harbour_cells_only_where_nothing_coarser_lies(self):
        # Zoom 10 at 32.5 S: 1:230,000, the approach band's range, not the harbour's.
        z, x, y = tile_at(10, *INSIDE_SW)
        with_approach = check_tiles(self.db, self.mbtiles, [(z, x, y)])[(z, x, y)]
        self.assertEqual({c for cs in with_approach["charts"].values() for c in cs},
                         {"GB4X0000.000"})
        bare = check_tiles(self.bare, self.bare_tiles, [(z, x, y)])[(z, x, y)]
        self.assert_rule_holds({(z, x, y): bare})
        self.assertIn("GB5X01SW.000", bare["charts"]["AREA_DEPARE"])
        # Zoomed out beyond the approach band too, the coarsest band in the
        # database draws (the harbour band here: the NOAA cell lies elsewhere).
        self.assert_rule_holds(check_tiles(self.bare, self.bare_tiles, grid(8, SET_BOX)))

    def test_metadata_and_tile_geometry(self):
        con = sqlite3.connect(self.mbtiles)
        meta = dict(con.execute("SELECT name, value FROM metadata"))
        con.close()
        self.assertEqual((meta["format"], meta["minzoom"], meta["maxzoom"]), ("pbf", "8", "14"))
        layers = {l["id"]: l for l in json.loads(meta["json"])["vector_layers"]}
        self.assertIn("POINT_SOUNDG", layers)
        self.assertEqual(layers["POINT_SOUNDG"]["fields"]["DEPTH"], "Number")
        for hidden in ("PK_UID", "Geometry", "VisibleGeometry", "COVERED"):
            self.assertNotIn(hidden, layers["AREA_COMMON_L"]["fields"])
        self.assertIn("CHART", layers["AREA_DEPARE"]["fields"])
        w, s, e, n = map(float, meta["bounds"].split(","))
        self.assertTrue(w <= 60.78 and e >= 61.31 and s <= -32.62 and n >= -32.33, meta["bounds"])
        # Polygons: GEOS finds them valid after GDAL reads them, and their
        # area inside the tile matches the source rows' clipped by GEOS.
        z, x, y = tile_at(13, *INSIDE_SW)
        code = r'''
import json, math, sqlite3, sys, zlib
from osgeo import gdal, ogr
db, mbtiles, z, x, y = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:6])
W = 20037508.342789244
span = 2 * W / 2 ** z
x0, y1 = -W + x * span, W - y * span
box = ogr.CreateGeometryFromWkt("POLYGON((%r %r,%r %r,%r %r,%r %r,%r %r))" % (
    x0, y1 - span, x0 + span, y1 - span, x0 + span, y1, x0, y1, x0, y1 - span))
mb = sqlite3.connect(mbtiles)
data = mb.execute("SELECT tile_data FROM tiles WHERE zoom_level=? AND tile_column=? AND "
                  "tile_row=?", (z, x, 2 ** z - 1 - y)).fetchone()[0]
gdal.FileFromMemBuffer("/vsimem/t.pbf", zlib.decompress(data, 31))
ds = gdal.OpenEx("/vsimem/t.pbf", gdal.OF_VECTOR, allowed_drivers=["MVT"],
                 open_options=["X=%d" % x, "Y=%d" % y, "Z=%d" % z])
con = sqlite3.connect(db)
con.enable_load_extension(True)
con.load_extension("mod_spatialite")
out = {"invalid": 0, "polygons": 0, "worst": 0.0}
for name, table in (("AREA_DEPARE", "AREA_DEPARE_10"), ("AREA_LNDARE", "AREA_LNDARE_10")):
    for f in ds.GetLayerByName(name):
        g = f.GetGeometryRef().Intersection(box)
        out["polygons"] += 1
        if not f.GetGeometryRef().IsValid():
            out["invalid"] += 1
        wkb = con.execute("SELECT AsBinary(ST_Transform(Geometry, 3857)) FROM %s "
                          "WHERE PK_UID = ?" % table, (f["mvt_id"],)).fetchone()[0]
        src = ogr.CreateGeometryFromWkb(bytes(wkb)).Intersection(box)
        err = abs(g.GetArea() - src.GetArea()) / (span / 4096) ** 2
        perimeter = max(src.Boundary().Length() / (span / 4096), 1)
        out["worst"] = max(out["worst"], err / perimeter)
print(json.dumps(out))
'''
        p = subprocess.run([SYSTEM_PYTHON, "-c", code, self.db, self.mbtiles, str(z), str(x),
                            str(y)], capture_output=True, text=True, timeout=600)
        self.assertEqual(p.returncode, 0, p.stderr)
        out = json.loads(p.stdout)
        self.assertGreater(out["polygons"], 5)
        self.assertEqual(out["invalid"], 0, out)
        # Snapping to the grid moves an edge by at most half a unit (and the
        # simplification by half a unit more): area error per unit of outline.
        self.assertLess(out["worst"], 1.0, out)


def read_pmtiles(path):
    """{(z, x, y): tile bytes} and the JSON metadata of a PMTiles v3 file,
    read by following the format's description."""
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack_from("<7sBQQQQQQQQQQQBBBBBBiiiiBii", data, 0)
    (magic, version, root_off, root_len, meta_off, meta_len, leaf_off, leaf_len, data_off,
     data_len, addressed, entries_n, contents, clustered, internal, tile_comp, tile_type,
     minz, maxz) = fields[:19]
    assert magic == b"PMTiles" and version == 3, fields[:2]
    assert root_off + root_len <= 16384
    assert (internal, tile_comp, tile_type) == (2, 2, 1)

    def varints(buf):
        out, shift, v = [], 0, 0
        for b in buf:
            v |= (b & 0x7F) << shift
            shift += 7
            if b < 0x80:
                out.append(v)
                v, shift = 0, 0
        return out

    def directory(off, length):
        v = varints(gzip.decompress(data[off:off + length]))
        n = v[0]
        ids, runs, lens, offs = v[1:1 + n], v[1 + n:1 + 2 * n], v[1 + 2 * n:1 + 3 * n], v[1 + 3 * n:1 + 4 * n]
        entries, tid = [], 0
        for i in range(n):
            tid += ids[i]
            off_i = entries[-1][1] + entries[-1][2] if offs[i] == 0 else offs[i] - 1
            entries.append((tid, off_i, lens[i], runs[i]))
        return entries

    def id_to_zxy(tid):
        z, acc = 0, 0
        while acc + (1 << (2 * z)) <= tid:
            acc += 1 << (2 * z)
            z += 1
        d, x, y, s = tid - acc, 0, 0, 1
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

    tiles, count = {}, 0
    pending = [(root_off, root_len)]
    while pending:
        for tid, off, length, run in directory(*pending.pop()):
            if run == 0:
                pending.append((leaf_off + off, length))
                continue
            for k in range(run):
                blob = data[data_off + off:data_off + off + length]
                tiles[id_to_zxy(tid + k)] = gzip.decompress(blob)
                count += 1
    assert count == addressed
    meta = json.loads(gzip.decompress(data[meta_off:meta_off + meta_len]))
    return tiles, meta, (minz, maxz, clustered, entries_n, contents)


@unittest.skipUnless(os.path.isdir(S64), "no S-64 data")
class FileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.dir.name, "s64.sqlite")
        convert(cls.db, os.path.join(S64, "CATALOG.031"))
        cls.mbtiles = os.path.join(cls.dir.name, "s64.mbtiles")
        tiles(cls.db, cls.mbtiles, "--maxzoom", "13")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_tile_ids_follow_the_hilbert_curve(self):
        cases = [((0, 0, 0), 0), ((1, 0, 0), 1), ((1, 0, 1), 2), ((1, 1, 1), 3), ((1, 1, 0), 4),
                 ((2, 0, 0), 5), ((3, 0, 0), 21)]
        for zxy, tid in cases:
            self.assertEqual(tilefile.tile_id(*zxy), tid, zxy)

    def test_pmtiles_hold_the_mbtiles_tiles(self):
        expected = mbtiles_tiles(self.mbtiles)
        for root_limit in (tilefile._ROOT_LIMIT, 60):  # the root alone; leaf directories
            with self.subTest(root_limit=root_limit):
                out = os.path.join(self.dir.name, "s64_%d.pmtiles" % root_limit)
                saved = tilefile._ROOT_LIMIT
                tilefile._ROOT_LIMIT = root_limit
                try:
                    import _marlune_core
                    tilefile.run(self.db, out, maxzoom=13,
                                 progress_out=open(os.devnull, "w"))
                finally:
                    tilefile._ROOT_LIMIT = saved
                got, meta, (minz, maxz, clustered, entries, contents) = read_pmtiles(out)
                self.assertEqual(got, expected)
                self.assertEqual((maxz, clustered), (13, 1))
                self.assertLessEqual(contents, entries)
                self.assertIn("vector_layers", meta)

    def test_interrupted_runs_leave_no_file(self):
        for ext in ("mbtiles", "pmtiles"):
            out = os.path.join(self.dir.name, "cut." + ext)
            proc = subprocess.Popen([sys.executable, "-m", "marlune", "tiles", self.db, "-o", out,
                                     "--maxzoom", "17"], env=support.child_env(),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    # a runner in the background may ignore SIGINT:
                                    # the child must see it as a terminal's Ctrl-C
                                    preexec_fn=lambda: signal.signal(signal.SIGINT,
                                                                     signal.SIG_DFL))
            part = ".cut.%s.%d.part" % (ext, proc.pid)  # and PMTiles' ".part.data"
            deadline = time.time() + 60
            while not any(n.startswith(part) for n in os.listdir(self.dir.name)) \
                    and time.time() < deadline:
                time.sleep(0.05)
            time.sleep(0.5)
            proc.send_signal(signal.SIGINT)
            _, err = proc.communicate(timeout=120)
            self.assertEqual(proc.returncode, 130, err)
            left = [n for n in os.listdir(self.dir.name) if n.startswith(("cut", ".cut"))]
            self.assertEqual(left, [], ext)

    def test_tiles_on_demand_hold_the_walks_features(self):
        # serve makes a tile alone what `tiles` writes from a walk that reads
        # rows in blocks and clips each tile out of its parent's: the same
        # features, attributes and geometry (a ring may start elsewhere).
        import _marlune_core
        source = _marlune_core.TileSource(self.db)
        zooms = (4, 7, 8, 9, 11, 14)
        walked = {}

        def keep(z, x, y, data):
            if z in zooms:
                walked[(z, x, y)] = data
        source.walk(0, 14, None, keep)
        self.assertEqual({z for z, _, _ in walked}, set(zooms))
        for zxy, data in sorted(walked.items()):
            self.assertEqual(mvt_features(source.tile(*zxy)), mvt_features(data), zxy)

    def test_bad_arguments(self):
        cases = [
            (["tiles", self.db, "-o", os.path.join(self.dir.name, "x.png")], ".mbtiles or .pmtiles"),
            (["tiles", os.path.join(self.dir.name, "none.sqlite"), "-o", "x.mbtiles"], "no such"),
            (["tiles", self.mbtiles, "-o", os.path.join(self.dir.name, "y.mbtiles")], "not a chart"),
            (["tiles", self.db, "-o", os.path.join(self.dir.name, "y.mbtiles"), "--maxzoom", "30"],
             "0 to 24"),
        ]
        for args, message in cases:
            p = run_cli(*args)
            self.assertEqual(p.returncode, 2, args)
            self.assertIn(message, p.stderr, args)
        import _marlune_core
        source = _marlune_core.TileSource(self.db)
        for z, x, y in ((-1, 0, 0), (3, 8, 0), (3, 0, -1), (25, 0, 0)):
            with self.assertRaises(ValueError):
                source.tile(z, x, y)
        self.assertEqual(source.tile(3, 0, 0), b"")


@unittest.skipUnless(os.path.isdir(S64) and os.path.isdir(NOAA), "no chart data")
class UpdateTest(unittest.TestCase):
    def test_update_equals_a_fresh_tiling(self):
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, "set.sqlite")
            cells = [os.path.join(S64, n) for n in ("GB4X0000.000", "GB5X01NE.000", "GB5X01NW.000")]
            # The NOAA cell first at its base edition, then updated (a
            # replacement); a harbour cell added; one withdrawn by deletion
            # of its rows is not something the converter does, so the
            # catalogue shrinking is tested on the metadata below.
            convert(db, *cells, os.path.join(NOAA, "US4MD81M.000"), updates=False)
            out = os.path.join(d, "set.mbtiles")
            # From zoom 0: the low zooms' tiles are patched, the others made again.
            tiles(db, out, "--minzoom", "0", "--maxzoom", "13")
            before = mbtiles_tiles(out)
            p = run_cli("tiles", db, "-o", out, "--update")
            self.assertIn("up to date", p.stdout)
            # A PMTiles archive is written again; one has lost its sidecar
            # of digests (each changed chart is then retiled whole).
            archives = [os.path.join(d, n) for n in ("set.pmtiles", "lost.pmtiles")]
            for archive in archives:
                tiles(db, archive, "--minzoom", "0", "--maxzoom", "13")
            os.remove(tilefile.sidecar(archives[1]))
            convert(db, os.path.join(S64, "GB5X01SW.000"), os.path.join(NOAA, "US4MD81M.000"))
            p = run_cli("tiles", db, "-o", out, "--update")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn("Rewrote", p.stdout)
            fresh = os.path.join(d, "fresh.mbtiles")
            tiles(db, fresh, "--minzoom", "0", "--maxzoom", "13")
            updated, expected = mbtiles_tiles(out), mbtiles_tiles(fresh)
            self.assertEqual(set(updated), set(expected))
            self.assertTrue(updated == expected)
            self.assertNotEqual(before, expected)
            meta = lambda path: {k: v for k, v in sqlite3.connect(path).execute(
                "SELECT name, value FROM metadata") if k != "name"}
            self.assertEqual(meta(out), meta(fresh))
            rewritten = int(p.stdout.split("Rewrote ")[1].split()[0])
            self.assertLess(rewritten, len(expected))

            fresh = os.path.join(d, "fresh.pmtiles")
            tiles(db, fresh, "--minzoom", "0", "--maxzoom", "13")
            expected, expected_meta, _ = read_pmtiles(fresh)
            self.assertEqual(expected, mbtiles_tiles(out))
            del expected_meta["name"]
            # Cut short (Ctrl-C while the tiles are made): the old archive
            # and its sidecar stay as they were, and nothing else is left.
            saved = [open(f, "rb").read() for f in (archives[0], tilefile.sidecar(archives[0]))]
            keep = tilefile.patched_tiles

            def interrupt(*args):
                raise KeyboardInterrupt
            tilefile.patched_tiles = interrupt
            try:
                with self.assertRaises(KeyboardInterrupt):
                    tilefile.run(db, archives[0], update=True, progress_out=open(os.devnull, "w"))
            finally:
                tilefile.patched_tiles = keep
            self.assertEqual([open(f, "rb").read() for f in (archives[0],
                                                             tilefile.sidecar(archives[0]))], saved)
            self.assertEqual([n for n in os.listdir(d) if n.startswith(".")], [])
            for archive in archives:
                p = run_cli("tiles", db, "-o", archive, "--update")
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertIn("Rewrote", p.stdout)
                updated, meta, _ = read_pmtiles(archive)
                self.assertTrue(updated == expected, archive)
                del meta["name"]
                self.assertEqual(meta, expected_meta)
                self.assertTrue(os.path.isfile(tilefile.sidecar(archive)))
                self.assertEqual(run_cli("tiles", db, "-o", archive, "--update").stdout.split()[1:],
                                 ["is", "up", "to", "date:", "no", "chart", "changed"])
            left = [n for n in os.listdir(d) if n.startswith(".")]
            self.assertEqual(left, [])


@unittest.skipUnless(os.path.isdir(S64) and os.path.isdir(NOAA), "no chart data")
class UpdateSelectionTest(unittest.TestCase):
    """--update retiles where rows changed (a chart updated in place: the
    cells whose digests changed; at low zooms those whose rows drawn there
    changed, such as its update log's points) and where the rule
    changed (an approach cell added over two harbour cells switches them
    off at the zooms where only the approach band draws). Each part of the
    selection is then left out in turn: the file must come out different
    from a fresh tiling, or the equality above would prove nothing."""

    ZOOMS = (6, 12)

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.db = os.path.join(d, "set.sqlite")
        harbours = [os.path.join(S64, n) for n in ("GB5X01NE.000", "GB5X01NW.000")]
        convert(cls.db, *harbours, os.path.join(NOAA, "US4MD81M.000"), updates=False)
        cls.before = os.path.join(d, "before.mbtiles")
        tilefile.run(cls.db, cls.before, *cls.ZOOMS, out=open(os.devnull, "w"),
                     progress_out=open(os.devnull, "w"))
        convert(cls.db, os.path.join(S64, "GB4X0000.000"), os.path.join(NOAA, "US4MD81M.000"))
        cls.fresh = os.path.join(d, "fresh.mbtiles")
        tilefile.run(cls.db, cls.fresh, *cls.ZOOMS, progress_out=open(os.devnull, "w"))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def update(self, name):
        out = os.path.join(self.dir.name, name + ".mbtiles")
        shutil.copy(self.before, out)
        summary = tilefile.run(self.db, out, update=True, progress_out=open(os.devnull, "w"))
        return out, summary

    def test_retiles_changed_rows_and_rule_and_nothing_else(self):
        out, summary = self.update("updated")
        updated, expected = mbtiles_tiles(out), mbtiles_tiles(self.fresh)
        self.assertEqual(set(updated), set(expected))
        self.assertTrue(updated == expected)
        with sqlite3.connect(out) as a, sqlite3.connect(self.fresh) as b:
            cells = "SELECT * FROM marlune_chart_cells ORDER BY chart, x, y"
            self.assertEqual(a.execute(cells).fetchall(), b.execute(cells).fetchall())
        # The NOAA chart was updated in place: its coverage box is not among
        # the boxes retiled whole (its updates renumber most of its rows,
        # so its cells cover it nonetheless).
        noaa = json.loads(tilefile.read_mbtiles_metadata(out)["marlune_charts"])["US4MD81M.000"]
        boxes = [b for boxes, _, _ in summary["boxes"] for b in boxes]
        self.assertNotIn(tuple(noaa["bounds"]), boxes)

    def test_each_part_of_the_selection_is_needed(self):
        expected = mbtiles_tiles(self.fresh)
        keep = (tilefile.changed_cells, tilefile.changed_boxes, tilefile.redrawn_charts)
        cases = [
            ("the cells' low zooms", lambda *a: keep[0](*a)[:2] + (set(),), keep[1], keep[2]),
            ("the cells' other zooms", lambda *a: keep[0](*a)[:1] + (set(), keep[0](*a)[2]),
             keep[1], keep[2]),
            ("the rule's boxes", keep[0], lambda *a, **k: [], keep[2]),
            # The harbour charts under the approach chart added: their own
            # rows stayed, their low-zoom features went.
            ("the charts under a changed box", keep[0], keep[1],
             lambda old, new, names, boxes: keep[2](old, new, names, [])),
        ]
        try:
            for what, *hooks in cases:
                (tilefile.changed_cells, tilefile.changed_boxes,
                 tilefile.redrawn_charts) = hooks
                out, _ = self.update("without")
                self.assertNotEqual(mbtiles_tiles(out), expected, what)
        finally:
            tilefile.changed_cells, tilefile.changed_boxes, tilefile.redrawn_charts = keep

    def test_which_cells_changed(self):
        state = lambda version, cov="c1": {"version": version, "band": 4, "bounds": [0, 0, 1, 1],
                                           "coverage": cov}
        old = {"A": state("1.0"), "B": state("1.0"), "C": state("1.0")}
        new = {"A": state("1.1"), "B": state("1.1", "c2"), "C": state("1.0")}
        before = {"A": {(1, 1): (5, 5), (1, 2): (7, 0), (2, 2): (9, 9)}, "B": {}, "C": {}}
        after = {"A": {(1, 1): (5, 5), (1, 2): (8, 0), (3, 3): (4, 0)}, "B": {}}
        names, every, low = tilefile.changed_cells(old, new, before, after)
        # B's coverage changed: its box is retiled, not its cells.
        self.assertEqual(names, ["A"])
        self.assertEqual(every, {(1, 2), (2, 2), (3, 3)})
        self.assertEqual(low, {(2, 2)})
        self.assertEqual(tilefile.changed_boxes(old, new, skip=names), [(0, 0, 1, 1)] * 2)


def mvt_features(data):
    """{layer: sorted [(id, type, attributes, parts)]} of an MVT tile: enough
    of the message format (varints, length-delimited fields) to read names,
    keys, values and features. Parts are the geometry's point lists in tile
    units, a polygon ring's turned to start at its least point (the same
    ring, wherever a clip began it)."""
    def fields(buf):
        i = 0
        while i < len(buf):
            key, i = varint(buf, i)
            kind = key & 7
            if kind == 0:
                v, i = varint(buf, i)
            elif kind == 2:
                n, i = varint(buf, i)
                v, i = buf[i:i + n], i + n
            elif kind == 1:
                v, i = buf[i:i + 8], i + 8
            elif kind == 5:
                v, i = buf[i:i + 4], i + 4
            else:
                raise ValueError("wire type %d" % kind)
            yield key >> 3, v

    def varint(buf, i):
        shift = v = 0
        while True:
            b = buf[i]
            i += 1
            v |= (b & 0x7F) << shift
            shift += 7
            if b < 0x80:
                return v, i

    def packed(buf):
        out, j = [], 0
        while j < len(buf):
            t, j = varint(buf, j)
            out.append(t)
        return out

    def value(buf):
        for field, v in fields(buf):
            if field == 1:
                return v.decode()
            if field == 3:
                return struct.unpack("<d", v)[0]
            if field == 2:
                return struct.unpack("<f", v)[0]
            if field in (4, 5):
                return v if field == 5 or v < 1 << 63 else v - (1 << 64)
            if field == 6:
                return (v >> 1) ^ -(v & 1)
            if field == 7:
                return bool(v)

    def parts(commands, polygon):
        out, x, y, i = [], 0, 0, 0
        while i < len(commands):
            op, count = commands[i] & 7, commands[i] >> 3
            i += 1
            if op == 7:
                continue
            for _ in range(count):
                dx, dy = commands[i], commands[i + 1]
                i += 2
                x += (dx >> 1) ^ -(dx & 1)
                y += (dy >> 1) ^ -(dy & 1)
                if op == 1:
                    out.append([])
                out[-1].append((x, y))
        if polygon:
            out = [ring[ring.index(min(ring)):] + ring[:ring.index(min(ring))] for ring in out]
        return tuple(tuple(p) for p in out)

    out = {}
    for field, layer in fields(data):
        if field != 3:
            continue
        name, keys, values, features = None, [], [], []
        for f, v in fields(layer):
            if f == 1:
                name = v.decode()
            elif f == 3:
                keys.append(v.decode())
            elif f == 4:
                values.append(value(v))
            elif f == 2:
                features.append(v)
        rows = []
        for feature in features:
            fid, kind, tags, geometry = 0, 0, [], []
            for f, v in fields(feature):
                if f == 1:
                    fid = v
                elif f == 2:
                    tags = packed(v)
                elif f == 3:
                    kind = v
                elif f == 4:
                    geometry = packed(v)
            attrs = tuple(sorted((keys[tags[k]], values[tags[k + 1]])
                                 for k in range(0, len(tags), 2)))
            rows.append((fid, kind, attrs, parts(geometry, kind == 3)))
        out[name] = sorted(rows)
    return out


def decode_mvt(data):
    """{layer: sorted [(CHART, RCID)]} of an MVT tile."""
    return {name: sorted((dict(f[2]).get("CHART"), dict(f[2]).get("RCID")) for f in features)
            for name, features in mvt_features(data).items()}


PG_URL = os.environ.get("MARLUNE_PG_URL", "")


@unittest.skipUnless(os.path.isdir(S64), "no S-64 data")
@unittest.skipUnless(PG_URL and shutil.which("psql"), "needs MARLUNE_PG_URL and psql")
class PostgisTest(unittest.TestCase):
    """chart_tile, installed by the converter, against the file's tiles."""

    @classmethod
    def setUpClass(cls):
        cls.schema = "tiles_test_%d" % os.getpid()
        cls.dir = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.dir.name, "s64.sqlite")
        convert(cls.db, os.path.join(S64, "CATALOG.031"))
        p = run_cli("convert", PG_URL, "--schema", cls.schema, "--workers", "1",
                    os.path.join(S64, "CATALOG.031"))
        assert p.returncode == 0, p.stdout + p.stderr

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["psql", PG_URL, "-q", "-c", "DROP SCHEMA IF EXISTS %s CASCADE" % cls.schema],
                       capture_output=True)
        cls.dir.cleanup()

    def test_chart_tile_holds_the_files_features(self):
        import _marlune_core
        pg = _marlune_core.TileSource(PG_URL, self.schema)
        local = _marlune_core.TileSource(self.db)
        wanted = [tile_at(z, *INSIDE_SW) for z in (8, 10, 12, 13, 14)]
        wanted += grid(11, SET_BOX)
        compared = 0
        for zxy in wanted:
            got, expected = decode_mvt(pg.tile(*zxy)), decode_mvt(local.tile(*zxy))
            self.assertEqual(sorted(got), sorted(expected), zxy)
            for layer in expected:
                # Slivers the two encoders round differently may drop in
                # one of them: all but a few features must agree.
                a, b = set(got[layer]), set(expected[layer])
                self.assertLessEqual(len(a ^ b), max(2, len(b) // 50), (zxy, layer, a ^ b))
                compared += len(b)
        self.assertGreater(compared, 1000)
        self.assertEqual(pg.tile(3, 0, 0), b"")
        with self.assertRaises(ValueError):
            pg.tile(3, 8, 0)

    def test_tiles_command_reads_postgis(self):
        out = os.path.join(self.dir.name, "pg.mbtiles")
        p = run_cli("tiles", PG_URL, "--schema", self.schema, "-o", out, "--minzoom", "10",
                    "--maxzoom", "12")
        self.assertEqual(p.returncode, 0, p.stderr)
        stored = mbtiles_tiles(out)
        self.assertEqual(sorted({z for z, _, _ in stored}), [10, 11, 12])
        import _marlune_core
        local = _marlune_core.TileSource(self.db)
        zxy = tile_at(12, *INSIDE_SW)
        self.assertEqual(sorted(decode_mvt(stored[zxy])), sorted(decode_mvt(local.tile(*zxy))))


def cancellation(folder, cell):
    """An update cell withdrawing `cell` (8 characters), written to
    `folder`: the NOAA cell's first update with its DSID name and edition
    changed (to edition 0), at the same length."""
    with open(os.path.join(NOAA, "US4MD81M.001"), "rb") as f:
        data = f.read()
    key = b"US4MD81M.001\x1f31\x1f"
    assert key in data
    path = os.path.join(folder, cell + ".001")
    with open(path, "wb") as f:
        f.write(data.replace(key, cell.encode() + b".001\x1f00\x1f", 1))
    return path


@unittest.skipUnless(os.path.isdir(S64) and os.path.isdir(NOAA), "no S-64 or NOAA data")
@unittest.skipUnless(PG_URL and shutil.which("psql"), "needs MARLUNE_PG_URL and psql")
class PostgisContainmentTest(unittest.TestCase):
    """chart_tile reads which coarser charts contain each chart from a table
    the schema keeps: an approach cell added after its harbour cells must
    hide them at the overview as in a schema that had it from the start,
    and its withdrawal must show them again."""

    HARBOUR = ["GB5X01NE", "GB5X01SW"]
    # Overview zooms, where the approach band is drawn and the harbour band
    # is not, over both harbour cells; and one harbour zoom.
    TILES = [tile_at(z, *p) for z in (8, 9, 10, 13) for p in (INSIDE_SW, (60.99, -32.47))]

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.schemas = []

    def tearDown(self):
        for schema in self.schemas:
            subprocess.run(["psql", PG_URL, "-q", "-c", "DROP SCHEMA IF EXISTS %s CASCADE" % schema],
                           capture_output=True)
        self.dir.cleanup()

    def convert(self, schema, *cells):
        if schema not in self.schemas:
            self.schemas.append(schema)
        p = run_cli("convert", PG_URL, "--schema", schema, "--workers", "1", *cells)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def state(self, schema):
        """(containment by chart name, decoded tiles)."""
        p = subprocess.run(["psql", PG_URL, "-At", "-c",
                            "SELECT f.chart_name, k.bands FROM %s.chart_containment k JOIN "
                            "%s.chart_file_name f USING (chart_uid) ORDER BY 1" % (schema, schema)],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        import _marlune_core
        source = _marlune_core.TileSource(PG_URL, schema)
        return p.stdout, {zxy: decode_mvt(source.tile(*zxy)) for zxy in self.TILES}

    def test_containment_follows_charts_added_and_withdrawn(self):
        pid = os.getpid()
        cell = lambda name: os.path.join(S64, name + ".000")  # noqa: E731
        harbours = [cell(name) for name in self.HARBOUR]
        approach = os.path.join(self.dir.name, "GB4X0000.000")
        shutil.copy(cell("GB4X0000"), approach)

        grown, fresh = "tiles_grown_%d" % pid, "tiles_fresh_%d" % pid
        self.convert(grown, *harbours)
        alone = self.state(grown)
        self.convert(grown, approach)
        self.convert(fresh, approach, *harbours)
        added = self.state(grown)
        self.assertEqual(added, self.state(fresh))
        # Not a test of nothing: the approach cell hides harbour features.
        hidden = [zxy for zxy in self.TILES
                  if set(alone[1][zxy].get("POINT_SOUNDG", [])) -
                  set(added[1][zxy].get("POINT_SOUNDG", []))]
        self.assertTrue(hidden)

        cancellation(self.dir.name, "GB4X0000")
        self.convert(grown, approach)
        self.assertEqual(self.state(grown), alone)


class ChangedBoxesTest(unittest.TestCase):
    def test_which_boxes_an_update_retiles(self):
        def chart(version, band=5, box=(0, 0, 1, 1)):
            return {"version": version, "band": band, "bounds": list(box) if box else None}
        base = {"A": chart("1.0", 4, (0, 0, 4, 4)), "B": chart("1.0", 5, (1, 1, 2, 2)),
                "D": chart("1.0", 5, (2, 2, 3, 3)), "N": chart("1.0", None, None)}
        cases = [
            ("nothing changed", dict(base), []),
            ("an update", dict(base, B=chart("1.1", 5, (1, 1, 2, 2.5))),
             [(1, 1, 2, 2), (1, 1, 2, 2.5)]),
            ("a chart added", dict(base, C=chart("1.0", 5, (3, 3, 4, 4))), [(3, 3, 4, 4)]),
            ("a chart withdrawn", {k: v for k, v in base.items() if k != "B"}, [(1, 1, 2, 2)]),
            ("a chart without coverage is never drawn", dict(base, N=chart("2.0", None, None)), []),
            ("the set's bands changed", dict(base, C=chart("1.0", 3, (5, 5, 6, 6))), None),
            ("a band's last chart withdrawn", {"A": base["A"], "N": base["N"]}, None),
        ]
        for what, new, expected in cases:
            self.assertEqual(tilefile.changed_boxes(base, new), expected, what)
        bare = {"A": chart("1.0", None, None)}
        self.assertIsNone(tilefile.changed_boxes(bare, {"A": chart("1.1", None, None)}),
                          "without any coverage every chart draws everywhere")


if __name__ == "__main__":
    unittest.main()
