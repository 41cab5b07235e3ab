"""The same charts in PostGIS as in SpatiaLite, written by several loaders at
once: equal rows table for table, each chart once when two runs meet, and
every chart complete or absent after a kill. Skipped without MARLUNE_PG_URL
(scripts/postgres.sh prints one)."""
import glob
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import sys
import threading
import time
import unittest
from urllib.parse import urlsplit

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
for t in sorted(set(tables) & (set(geoms) | {"chart_file_name", "chart_version", "object_class"})):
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


# The layer tables' geometry columns: Geometry and the second ones.
GEOMETRY_COLUMNS = ("geometry", "visiblegeometry", "leggeometry")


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
                elif isinstance(v, str) and len(v) >= 10 and k in GEOMETRY_COLUMNS:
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
    """As the tool's worker converts: finished (object classes, statistics)."""
    code = ("import sys, json, _marlune_core as m\n"
            "a = json.loads(sys.argv[1])\n"
            "r = m.convert_charts(a[0], a[1], a[2], schema=a[3], workers=a[4], apply_updates=a[5],\n"
            "                     finish=True)\n"
            "print(json.dumps([(x['outcome'], x['reason']) for x in r]))\n")
    p = run_python(code, json.dumps([db, cells, RESOURCES, schema, workers, updates]),
                   timeout=timeout)
    if p.returncode != 0:
        raise AssertionError(p.stdout[-2000:] + p.stderr[-2000:])
    return json.loads(p.stdout.strip().splitlines()[-1])


def spatialite_rows(path, cells, updates):
    """A SpatiaLite conversion of `cells` at `path` (made once), normalized."""
    if not os.path.exists(path):
        convert(path, cells, workers=1, updates=updates)
    p = subprocess.run([SYSTEM_PYTHON, "-c", _READ_SPATIALITE, path], capture_output=True,
                       text=True, check=True)
    return normalized(json.loads(p.stdout))


# A few cells for the tests of concurrent runs and kills: charts of two
# scales whose coverages overlap (the larger one last, so that a kill finds
# charts in flight), and one on its own.
FEW = [c for name in ("GB5X02SE", "GB5X01SE", "GB5X01NE", "GB5X01NW", "GB5X01SW", "BR323000",
                      "GB4X0000") for c in CELLS if os.path.basename(c) == name + ".000"]


class Relay:
    """A TCP relay on the loopback to the server, which the loaders connect
    through: cut() drops every connection and refuses new ones, as a server
    that stops does, without touching the server other tests use."""

    def __init__(self, host, port):
        self.target = (host, port)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.sockets = []
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(self.target, timeout=10)
                server.settimeout(None)
            except OSError:
                client.close()
                continue
            with self.lock:
                self.sockets += [client, server]
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    @staticmethod
    def _pump(a, b):
        try:
            while True:
                data = a.recv(65536)
                if not data:
                    break
                b.sendall(data)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        # shutdown() wakes the accept() in progress; close() alone would not.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        with self.lock:
            for s in self.sockets:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()


PASSWORD = "n0t-Shown-7q"


def relayed_url(relay):
    """PG_URL through `relay`, with a password (which a trust login ignores)."""
    u = urlsplit(PG_URL)
    return "postgresql://%s:%s@127.0.0.1:%d%s" % (u.username or "postgres", PASSWORD, relay.port,
                                                  u.path)


def convert_cli(db, cells, schema, env=None):
    """`marlune convert` as a user runs it: (exit status, all its output)."""
    p = subprocess.run([sys.executable, "-m", "marlune", "convert", db, "--no-crc", "--schema",
                        schema, "--workers", "2"] + cells, env=env or child_env(),
                       capture_output=True, text=True, timeout=900)
    return p.returncode, p.stdout + p.stderr


@unittest.skipUnless(PG_URL and shutil.which("psql"), "needs MARLUNE_PG_URL and psql")
@unittest.skipUnless(CELLS, "needs the real cells")
class PostgisTest(unittest.TestCase):
    """The references are made once and shared: SpatiaLite's conversions of
    all cells (base, with updates) and of the few cells, and one PostGIS
    load of the base cells, read before any test changes it."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.schemas = []
        cls.cache = {}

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

    def shared(self, key, make):
        if key not in self.cache:
            self.cache[key] = make()
        return self.cache[key]

    def spatialite(self, updates):
        name = "upd.sqlite" if updates else "base.sqlite"
        return self.shared(name, lambda: spatialite_rows(os.path.join(self.tmp, name), CELLS,
                                                         updates))

    def spatialite_few(self):
        return self.shared("few", lambda: spatialite_rows(os.path.join(self.tmp, "few.sqlite"),
                                                          FEW, False))

    def postgis_base(self):
        """(schema, rows as first loaded): the base cells, 2 loaders."""
        def make():
            s = self.schema("base")
            outcomes = convert(PG_URL, CELLS, schema=s, workers=2)
            self.assertTrue(all(o in ("converted", "skipped") for o, _ in outcomes), outcomes)
            return s, normalized(read_postgis(s))
        return self.shared("postgis base", make)

    def postgis_updates(self):
        """The cells with their updates, converted fresh, 2 loaders."""
        def make():
            s = self.schema("updates")
            outcomes = convert(PG_URL, CELLS, schema=s, workers=2, updates=True)
            self.assertTrue(all(o in ("converted", "skipped") for o, _ in outcomes), outcomes)
            return normalized(read_postgis(s))
        return self.shared("postgis updates", make)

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
        with self.subTest("base"):
            self.assertSameRows(self.spatialite(False), self.postgis_base()[1], "base")
        with self.subTest("updates"):
            self.assertSameRows(self.spatialite(True), self.postgis_updates(), "updates")

    def test_updates_and_replacement_equal_a_fresh_conversion(self):
        s, _ = self.postgis_base()  # read before the updates change it
        outcomes = convert(PG_URL, CELLS, schema=s, workers=2, updates=True)
        self.assertIn("replaced", [o for o, _ in outcomes])
        self.assertSameRows(self.postgis_updates(), normalized(read_postgis(s)), "replaced")

    def test_two_runs_at_once_write_each_chart_once(self):
        s = self.schema("two_runs")
        code = ("import sys, json, _marlune_core as m\n"
                "a = json.loads(sys.argv[1])\n"
                "m.convert_charts(a[0], a[1], a[2], schema=a[3], workers=2, finish=True)\n")
        args = json.dumps([PG_URL, FEW, RESOURCES, s])
        runs = [subprocess.Popen([sys.executable, "-c", code, args], env=child_env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for _ in range(2)]
        for r in runs:
            self.assertEqual(r.wait(timeout=900), 0)
        names = psql("-At", "-c", "SELECT chart_name, count(*) FROM %s.chart_file_name "
                                  "GROUP BY 1" % s).stdout.split()
        self.assertEqual(len(names), len(FEW))
        self.assertTrue(all(n.endswith("|1") for n in names), names)
        # Both finished: object_class as SpatiaLite's, each class once.
        self.assertSameRows(self.spatialite_few(), normalized(read_postgis(s)), "two runs")
        # Every layer table analyzed, on the loaders' connections.
        unanalyzed = psql("-At", "-c", "SELECT coalesce(string_agg(relname, ' '), '') FROM "
                                       "pg_stat_user_tables WHERE schemaname = '%s' AND relname "
                                       "~ '^(area|line|point)_' AND last_analyze IS NULL"
                          % s).stdout.strip()
        self.assertEqual(unanalyzed, "")
        self.assertIn("point_soundg_10", psql("-At", "-c", "SELECT relname FROM pg_stat_user_tables "
                                                           "WHERE schemaname = '%s'" % s).stdout)

    def test_kill_during_a_parallel_load_leaves_whole_charts_and_a_rerun_completes(self):
        s = self.schema("killed")
        code = ("import sys, json, _marlune_core as m\n"
                "a = json.loads(sys.argv[1])\n"
                "m.convert_charts(a[0], a[1], a[2], schema=a[3], workers=2, finish=True)\n")
        reference = self.spatialite_few()
        app = "marlune_killed_load_test"
        run = subprocess.Popen([sys.executable, "-c", code,
                                json.dumps([PG_URL, FEW, RESOURCES, s])],
                               env=dict(child_env(), PGAPPNAME=app), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        # Killed once some charts are in and others in flight.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            done = psql("-At", "-c", "SELECT count(*) FROM %s.chart_file_name" % s,
                        check=False).stdout.strip()
            if done.isdigit() and int(done) >= 2:
                break
            time.sleep(0.02)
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
        self.assertGreater(len(present), 0)
        self.assertLess(len(present), len(FEW), "the kill came too late to test anything")
        # Every chart there has every row it has in a whole conversion.
        for t, rows in reference.items():
            if t in ("chart_file_name", "chart_version", "chart_coverage", "chart_update_log",
                     "object_class"):  # the run's, not a chart's
                continue
            want = [r for r in rows if dict(r).get("chartid") in present]
            self.assertEqual(len(want), len(partial.get(t, [])), t)
        outcomes = convert(PG_URL, FEW, schema=s, workers=2)
        self.assertEqual(sum(o == "already present" for o, _ in outcomes), len(present))
        self.assertSameRows(reference, normalized(read_postgis(s)), "after the re-run")

    def assertWholeCharts(self, schema, reference, what):
        """Every chart in `schema` has all its rows (as many as in `reference`)."""
        present = set(json.loads(psql("-At", "-c", "SELECT coalesce(json_agg(chart_name), '[]') "
                                                   "FROM %s.chart_file_name" % schema).stdout))
        partial = normalized(read_postgis(schema))
        for t, rows in reference.items():
            if t in ("chart_file_name", "chart_version", "chart_coverage", "chart_update_log",
                     "object_class"):  # the run's, not a chart's
                continue
            want = [r for r in rows if dict(r).get("chartid") in present]
            self.assertEqual(len(want), len(partial.get(t, [])), "%s: %s" % (what, t))
        return present

    def test_lost_connection_stopped_server_or_full_disk_stop_the_run_and_a_rerun_completes(self):
        """Each fault lands while the loaders are writing: the chart in flight
        rolls back, the run stops with a line that says why (and no
        password), and a run after it completes."""
        reference = self.spatialite_few()
        app = "marlune_fault_test"

        loading = ("FROM pg_stat_activity WHERE application_name = '%s' AND xact_start IS NOT "
                   "NULL AND query LIKE 'COPY %%'" % app)

        def loaders():
            # Backends of the run writing a chart's rows.
            return psql("-At", "-c", "SELECT pid " + loading).stdout.split()

        def terminate_one(relay, schema):
            # A loader may commit between the look and the kill: pick and
            # terminate in one statement, again until one is hit.
            deadline = time.monotonic() + 120
            while psql("-At", "-c", "SELECT pg_terminate_backend(pid) %s LIMIT 1"
                       % loading).stdout.strip() != "t":
                self.assertLess(time.monotonic(), deadline, "no loader to terminate")
                time.sleep(0.005)

        def full_disk(relay, schema):
            # What the server says when it cannot extend a file: SQLSTATE 53100.
            psql("-c", "CREATE FUNCTION %s.disk_full() RETURNS trigger LANGUAGE plpgsql AS $$ "
                       "BEGIN RAISE EXCEPTION USING ERRCODE = '53100', MESSAGE = 'could not extend "
                       "file: No space left on device'; END $$; CREATE TRIGGER disk_full BEFORE "
                       "INSERT ON %s.point_soundg_10 FOR EACH ROW EXECUTE FUNCTION %s.disk_full()"
                 % (schema, schema, schema))

        cases = [  # name, fault, what the line says, before the run or once a chart is in
            ("backend terminated", terminate_one, "Database fault", False),
            ("server stopped and refusing", lambda relay, schema: relay.cut(), "Database fault",
             False),
            ("disk full", full_disk, "disk full", True),
        ]
        for number, (name, fault, says, before) in enumerate(cases):
            with self.subTest(name):
                s = self.schema("fault_%d" % number)
                # The first chart alone: the schema is there for the fault.
                self.assertEqual([o for o, _ in convert(PG_URL, FEW[:1], schema=s, workers=1)],
                                 ["converted"])
                relay = Relay(urlsplit(PG_URL).hostname or "localhost", urlsplit(PG_URL).port or 5432)
                env = dict(child_env(), PGAPPNAME=app)
                if before:
                    fault(relay, s)
                run = subprocess.Popen([sys.executable, "-m", "marlune", "convert",
                                        relayed_url(relay), "--no-crc", "--schema", s, "--workers",
                                        "2"] + FEW, env=env, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, text=True)
                if not before:
                    # While a loader is inside a chart, with charts still to come.
                    deadline = time.monotonic() + 120
                    while not loaders() and time.monotonic() < deadline:
                        time.sleep(0.01)
                    fault(relay, s)
                output = run.communicate(timeout=900)[0]
                relay.cut()
                self.assertEqual(run.returncode, 1, output)
                self.assertNotIn(PASSWORD, output)
                # The chart's line says why, on one line.
                stop = [l for l in output.splitlines() if "run stopped:" in l and says in l]
                self.assertTrue(stop, output)
                present = self.assertWholeCharts(s, reference, name)
                self.assertLess(len(present), len(FEW), output)
                # The server refusing from the start: one line, no password.
                status, refused = convert_cli(relayed_url(relay), FEW, s)
                self.assertEqual(status, 1)
                self.assertNotIn(PASSWORD, refused)
                self.assertIn("not usable", refused)
                psql("-c", "DROP TRIGGER IF EXISTS disk_full ON %s.point_soundg_10" % s)
                status, rerun = convert_cli(PG_URL, FEW, s)
                self.assertEqual(status, 0, rerun)
                self.assertSameRows(reference, normalized(read_postgis(s)), name)


    def test_a_refused_statement_fails_its_chart_alone(self):
        """A statement the server refuses (here a trigger's exception) fails
        that chart, says so rather than blaming a lock, and the run goes on."""
        reference = self.spatialite_few()
        s = self.schema("refused")
        self.assertEqual([o for o, _ in convert(PG_URL, FEW[:1], schema=s, workers=1)],
                         ["converted"])
        psql("-c", "CREATE FUNCTION %s.refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                   "RAISE EXCEPTION 'no soundings here'; END $$; CREATE TRIGGER refuse BEFORE "
                   "INSERT ON %s.point_soundg_10 FOR EACH ROW EXECUTE FUNCTION %s.refuse()"
             % (s, s, s))
        status, output = convert_cli(PG_URL, FEW, s)
        self.assertEqual(status, 1, output)
        refused = [l for l in output.splitlines() if "Database refused the chart" in l]
        self.assertTrue(refused, output)
        self.assertTrue(all("no soundings here" in l for l in refused), refused)
        for wrong in ("is locked", "run stopped", "not attempted"):
            self.assertNotIn(wrong, output)
        present = self.assertWholeCharts(s, reference, "refused")
        self.assertLess(len(present), len(FEW), output)
        psql("-c", "DROP TRIGGER refuse ON %s.point_soundg_10" % s)
        status, rerun = convert_cli(PG_URL, FEW, s)
        self.assertEqual(status, 0, rerun)
        # Finished again over the first run's object_class; no styles claimed.
        self.assertIn("Wrote object class names and planner statistics", rerun)
        self.assertNotIn("QGIS styles for", rerun)
        self.assertSameRows(reference, normalized(read_postgis(s)), "refused")


if __name__ == "__main__":
    unittest.main()
