"""The module's face: import rules, argument conversion and the driver's
log lines as the process's real standard output carries them."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import support


class ModuleImportTest(unittest.TestCase):
    def test_docstrings(self):
        p = support.run_python(
            "import _marlune_core as m\n"
            "print(m.__doc__)\n"
            "print(m.process_charts.__doc__.strip().splitlines()[-1])\n")
        self.assertEqual(p.returncode, 0, p.stderr)
        doc, fdoc = p.stdout.splitlines()[0], p.stdout.splitlines()[-1]
        self.assertIn("S-57", doc)
        self.assertEqual(fdoc, "Parse S-57 files and output to a SpatiaLite database")

    def test_the_tool_knows_every_outcome_the_core_gives(self):
        # An outcome missing from the tool's table would be shown and counted as a failure.
        p = support.run_python("import json, _marlune_core as m\nfrom marlune import cli\n"
                               "print(json.dumps([sorted(m.OUTCOMES), sorted(cli._OUTCOMES)]))\n")
        self.assertEqual(p.returncode, 0, p.stderr)
        core, tool = json.loads(p.stdout)
        self.assertEqual(core, tool)

    def test_other_interpreter_is_refused(self):
        other = shutil.which("python3.11") or "/usr/bin/python3"
        if not os.path.exists(other):
            self.skipTest("no other Python interpreter")
        built = [f for f in os.listdir(support.BUILD_PYTHON) if f.startswith("_marlune_core")]
        with tempfile.TemporaryDirectory() as d:
            shutil.copy(os.path.join(support.BUILD_PYTHON, built[0]),
                        os.path.join(d, "_marlune_core.so"))
            p = subprocess.run([other, "-c", "import _marlune_core"], cwd=d,
                               capture_output=True, text=True,
                               env={"PATH": os.environ.get("PATH", "")})
            version = subprocess.run([other, "-c", "import sys; print(sys.version)"],
                                     capture_output=True, text=True).stdout.strip()
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("ImportError: Python version mismatch: module was compiled for Python 3.8, "
                      "but the interpreter version is incompatible: %s." % version, p.stderr)

    def test_wrong_arguments_raise_type_error_and_print_nothing(self):
        cases = [
            "m.process_charts(1, [])",
            "m.process_charts('x.sqlite', 'cell.000')",
            "m.process_charts('x.sqlite')",
            "m.process_charts('x.sqlite', [], colour='red')",
        ]
        for call in cases:
            with self.subTest(call=call), tempfile.TemporaryDirectory() as d:
                p = support.run_python(
                    "import os, _marlune_core as m\n"
                    "os.chdir(%r)\n"
                    "try:\n    %s\nexcept TypeError as e:\n"
                    "    print('TypeError', 'incompatible function arguments' in str(e))\n" % (d, call))
                self.assertEqual(p.stdout.strip(), "TypeError True", p.stderr)
                self.assertEqual(os.listdir(d), [])


class DriverLogTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.db = os.path.join(self.dir.name, "out.sqlite")

    def tearDown(self):
        self.dir.cleanup()

    def test_empty_list_prints_preparing_line_and_versions(self):
        rc, out, err = support.convert(self.db, [])
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertEqual(lines[0], "[DEBUG] Preparing spatial database: %s" % self.db)
        self.assertTrue(lines[1].startswith("SQLite version: "))
        self.assertTrue(lines[2].startswith("SpatiaLite version: "))
        self.assertEqual(len(lines), 3)
        self.assertTrue(os.path.exists(self.db))

    def test_keyword_tuple_and_positional_calls_agree(self):
        calls = [
            "m.process_charts(db, [missing])",
            "m.process_charts(db, (missing,), '%s')" % support.RESOURCES,
            "m.process_charts(resource_folder='%s', chart_files=[missing], db_path=db)"
            % support.RESOURCES,
        ]
        outputs = []
        for call in calls:
            p = support.run_python("import sys, _marlune_core as m\ndb, missing = sys.argv[1:3]\n"
                                   + call + "\n", self.db, "/nonexistent/cell.000")
            self.assertEqual(p.returncode, 0, p.stderr)
            outputs.append([l for l in p.stdout.splitlines() if not l.startswith("S")])
        self.assertEqual(outputs[0][-1], "[ERROR] resourceFolder does not exist: ")
        self.assertEqual(outputs[1], outputs[2])
        self.assertEqual(outputs[1][-1], "[ERROR] Chart file does not exist: /nonexistent/cell.000")

    def test_resource_folder_that_is_a_file(self):
        path = os.path.join(self.dir.name, "file.txt")
        open(path, "w").close()
        rc, out, _ = support.convert(self.db, [path], resource_folder=path)
        self.assertIn("[ERROR] resourceFolder does not exist: %s" % path, out.splitlines())
        self.assertNotIn("Loading chart file", out)

    def test_missing_file_counters(self):
        cells = [os.path.join(self.dir.name, "missing.000"),
                 os.path.join(self.dir.name, "a.000"), os.path.join(self.dir.name, "b.000")]
        for c in cells[1:]:
            with open(c, "wb") as f:
                f.write(b"not a chart")
        rc, out, _ = support.convert(self.db, cells)
        self.assertEqual(rc, 0)
        lines = out.splitlines()
        self.assertIn("[ERROR] Chart file does not exist: %s" % cells[0], lines)
        self.assertIn("[DEBUG] Loading chart file (2/3): %s" % cells[1], lines)
        self.assertIn("[DEBUG] Loading chart file (3/3): %s" % cells[2], lines)


class LayerSchemaTest(unittest.TestCase):
    """layer_tables() is the converter's schema: a converted database holds
    exactly its untiled tables, made as it says, and the tool reads them in
    its order."""

    # SpatiaLite's codes of the geometry types; the Z is the dimension's.
    TYPE_CODES = {"POINT": 1, "LINESTRING": 2, "POLYGON": 3, "MULTILINESTRING": 5}

    def test_the_tools_layers_are_the_converters(self):
        """The tool's table of drawn layers (marlune/layers.py) follows the
        converter's: every untiled layer is drawn and styled, every column
        the tool reads is one of the layer's, and the tiled ones go unstyled."""
        p = support.run_python("import json, _marlune_core as m\n"
                               "print(json.dumps(m.layer_tables()))\n")
        self.assertEqual(p.returncode, 0, p.stderr)
        converter = {layer["prefix"][:-1]: layer for layer in json.loads(p.stdout)}
        from marlune import layers, styles
        drawn = sorted(kind for kind, layer in converter.items() if not layer["tiled"])
        self.assertEqual(sorted(layers.BY_KIND), drawn)
        self.assertEqual(sorted(layers.FLAT_ORDER), drawn)
        for kind, layer in converter.items():
            columns = [name for name, _ in layer["columns"]]
            qml = styles.layer_qml(kind, {}, columns)
            if layer["tiled"]:
                self.assertIsNone(qml, kind)
                continue
            self.assertTrue(qml, kind)
            for column in layers.BY_KIND[kind].render_columns:
                self.assertIn(column, columns, kind)

    def test_converted_database_holds_the_exported_tables(self):
        cell = support.shared("iho-s64", "GB5X01SW.000")
        if not os.path.exists(cell):
            self.skipTest("no shared chart data")
        p = support.run_python("import json, _marlune_core as m\n"
                               "print(json.dumps(m.layer_tables()))\n")
        self.assertEqual(p.returncode, 0, p.stderr)
        layers = json.loads(p.stdout)
        prefixes = [layer["prefix"] for layer in layers]
        self.assertEqual(len(set(prefixes)), len(prefixes))
        self.assertIn("AREA_DEPARE_TILED_", prefixes)
        made = [layer for layer in layers if not layer["tiled"]]
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, "schema.sqlite")
            rc, _, err = support.convert(db, [cell])
            self.assertEqual(rc, 0, err)
            from marlune import database
            conn = database.connect(db)
            try:
                tables = [layer["prefix"] + "10" for layer in made]
                self.assertEqual(database.layer_tables(conn), tables)
                self.assertEqual(support.layer_tables(conn), tables)
                # Besides: the second geometries (boundaries, sector legs) and the charts' coverage.
                self.assertEqual(
                    conn.execute("SELECT upper(f_table_name), f_geometry_column, geometry_type, "
                                 "coord_dimension, srid FROM geometry_columns WHERE "
                                 "f_geometry_column <> 'geometry' OR upper(f_table_name) "
                                 "NOT LIKE '%\\_10' ESCAPE '\\' ORDER BY rowid").fetchall(),
                    [("AREA_COMMON_L_10", "visiblegeometry", 5, 2, 4326),
                     ("LIGHT_SECTOR_10", "leggeometry", 5, 2, 4326),
                     ("CHART_COVERAGE", "geometry", 6, 2, 4326)])
                for layer, table in zip(made, tables):
                    with self.subTest(table=table):
                        self.assertEqual(database.layer_kind(table), layer["prefix"][:-1])
                        geometry = layer["geometry_type"]
                        if layer["dimension"] == 3:
                            geometry = geometry[:-1]  # SpatiaLite declares the class only
                        columns = [tuple(c) for c in layer["columns"][:-1]] + [
                            ("Geometry", geometry)]
                        if layer["second_geometry"]:
                            columns.append(tuple(layer["second_geometry"]))
                        self.assertEqual(layer["columns"][-1][0], "Geometry")
                        # The trailing columns, then those added to the layer since.
                        names = [c[0] for c in layer["columns"]]
                        self.assertEqual(names[names.index("SCAMIN") + 1], "COVERED")
                        self.assertEqual(
                            conn.execute('PRAGMA table_info("%s")' % table).fetchall(),
                            [(i, name, kind, int(name == "PK_UID"),
                              "0" if name == "COVERED" else None, int(name == "PK_UID"))
                             for i, (name, kind) in enumerate(columns)])
                        self.assertEqual(
                            conn.execute("SELECT geometry_type, coord_dimension, srid FROM "
                                         "geometry_columns WHERE f_table_name = lower(?) "
                                         "AND f_geometry_column = 'geometry'",
                                         (table,)).fetchall(),
                            [(self.TYPE_CODES[geometry] + (1000 if layer["dimension"] == 3 else 0),
                              layer["dimension"], 4326)])
                        self.assertEqual(
                            [r[2] for r in conn.execute('PRAGMA index_info("%s_CHECK")' % table)],
                            layer["check_columns"])
            finally:
                conn.close()


if __name__ == "__main__":
    unittest.main()
