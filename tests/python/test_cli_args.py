"""The marlune command's argument handling and the discovery of cells among
the paths it is given."""
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import unittest

import support
from marlune import discovery
from marlune.convert import normalize_resources


FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")


def run_cli(*args, env=None, timeout=600):
    return subprocess.run([sys.executable, "-m", "marlune", *args], env=env or support.child_env(),
                          capture_output=True, text=True, timeout=timeout)


def touch(root, *names):
    for name in names:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"x")


class ArgumentTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        d = self.dir.name
        touch(d, "cells/A.000", "cells/A.001", "not_a_db.sqlite")
        with open(os.path.join(d, "not_a_db.sqlite"), "w") as f:
            f.write("plain text, not SQLite\n" * 100)
        self.cells = os.path.join(d, "cells")
        con = sqlite3.connect(os.path.join(d, "other.sqlite"))
        con.execute("CREATE TABLE invoices (id INTEGER PRIMARY KEY, total REAL)")
        con.commit()
        con.close()

    def test_wrong_arguments_exit_2_with_a_message(self):
        d = self.dir.name
        db = os.path.join(d, "out.sqlite")
        cases = [
            ((), "the following arguments are required"),
            (("frobnicate",), "invalid choice"),
            (("convert", db), "the following arguments are required: PATH"),
            (("convert", db, os.path.join(d, "missing")), "no such file or folder"),
            (("convert", db, os.path.join(self.cells, "A.001")), "no S-57 base cells"),
            (("convert", os.path.join(d, "nofolder", "x.sqlite"), self.cells),
             "folder of the database does not exist"),
            (("convert", d, self.cells), "is a folder"),
            (("convert", os.path.join(d, "not_a_db.sqlite"), self.cells), "not a database"),
            (("convert", db, self.cells, "--resources", os.path.join(d, "none")),
             "--resources: no such folder"),
            (("convert", db, self.cells, "--resources", d), "lacks s57objectclasses.csv"),
            (("convert", db, self.cells, "--timeout", "soon"), "invalid float value"),
            (("convert", db, self.cells, "--timeout", "0"), "--timeout must be more than 0"),
            (("convert", db, self.cells, "--timeout", "-5"), "--timeout must be more than 0"),
            (("convert", db, self.cells, "--busy-timeout", "-1"), "--busy-timeout must be"),
            (("convert", os.path.join(d, "other.sqlite"), self.cells),
             "other.sqlite is not a chart database (no CHART_FILE_NAME; it holds invoices): "
             "give --append"),
            # With --append the database passes; the resource folder is refused next.
            (("convert", "--append", os.path.join(d, "other.sqlite"), self.cells, "--resources",
              os.path.join(d, "none")), "--resources: no such folder"),
            (("info", os.path.join(d, "other.sqlite")),
             "other.sqlite is not a chart database (no CHART_FILE_NAME; it holds invoices)"),
            (("info", os.path.join(d, "missing.sqlite")), "no such database"),
            (("info", os.path.join(d, "not_a_db.sqlite")), "not a database"),
            (("render", db, "-o", "x.svg", "--bbox", "1", "2", "3"), "--bbox: expected 4"),
            (("qgis", os.path.join(d, "missing.sqlite")), "no such database"),
            (("qgis", os.path.join(d, "other.sqlite")), "not a chart database"),
            (("render", os.path.join(d, "missing.sqlite"), "--chart", "A", "-o", "x.svg"),
             "no such database"),
            (("render", db, "--chart", "A", "-o", "x.gif"), "must be a .svg or .png"),
            (("render", db, "--chart", "A", "-o", "x.svg", "--width", "10"), "from 200 to"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                p = run_cli(*args)
                self.assertEqual(p.returncode, 2, p.stdout + p.stderr)
                self.assertIn(message, p.stderr)
                self.assertIn("error:", p.stderr)
        self.assertFalse(os.path.exists(db), "a refused command must not create the database")

    def test_help_and_version(self):
        for args in (("--help",), ("convert", "--help"), ("info", "-h"), ("render", "--help"),
                     ("--version",)):
            with self.subTest(args=args):
                p = run_cli(*args)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertTrue(re.search(r"usage: marlune|marlune \d", p.stdout), p.stdout)
        p = run_cli("convert", "--help")
        self.assertIn("--resources FOLDER", p.stdout)
        self.assertIn("/usr/share/gdal/", p.stdout)

    def test_resource_folder_gets_its_trailing_separator(self):
        for given, expected in (("/usr/share/gdal", "/usr/share/gdal/"),
                                ("/usr/share/gdal/", "/usr/share/gdal/"),
                                ("rel/dir", "rel/dir/")):
            self.assertEqual(normalize_resources(given), expected)


class DiscoveryTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.root = self.dir.name

    def rel(self, paths):
        return [os.path.relpath(p, self.root) for p in paths]

    def test_cell_file_names_follow_the_table_the_core_follows(self):
        # The same table holds the core to its rule (s57_update_cases_test).
        with open(os.path.join(FIXTURES, "cell_file_names.txt"), encoding="utf-8") as f:
            rows = [line.rstrip("\n").split("\t") for line in f
                    if line.strip() and not line.startswith("#")]
        self.assertTrue(rows)
        for name, number, cell in rows:
            want = int(number)
            self.assertEqual(discovery.cell_file_number(name), None if want < 0 else want, name)
            self.assertEqual(discovery.is_base_cell(name), want == 0, name)
            self.assertEqual(discovery.is_update_cell(name), want > 0 and name != "CATALOG.031",
                             name)
            if want > 0:
                self.assertEqual(discovery.base_cell_path("d/" + name), "d/" + cell + ".000")

    def test_folder_walk_is_sorted_recursive_and_skips_updates(self):
        touch(self.root, "ENC_ROOT/US5/US5B.000", "ENC_ROOT/US5/US5B.001", "ENC_ROOT/US5/US5B.002",
              "ENC_ROOT/US4/US4Z.000", "ENC_ROOT/US4/sub/US4A.000", "ENC_ROOT/CATALOG.031",
              "ENC_ROOT/README.TXT", "ENC_ROOT/US4/US4Z_000.txt", "ENC_ROOT/lower.000")
        found = discovery.find_cells([os.path.join(self.root, "ENC_ROOT")])
        self.assertEqual(self.rel(found.cells), ["ENC_ROOT/lower.000", "ENC_ROOT/US4/US4Z.000",
                                                 "ENC_ROOT/US4/sub/US4A.000",
                                                 "ENC_ROOT/US5/US5B.000"])
        self.assertEqual(self.rel(found.updates), ["ENC_ROOT/US5/US5B.001", "ENC_ROOT/US5/US5B.002"])
        self.assertIn("2 update cells (.001 and later) applied with their base cells",
                      found.notes)
        # Without updates they are skipped; an update without its base is
        # skipped either way.
        touch(self.root, "ENC_ROOT/US6/US6C.001")
        for apply, notes in ((False, ["skipped 3 update cells (.001 and later): updates are "
                                      "not applied"]),
                             (True, ["2 update cells (.001 and later) applied with their base "
                                     "cells", "skipped 1 update cell without its base cell (.000) "
                                     "among the paths: " + os.path.join(self.root,
                                                                        "ENC_ROOT/US6/US6C.001")])):
            found = discovery.find_cells([os.path.join(self.root, "ENC_ROOT")],
                                         apply_updates=apply)
            self.assertEqual(found.notes, notes)

    def test_catalogue_walks_its_folder_and_arguments_keep_their_order(self):
        touch(self.root, "set/CATALOG.031", "set/B/B1.000", "set/A/A1.000", "set/A/A1.001",
              "loose/Z9.000", "loose/Y1.000", "other/B1.000")
        found = discovery.find_cells([os.path.join(self.root, "loose", "Z9.000"),
                                      os.path.join(self.root, "set", "CATALOG.031"),
                                      os.path.join(self.root, "loose"),
                                      os.path.join(self.root, "set", "A", "A1.000"),
                                      os.path.join(self.root, "other")])
        # Z9 first as named; the set's cells; Y1 from the folder (Z9 is not
        # repeated); A1 again is ignored; other/B1 has a name already taken.
        self.assertEqual(self.rel(found.cells), ["loose/Z9.000", "set/A/A1.000", "set/B/B1.000",
                                                 "loose/Y1.000"])
        self.assertEqual(self.rel(found.updates), ["set/A/A1.001"])
        self.assertTrue(any("other/B1.000" in n and "already taken" in n for n in found.notes),
                        found.notes)
        self.assertTrue(any(n.startswith("no new base cells (*.000) in") for n in found.notes))

    def test_missing_path_is_refused(self):
        with self.assertRaises(discovery.DiscoveryError):
            discovery.find_cells([os.path.join(self.root, "nothing.000")])

    def test_real_exchange_set_matches_its_catalogue(self):
        catalogue = support.shared("iho-s64", "CATALOG.031")
        if not os.path.exists(catalogue):
            self.skipTest("no shared data")
        with open(catalogue, "rb") as f:
            listed = sorted(set(re.findall(rb"[A-Z0-9_]{8}\.000", f.read())))
        found = discovery.find_cells([catalogue])
        self.assertEqual([os.path.basename(c).encode() for c in found.cells], listed)
        self.assertEqual(found.updates, [])


if __name__ == "__main__":
    unittest.main()
