"""The same charts in PostGIS as in SpatiaLite, written by several loaders at
once: equal rows table for table, each chart once when two runs meet, and
every chart complete or absent after a kill. Skipped without MARLUNE_PG_URL
(scripts/postgres.sh prints one)."""
import glob
import json
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import sys
import time
import unittest

from support import RESOURCES, child_env, run_python, shared

PG_URL = os.environ.get("MARLUNE_PG_URL", "")
SYSTEM_PYTHON = "/usr/bin/python3"
CELLS = sorted(glob.glob(shared("**", "*.000"), recursive=True))
SCHEMA = "t_i23b_postgis"

# Reads a SpatiaLite database as (table, rows) with the chart's name for
# CHARTID/CHART_UID and hex WKB for geometries; runs in Debian's Python,
# which loads mod_spatialite.
_READ_SPATIALITE = r"""
import json, sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.enable_load_extension(True)
c.load_extension("mod_spatialite")
names = dict(c.execute("SELECT CHART_UID, CHART_NAME FROM CHART_FILE_NAME"))
geoms = {}
for t, g in c.execute("SELECT lower(f_table_name), lower(f_geometry_column) FROM geometry_columns"):
    geoms.setdefault(t, set()).add(g)
out = {}
tables = [r[0].lower() for r in c.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
for t in sorted(set(tables) & (set(geoms) | {"chart_file_name", "chart_version"})):
    cols = [r[1].lower() for r in c.execute("PRAGMA table_info(%s)" % t)]
    sel = ["CASE WHEN %s IS NOT NULL THEN hex(AsBinary(%s)) END" % (x, x)
           if x in geoms.get(t, ()) else x for x in cols]
    rows = []
    for r in c.execute("SELECT %s FROM %s" % (", ".join(sel), t)):
        rows.append(dict(zip(cols, r)))
    out[t] = rows
json.dump({"names": names, "tables": out}, sys.stdout)
"""


def psql(*args, input=None, check=True):
    return subprocess.run(["psql", PG_URL, "-X", "-q", "-v", "ON_ERROR_STOP=1", *args],
                          input=input, capture_output=True, text=True, check=check)


def read_postgis(schema):
    """The same shape as _READ_SPATIALITE's, from a PostgreSQL schema."""
    cols = psql("-At", "-F", "\t", "-c",
                "SELECT c.table_name, c.column_name, c.udt_name FROM information_schema.columns c "
                "WHERE c.table_schema = '%s' ORDER BY c.table_name, c.ordinal_position"
                % schema).stdout
    tables = {}
    for line in cols.splitlines():
        t, col, udt = line.split("\t")
        tables.setdefault(t, []).append((col, udt))
    out = {}
    for t, columns in tables.items():
        sel = ", ".join("'%s', %s" % (c, "encode(ST_AsBinary(%s), 'hex')" % c if u == "geometry"
                                      else c) for c, u in columns)
        text = psql("-At", "-c", "SELECT coalesce(json_agg(json_build_object(%s)), '[]') FROM %s.%s"
                    % (sel, schema, t)).stdout
        out[t] = json.loads(text)
    names = json.loads(psql("-At", "-c", "SELECT coalesce(json_object_agg(chart_uid, chart_name), "
                                         "'{}') FROM %s.chart_file_name" % schema).stdout)
    return {"names": names, "tables": out}


def wkb_coordinates(hexwkb):
    """Every coordinate of a WKB geometry, in order, and its type codes."""
    if hexwkb is None:
        return None
    data = bytes.fromhex(hexwkb)
    pos = [0]
    coords, types = [], []

    def read(fmt):
        v = struct.unpack_from(fmt, data, pos[0])
        pos[0] += struct.calcsize(fmt)
        return v

    def geometry():
        order = "<" if read("B")[0] == 1 else ">"
        kind = read(order + "I")[0]
        dims = 3 if kind >= 1000 or kind & 0x80000000 else 2
        kind = kind % 1000 & 0xFFFF
        types.append(kind)
        if kind == 1:
            coords.extend(read(order + "d" * dims))
        elif kind == 2:
            for _ in range(read(order + "I")[0]):
                coords.extend(read(order + "d" * dims))
        elif kind == 3:
            for _ in range(read(order + "I")[0]):
                for _ in range(read(order + "I")[0]):
                    coords.extend(read(order + "d" * dims))
        else:
            for _ in range(read(order + "I")[0]):
                geometry()

    geometry()
    return types, coords


def normalized(db):
    """{table: sorted rows}, each row a tuple of (column, value) with the
    chart's name for its number and geometries as (types, coordinates)."""
    names = {int(k): v for k, v in db["names"].items()}
    out = {}
    for t, rows in db["tables"].items():
        norm = []
        for r in rows:
            items = []
            for k, v in sorted(r.items()):
                if k == "pk_uid":
                    continue  # the order the rows were written in
                if k in ("chartid", "chart_uid"):
                    v = names.get(v, v)
                elif isinstance(v, str) and len(v) >= 10 and k in ("geometry", "visiblegeometry"):
                    v = wkb_coordinates(v)
                elif isinstance(v, (int, float)) and not isinstance(v, bool):
                    v = float(v)  # SQLite keeps 2.0 in a DOUBLE column, PostgreSQL's JSON 2
                items.append((k, v))
            norm.append(tuple(items))
        out[t] = sorted(norm, key=lambda row: json.dumps(
            [(k, [v[0], [round(c, 6) for c in v[1]]] if isinstance(v, tuple) else v)
             for k, v in row]))
    return out


def convert(db, cells, schema=SCHEMA, workers=2, updates=False, timeout=900):
    code = ("import sys, json, _marlune_core as m\n"
            "a = json.loads(sys.argv[1])\n"
            "r = m.convert_charts(a[0], a[1], a[2], schema=a[3], workers=a[4], apply_updates=a[5])\n"
            "print(json.dumps([(x['outcome'], x['reason']) for x in r]))\n")
    p = run_python(code, json.dumps([db, cells, RESOURCES, schema, workers, updates]),
                   timeout=timeout)
    if p.returncode != 0:
        raise AssertionError(p.stdout[-2000:] + p.stderr[-2000:])
    return json.loads(p.stdout.strip().splitlines()[-1])


@unittest.skipUnless(PG_URL and shutil.which("psql"), "needs MARLUNE_PG_URL and psql")
@unittest.skipUnless(CELLS, "needs the real cells")
class PostgisTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.schemas = []

    @classmethod
    def tearDownClass(cls):
        for s in cls.schemas:
            psql("-c", "DROP SCHEMA IF EXISTS %s CASCADE" % s, check=False)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def schema(self, name):
        s = "%s_%s" % (SCHEMA, name)
        psql("-c", "DROP SCHEMA IF EXISTS %s CASCADE" % s)
        self.schemas.append(s)
        return s

    def spatialite(self, updates):
        path = os.path.join(self.tmp, "upd.sqlite" if updates else "base.sqlite")
        if not os.path.exists(path):
            convert(path, CELLS, workers=1, updates=updates)
        p = subprocess.run([SYSTEM_PYTHON, "-c", _READ_SPATIALITE, path], capture_output=True,
                           text=True, check=True)
        return normalized(json.loads(p.stdout))

    def assertSameRows(self, expected, actual, what):
        for t in sorted(expected):
            if t not in actual and not expected[t]:
                continue
            self.assertIn(t, actual, "%s: table %s missing" % (what, t))
            e, a = expected[t], actual[t]
            self.assertEqual(len(e), len(a), "%s: %s rows" % (what, t))
            for x, y in zip(e, a):
                self.assertEqual([k for k, _ in x], [k for k, _ in y], "%s: %s columns" % (what, t))
                for (k, v), (_, w) in zip(x, y):
                    if isinstance(v, tuple) and isinstance(w, tuple):
                        self.assertEqual(v[0], w[0], "%s: %s.%s type" % (what, t, k))
                        self.assertEqual(len(v[1]), len(w[1]), "%s: %s.%s" % (what, t, k))
                        self.assertTrue(all(abs(p - q) <= 1e-9 for p, q in zip(v[1], w[1])),
                                        "%s: %s.%s differs: %.300s" % (what, t, k, x))
                    elif isinstance(v, float) and isinstance(w, float):
                        self.assertAlmostEqual(v, w, delta=1e-9,
                                               msg="%s: %s.%s in %.300s" % (what, t, k, x))
                    else:
                        self.assertEqual(v, w, "%s: %s.%s in %.300s" % (what, t, k, x))

    def test_same_rows_as_spatialite_table_for_table(self):
        cases = [("base", False), ("updates", True)]
        for name, updates in cases:
            with self.subTest(name):
                s = self.schema(name)
                outcomes = convert(PG_URL, CELLS, schema=s, workers=2, updates=updates)
                self.assertTrue(all(o in ("converted", "skipped") for o, _ in outcomes), outcomes)
                self.assertSameRows(self.spatialite(updates), normalized(read_postgis(s)), name)

    def test_updates_and_replacement_equal_a_fresh_conversion(self):
        s = self.schema("replaced")
        convert(PG_URL, CELLS, schema=s, workers=2, updates=False)
        outcomes = convert(PG_URL, CELLS, schema=s, workers=2, updates=True)
        self.assertIn("replaced", [o for o, _ in outcomes])
        fresh = self.schema("fresh")
        convert(PG_URL, CELLS, schema=fresh, workers=1, updates=True)
        self.assertSameRows(normalized(read_postgis(fresh)), normalized(read_postgis(s)),
                            "replaced")

    def test_two_runs_at_once_write_each_chart_once(self):
        s = self.schema("two_runs")
        code = ("import sys, json, _marlune_core as m\n"
                "a = json.loads(sys.argv[1])\n"
                "m.convert_charts(a[0], a[1], a[2], schema=a[3], workers=2)\n")
        args = json.dumps([PG_URL, CELLS, RESOURCES, s])
        runs = [subprocess.Popen([sys.executable, "-c", code, args], env=child_env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for _ in range(2)]
        for r in runs:
            self.assertEqual(r.wait(timeout=900), 0)
        names = psql("-At", "-c", "SELECT chart_name, count(*) FROM %s.chart_file_name "
                                  "GROUP BY 1" % s).stdout.split()
        self.assertEqual(len(names), len(CELLS))
        self.assertTrue(all(n.endswith("|1") for n in names), names)
        self.assertSameRows(self.spatialite(False), normalized(read_postgis(s)), "two runs")

    def test_kill_during_a_parallel_load_leaves_whole_charts_and_a_rerun_completes(self):
        s = self.schema("killed")
        code = ("import sys, json, _marlune_core as m\n"
                "a = json.loads(sys.argv[1])\n"
                "m.convert_charts(a[0], a[1], a[2], schema=a[3], workers=2)\n")
        reference = self.spatialite(False)
        app = "marlune_killed_load_test"
        run = subprocess.Popen([sys.executable, "-c", code,
                                json.dumps([PG_URL, CELLS, RESOURCES, s])],
                               env=dict(child_env(), PGAPPNAME=app), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        # Killed once some charts are in and others in flight.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            done = psql("-At", "-c", "SELECT count(*) FROM %s.chart_file_name" % s,
                        check=False).stdout.strip()
            if done.isdigit() and int(done) >= 3:
                break
            time.sleep(0.05)
        run.send_signal(signal.SIGKILL)
        run.wait()
        # The server ends a dead client's sessions (a COMMIT already sent
        # still lands): read once they are gone.
        while psql("-At", "-c", "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                                "'%s'" % app).stdout.strip() != "0":
            time.sleep(0.1)
        partial = normalized(read_postgis(s))
        present = {v for v in json.loads(psql("-At", "-c", "SELECT coalesce(json_agg(chart_name), "
                                                           "'[]') FROM %s.chart_file_name"
                                              % s).stdout)}
        self.assertLess(len(present), len(CELLS), "the kill came too late to test anything")
        # Every chart there has every row it has in a whole conversion.
        for t, rows in reference.items():
            if t in ("chart_file_name", "chart_version", "chart_coverage", "chart_update_log"):
                continue
            want = [r for r in rows if dict(r).get("chartid") in present]
            self.assertEqual(len(want), len(partial.get(t, [])), t)
        outcomes = convert(PG_URL, CELLS, schema=s, workers=2)
        self.assertEqual(sum(o == "already present" for o, _ in outcomes), len(present))
        self.assertSameRows(reference, normalized(read_postgis(s)), "after the re-run")


if __name__ == "__main__":
    unittest.main()
