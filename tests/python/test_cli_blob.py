"""Decoding SpatiaLite geometry blobs in Python, checked against blobs that
SpatiaLite itself writes (through the spatialite shell), and against damaged
blobs that must be refused without reading past their end."""
import shutil
import struct
import subprocess
import unittest

from marlune import blob

# (SQL expression making a geometry, expected points, lines, polygons)
CASES = [
    ("MakePoint(-76.5, 38.9, 4326)", [(-76.5, 38.9)], [], []),
    ("MakePointZ(1.5, 2.5, 12.3, 4326)", [(1.5, 2.5, 12.3)], [], []),
    ("GeomFromText('LINESTRING(0 1, 2 3, 4 5)', 4326)", [], [[(0, 1), (2, 3), (4, 5)]], []),
    ("GeomFromText('POLYGON((0 0, 4 0, 4 4, 0 0), (1 1, 2 1, 2 2, 1 1))', 4326)", [], [],
     [[[(0, 0), (4, 0), (4, 4), (0, 0)], [(1, 1), (2, 1), (2, 2), (1, 1)]]]),
    ("GeomFromText('MULTILINESTRING((0 0, 1 1), (2 2, 3 3, 4 4))', 4326)", [],
     [[(0, 0), (1, 1)], [(2, 2), (3, 3), (4, 4)]], []),
    ("GeomFromText('MULTIPOINT Z((1 2 3), (4 5 6))', 4326)", [(1, 2, 3), (4, 5, 6)], [], []),
    ("GeomFromText('MULTIPOLYGON(((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5)))', 4326)", [], [],
     [[[(0, 0), (1, 0), (1, 1), (0, 0)]], [[(5, 5), (6, 5), (6, 6), (5, 5)]]]),
    ("GeomFromText('GEOMETRYCOLLECTION(POINT(1 2), LINESTRING(0 0, 1 1))', 4326)", [(1, 2)],
     [[(0, 0), (1, 1)]], []),
    ("GeomFromText('LINESTRING M(0 1 7, 2 3 8)', 4326)", [], [[(0, 1), (2, 3)]], []),
    ("GeomFromText('LINESTRING ZM(0 1 2 7, 2 3 4 8)', 4326)", [], [[(0, 1), (2, 3)]], []),
    # Compressed: middle points are float32 offsets, so compare loosely.
    ("CompressGeometry(GeomFromText('LINESTRING(10 20, 10.25 20.5, 10.5 20.75, 11 21)', 4326))",
     [], [[(10, 20), (10.25, 20.5), (10.5, 20.75), (11, 21)]], []),
    ("CompressGeometry(GeomFromText('POLYGON Z((0 0 1, 1 0 2, 1 1 3, 0 0 1))', 4326))", [], [],
     [[[(0, 0), (1, 0), (1, 1), (0, 0)]]]),
]


def spatialite_blobs(expressions):
    """Hex blobs that SpatiaLite writes for the expressions, in order."""
    sql = "SELECT %s;" % ", ".join("hex(%s)" % e for e in expressions)
    p = subprocess.run(["spatialite", "-batch", "-bail", ":memory:", sql],
                       capture_output=True, text=True, timeout=120)
    row = p.stdout.strip().splitlines()[-1]
    return [bytes.fromhex(h) for h in row.split("|")]


def close(a, b):
    return len(a) == len(b) and all(abs(x - y) < 1e-6 for x, y in zip(a, b))


def same(got, expected):
    if isinstance(expected, tuple):
        return close(got, expected)
    return len(got) == len(expected) and all(same(g, e) for g, e in zip(got, expected))


@unittest.skipUnless(shutil.which("spatialite"), "needs the spatialite shell (spatialite-bin)")
class BlobDecodingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.blobs = spatialite_blobs([c[0] for c in CASES])

    def test_blobs_written_by_spatialite(self):
        for (expr, points, lines, polygons), data in zip(CASES, self.blobs):
            with self.subTest(expr=expr):
                g = blob.decode(data)
                self.assertEqual(g.srid, 4326)
                self.assertTrue(same(g.points, points), g.points)
                self.assertTrue(same(g.lines, lines), g.lines)
                self.assertTrue(same(g.polygons, polygons), g.polygons)

    def test_big_endian_blob(self):
        # The same polygon written in the other byte order: every number
        # after the order byte swaps.
        g_le = blob.decode(self.blobs[3])
        be = bytearray(b"\x00\x00")
        be += struct.pack(">i4d", 4326, *g_le.mbr) + b"\x7c" + struct.pack(">ii", 3, 2)
        for ring in g_le.polygons[0]:
            be += struct.pack(">i", len(ring))
            for x, y in ring:
                be += struct.pack(">2d", x, y)
        be += b"\xfe"
        self.assertTrue(same(blob.decode(bytes(be)).polygons, CASES[3][3]))

    def test_damaged_blobs_are_refused(self):
        polygon = self.blobs[3]
        collection = self.blobs[7]
        entity = collection.index(b"\x69")
        damaged = {
            "empty": b"",
            "truncated header": polygon[:30],
            "every prefix": None,
            "no end mark": polygon[:-1] + b"\x00",
            "stray bytes": polygon[:-1] + b"\x00\x00\xfe",
            "unknown class": polygon[:39] + struct.pack("<i", 99) + polygon[43:],
            "ring count too large": polygon[:43] + struct.pack("<i", 0x7FFFFFFF) + polygon[47:],
            "negative point count": polygon[:47] + struct.pack("<i", -1) + polygon[51:],
            "entity mark wrong": collection[:entity] + b"\x70" + collection[entity + 1:],
            "unknown byte order": polygon[:1] + b"\x07" + polygon[2:],
            "text": b"POLYGON((0 0,1 0,1 1,0 0))",
        }
        for name, data in damaged.items():
            with self.subTest(name=name):
                if data is None:
                    for n in range(len(polygon) - 1):
                        with self.assertRaises(blob.BlobError, msg="prefix of %d bytes" % n):
                            blob.decode(polygon[:n] + b"\xfe")
                else:
                    with self.assertRaises(blob.BlobError):
                        blob.decode(data)


if __name__ == "__main__":
    unittest.main()
