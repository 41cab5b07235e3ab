"""What a conversion leaves beside the layer tables for QGIS: object class
names, layer statistics and default styles, and that styles are written once."""
import os
import shutil
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET

import support
from marlune import styles

FIXTURE_SQL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "cli",
                           "two_charts.sql")


def build_fixture(path):
    with open(FIXTURE_SQL) as f:
        subprocess.run(["spatialite", "-batch", "-bail", path], stdin=f, capture_output=True,
                       check=True, timeout=120)


def have_native():
    return support.run_python("import _marlune_core; _marlune_core.finish_database").returncode == 0


def install(db, resources=support.RESOURCES, timeout=60):
    """styles.install in a child process (the native module is built there)."""
    return support.run_python("import sys; from marlune import styles\n"
                              "print(sorted(styles.install(sys.argv[1], sys.argv[2], "
                              "float(sys.argv[3]))))", db, resources, str(timeout))


@unittest.skipUnless(shutil.which("spatialite"), "needs the spatialite shell (spatialite-bin)")
@unittest.skipUnless(have_native(), "needs the built native module")
class InstallTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.db = os.path.join(self.dir.name, "two.sqlite")
        build_fixture(self.db)

    def query(self, sql, *args):
        conn = sqlite3.connect(self.db)
        try:
            return conn.execute(sql, args).fetchall()
        finally:
            conn.close()

    def test_names_statistics_and_one_default_style_per_layer_for_each_provider(self):
        p = install(self.db)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.query("SELECT ACRONYM, NAME FROM OBJECT_CLASS WHERE OBJL IN (5, 42) "
                                    "ORDER BY OBJL"),
                         [("BCNCAR", "Beacon, cardinal"), ("DEPARE", "Depth area")])
        stats = dict(self.query("SELECT table_name, row_count FROM vector_layers_statistics"))
        self.assertEqual(stats["area_depare_10"], 4)
        self.assertEqual(stats["point_soundg_10"], 4)
        rows = self.query("SELECT f_table_name, f_table_catalog, f_table_schema, "
                          "f_geometry_column, useAsDefault, styleQML FROM layer_styles")
        tables = sorted({r[0] for r in rows})
        self.assertEqual(len(tables), 10)
        for table in tables:
            with self.subTest(table=table):
                mine = [r for r in rows if r[0] == table]
                # SpatiaLite provider: NULL catalogue; OGR provider: empty text.
                self.assertEqual(sorted((r[1] is None, r[2] is None) for r in mine),
                                 [(False, False), (True, True)])
                for r in mine:
                    self.assertEqual((r[3], r[4]), ("Geometry", 1))
                    ET.fromstring(r[5].split("\n", 1)[1])  # well-formed after the DOCTYPE

    def test_styles_are_written_once_and_a_changed_style_is_kept(self):
        self.assertEqual(install(self.db).returncode, 0)
        before = self.query("SELECT id, styleQML FROM layer_styles ORDER BY id")
        conn = sqlite3.connect(self.db)
        conn.execute("UPDATE layer_styles SET styleQML = 'mine' WHERE f_table_name = "
                     "'AREA_DEPARE_10'")
        # A table whose only style the user saved keeps just that one.
        conn.execute("DELETE FROM layer_styles WHERE f_table_name = 'AREA_LNDARE_10'")
        conn.execute("INSERT INTO layer_styles (f_table_name, f_geometry_column, styleName, "
                     "styleQML, useAsDefault) VALUES ('area_lndare_10', 'Geometry', 'u', 'x', 1)")
        conn.commit()
        conn.close()
        p = install(self.db)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.strip(), "[]")
        after = self.query("SELECT id, styleQML FROM layer_styles WHERE f_table_name <> "
                           "'area_lndare_10' ORDER BY id")
        self.assertEqual(len(after), len(before) - 2)
        self.assertEqual(sum(1 for _, q in after if q == "mine"), 2)
        self.assertEqual(self.query("SELECT count(*) FROM layer_styles WHERE f_table_name "
                                    "LIKE 'AREA_LNDARE_10'"), [(1,)])

    def test_a_missing_catalogue_changes_nothing(self):
        p = install(self.db, self.dir.name + "/")
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("cannot read the object class catalogue", p.stderr)
        names = {r[0] for r in self.query("SELECT name FROM sqlite_master")}
        self.assertFalse({"OBJECT_CLASS", "layer_styles"} & names)

    def test_waits_for_another_writer_then_gives_up_after_the_busy_timeout(self):
        holder = sqlite3.connect(self.db, isolation_level=None, check_same_thread=False)
        holder.execute("BEGIN IMMEDIATE")
        p = install(self.db, timeout=0.3)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("locked", p.stderr)
        timer = threading.Timer(1.0, lambda: holder.execute("COMMIT"))
        timer.start()
        start = time.monotonic()
        p = install(self.db, timeout=30)
        timer.join()
        holder.close()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertGreater(time.monotonic() - start, 0.9)


class StyleContentTest(unittest.TestCase):
    """The styles' class expressions are plain SQL too, so SQLite can check
    what QGIS will do with them."""

    def setUp(self):
        self.names = styles.read_catalogue(support.RESOURCES)
        self.conn = sqlite3.connect(":memory:")
        self.addCleanup(self.conn.close)

    def renderer(self, kind):
        root = ET.fromstring(styles.layer_qml(kind, self.names).split("\n", 1)[1])
        r = root.find("renderer-v2")
        cats = {c.get("value"): c.get("render") for c in r.iter("category")}
        return r.get("attr"), cats, r

    def test_depth_shades_follow_both_depth_limits(self):
        # -10 is what the converter stores for a depth not given: a dredged
        # area with DRVAL1 alone is shaded by it, never as drying.
        cases = [
            ((6.0, -10.0), "medium"), ((12.0, -10.0), "deep"), ((-10.0, -10.0), "unknown"),
            ((-12.0, -10.0), "drying"),
            ((-0.4, 0.0), "drying"), ((-2.0, 5.0), "drying"), ((0.0, 1.8), "shallow"),
            ((1.8, 3.6), "shallow"), ((2.0, 5.0), "medium"), ((5.0, 70.0), "medium"),
            ((10.0, 20.0), "deep"), ((30.0, 5000.0), "very deep"), ((30.0, 30.0), "deep"),
            ((-10.0, -10.0), "unknown"), ((12.0, None), "deep"),
        ]
        for kind, ((d1, d2), key) in [(k, c) for k in ("AREA_DEPARE", "AREA_DRGARE")
                                       for c in cases]:
            expr, cats, _ = self.renderer(kind)
            with self.subTest(kind=kind, drval=(d1, d2)):
                got = self.conn.execute("SELECT %s FROM (SELECT ? AS DRVAL1, ? AS DRVAL2)" % expr,
                                        (d1, d2)).fetchone()[0]
                self.assertEqual(got, key)
                self.assertEqual(cats[got], "true")

    def test_every_class_key_has_a_category(self):
        self.conn.execute("CREATE TABLE t (OBJL INTEGER, CATEGORY INTEGER)")
        self.conn.executemany("INSERT INTO t VALUES (?, ?)",
                              [(c, k) for c in list(self.names) + [9999] for k in (-1, 4, 13)])
        for kind in ("AREA_COMMON_A", "AREA_COMMON_L", "AREA_COMMON_M", "LINE_COMMON_ML",
                     "POINT_COMMON_ICON"):
            with self.subTest(kind=kind):
                expr, cats, _ = self.renderer(kind)
                keys = {r[0] for r in self.conn.execute("SELECT %s FROM t" % expr)}
                self.assertEqual(keys - set(cats), set())
        expr, cats, _ = self.renderer("POINT_COMMON_ICON")
        code = {a: c for c, a in self.names.items()}
        # Every row of the symbol table, and a CATEGORY no rule gives.
        from marlune import symbols
        cases = [(a, c, n) for a, c, n in symbols.POINT_SYMBOLS if c is not None]
        cases += [("BOYLAT", 999, symbols.symbol_for("BOYLAT", None)),
                  ("PILPNT", -1, "pile"), ("LOCMAG", -1, symbols.DEFAULT_SYMBOL)]
        for acronym, category, name in cases:
            got = self.conn.execute("SELECT %s FROM (SELECT ? AS OBJL, ? AS CATEGORY)" % expr,
                                    (code[acronym], category)).fetchone()[0]
            self.assertEqual(got, name, (acronym, category))
            self.assertEqual(cats[got], "true")
        expr, cats, _ = self.renderer("AREA_COMMON_M")
        hidden = self.conn.execute("SELECT %s FROM (SELECT ? AS OBJL)" % expr,
                                   (code["MAGVAR"],)).fetchone()[0]
        self.assertEqual(cats[hidden], "false")

    def test_soundings_are_labelled_with_their_depth(self):
        root = ET.fromstring(styles.layer_qml("POINT_SOUNDG", self.names).split("\n", 1)[1])
        self.assertEqual(root.get("labelsEnabled"), "1")
        text = root.find("labeling/settings/text-style")
        self.assertEqual(text.get("isExpression"), "1")
        self.assertIn("z($geometry)", text.get("fieldName"))


if __name__ == "__main__":
    unittest.main()
