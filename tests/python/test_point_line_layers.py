"""The line, point icon and soundings layers of the NOAA cell as the Python
module writes them, read back from the raw SpatiaLite blobs (this sqlite3
cannot load SpatiaLite): geometry classes, no made-up positions at (0, 0),
one row per sounding, and nothing added by a second run."""
import os
import sqlite3
import struct
import tempfile
import unittest

import support

NOAA = support.shared("noaa", "US4MD81M.000")

POINT, MULTILINESTRING, POINT_Z = 1, 5, 1001


def blob_class_and_mbr(blob):
    """(geometry class, (minx, miny, maxx, maxy)) of a SpatiaLite blob."""
    endian = "<" if blob[1] == 1 else ">"
    mbr = struct.unpack(endian + "4d", blob[6:38])
    (geometry_class,) = struct.unpack(endian + "i", blob[39:43])
    return geometry_class, mbr


@unittest.skipUnless(os.path.exists(NOAA), "the NOAA cell is not available")
class PointLineLayersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.dir.name, "noaa.sqlite")
        # The catalogue names are appended to the folder as they are.
        cls.resources = support.RESOURCES.rstrip("/") + "/"
        rc, out, err = support.convert(cls.db, [NOAA], cls.resources)
        assert rc == 0, err
        cls.con = sqlite3.connect(cls.db)

    @classmethod
    def tearDownClass(cls):
        cls.con.close()
        cls.dir.cleanup()

    def rows(self, sql):
        return self.con.execute(sql).fetchall()

    def test_lines_are_multilines_without_a_vertex_at_the_origin(self):
        rows = self.rows("SELECT RCID, Geometry FROM LINE_COMMON_ML_10")
        self.assertGreater(len(rows), 1000)
        for rcid, blob in rows:
            self.assertIsNotNone(blob, rcid)
            geometry_class, (minx, miny, maxx, maxy) = blob_class_and_mbr(blob)
            self.assertEqual(geometry_class, MULTILINESTRING, rcid)
            # The cell lies near 76 W 38 N: a (0, 0) part would stretch the box.
            self.assertLess(maxx, -70, rcid)
            self.assertGreater(miny, 30, rcid)

    def test_icons_are_points_in_the_cell_and_soundings_stay_out(self):
        rows = self.rows("SELECT RCID, OBJL, Geometry FROM POINT_COMMON_ICON_10")
        self.assertGreater(len(rows), 1000)
        for rcid, objl, blob in rows:
            self.assertNotEqual(objl, 129, rcid)
            self.assertIsNotNone(blob, rcid)
            geometry_class, (minx, miny, _, _) = blob_class_and_mbr(blob)
            self.assertEqual(geometry_class, POINT, rcid)
            self.assertTrue(-80 < minx < -70 and 30 < miny < 45, (rcid, minx, miny))

    def test_one_three_dimensional_row_per_sounding(self):
        rows = self.rows("SELECT RCID, Geometry FROM POINT_SOUNDG_10")
        self.assertEqual(len(rows), 3318)  # the cell's soundings
        self.assertEqual(len({rcid for rcid, _ in rows}), len(rows))
        for rcid, blob in rows:
            self.assertEqual(blob_class_and_mbr(blob)[0], POINT_Z, rcid)

    def test_second_run_adds_nothing(self):
        tables = ("LINE_COMMON_ML_10", "POINT_COMMON_ICON_10", "POINT_SOUNDG_10")
        before = [self.rows("SELECT count(*) FROM " + t)[0][0] for t in tables]
        rc, _, err = support.convert(self.db, [NOAA], self.resources)
        self.assertEqual(rc, 0, err)
        after = [self.rows("SELECT count(*) FROM " + t)[0][0] for t in tables]
        self.assertEqual(after, before)


if __name__ == "__main__":
    unittest.main()
