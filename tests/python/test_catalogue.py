"""The tool reads the catalogue files by the core's rule: both are held to
the same fixture and its listed rows (s57_catalogue_test.cpp)."""
import os
import unittest

import support
from marlune import catalogue, render, styles

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "catalogue")


class CatalogueTest(unittest.TestCase):
    def test_fixture_gives_the_listed_rows(self):
        # Quoted commas, doubled quotes, quotes inside a name, a code with
        # blanks, and lines that are no rows (a signed code, an open quote,
        # a code in a digit that is no ASCII digit).
        with open(os.path.join(FIXTURE, "rows.txt"), encoding="latin-1") as f:
            expected = [tuple(line.rstrip("\n").split("\t")) for line in f]
        rows = catalogue.read_rows(os.path.join(FIXTURE, catalogue.OBJECT_CLASSES))
        self.assertEqual([(str(c), n, a) for c, n, a in rows], expected)
        acronyms = {int(c): a for c, _, a in expected}
        self.assertEqual(render.load_acronyms(FIXTURE), acronyms)
        self.assertEqual(styles.read_catalogue(FIXTURE), acronyms)

    def test_missing_file(self):
        self.assertEqual(render.load_acronyms(os.path.join(FIXTURE, "none")), {})
        with self.assertRaises(OSError):
            styles.read_catalogue(os.path.join(FIXTURE, "none"))

    def test_gdal_resource_files_give_the_standard_acronyms(self):
        classes = catalogue.object_class_acronyms(support.RESOURCES)
        for code, acronym in ((1, "ADMARE"), (5, "BCNCAR"), (42, "DEPARE"), (75, "LIGHTS"),
                              (129, "SOUNDG"), (17011, "bridge")):
            self.assertEqual(classes[code], acronym)
        attributes = {c: a for c, _, a in catalogue.read_rows(
            os.path.join(support.RESOURCES, catalogue.ATTRIBUTES))}
        self.assertEqual(attributes[116], "OBJNAM")


if __name__ == "__main__":
    unittest.main()
