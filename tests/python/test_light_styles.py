"""The QGIS styles of the light tables: a category for every drawing colour
the converter writes, each drawn in the palette's colour as arcs and legs
made from the row's bearings at a fixed size on the screen, obscured
sectors dashed; the characteristic labelled on lights without sectors."""
import os
import sqlite3
import tempfile
import unittest
import xml.etree.ElementTree as ET

import support
from marlune import light_styles, styles
from test_styles import have_native, install

try:
    from marlune.palette import PALETTE
except ImportError:
    from marlune.styles import PALETTE

CELL = support.shared("noaa", "US4MD81M.000")
# The drawing colours of lights and the palette colours they are drawn in.
DRAWN_IN = {"LITRD": "CHRED", "LITGN": "CHGRN", "LITYW": "CHYLW", "CHMGD": "CHMGD"}


def _document(text):
    return ET.fromstring(text.split("\n", 1)[1])


def _rgb(token):
    return "%d,%d,%d,255" % PALETTE[token if token in PALETTE else DRAWN_IN[token]]


def _props(layer):
    return {o.get("name"): o.get("value") for o in layer.find("Option").findall("Option")}


class SectorStyleTest(unittest.TestCase):
    def setUp(self):
        self.doc = _document(light_styles.layer_qml("LIGHT_SECTOR", ["SCAMIN"]))
        renderer = self.doc.find("renderer-v2")
        self.categories = {c.get("value"): c.get("symbol")
                           for c in renderer.find("categories").findall("category")}
        self.symbols = {s.get("name"): s for s in renderer.find("symbols").findall("symbol")}

    def generators(self, token):
        """(expression, [(colour, width, style)]) of each geometry generator
        of the category's symbol."""
        out = []
        for layer in self.symbols[self.categories[token]].findall("layer"):
            self.assertEqual(layer.get("class"), "GeometryGenerator")
            props = _props(layer)
            self.assertEqual(props["SymbolType"], "Line")
            lines = [_props(l) for l in layer.find("symbol").findall("layer")]
            out.append((props["geometryModifier"],
                        [(l["line_color"], float(l["line_width"]), l["line_style"]) for l in lines]))
        return out

    def test_each_colour_arc_over_a_black_outline_legs_dashed(self):
        for token in DRAWN_IN:
            with self.subTest(token=token):
                legs_start, legs_end, arc = self.generators(token)
                self.assertEqual([(c, s) for c, _, s in arc[1]],
                                 [(_rgb("CHBLK"), "solid"), (_rgb(token), "solid")])
                self.assertGreater(arc[1][0][1], arc[1][1][1])  # the outline shows around it
                for expression, lines in (legs_start, legs_end):
                    self.assertEqual([(c, s) for c, _, s in lines], [(_rgb("CHBLK"), "dash")])
                self.assertIn('"BEARING_START"', legs_start[0])
                self.assertIn('"BEARING_END"', legs_end[0])
                self.assertIn('"SWEEP" < 360', legs_start[0])

    def test_obscured_and_faint_sectors_are_a_thin_dashed_black_arc(self):
        arc = self.generators(light_styles.OBSCURED)[2][1]
        self.assertEqual([(c, s) for c, _, s in arc], [(_rgb("CHBLK"), "dash")])
        attr = self.doc.find("renderer-v2").get("attr")
        self.assertIn('"OBSCURED" = 1 OR "FAINT" = 1', attr)
        self.assertIn('"SCAMIN"', attr)

    def test_sizes_on_the_screen_follow_the_map_scale(self):
        """Radius and leg length are millimetres times @map_scale: 20 mm,
        25 mm for the larger radius, 25 mm legs."""
        _, _, arc = self.generators("LITRD")
        self.assertIn('CASE WHEN "LARGE_RADIUS" = 1 THEN 25 ELSE 20 END', arc[0])
        self.assertIn("@map_scale / 1000.0", arc[0])
        self.assertRegex(self.generators("LITRD")[0][0], r"\(25\) \* @map_scale / 1000\.0")

    @unittest.skipUnless(os.path.exists(CELL), "no shared data")
    @unittest.skipUnless(have_native(), "needs the built native module")
    def test_every_colour_the_converter_writes_has_a_category(self):
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, "noaa.sqlite")
            rc, out, err = support.convert(db, [CELL])
            self.assertEqual(rc, 0, out + err)
            p = install(db)
            self.assertEqual(p.returncode, 0, p.stderr)
            con = sqlite3.connect(db)
            try:
                tokens = {r[0] for r in con.execute(
                    "SELECT DISTINCT COLOUR_TOKEN FROM LIGHT_SECTOR_10 UNION "
                    "SELECT DISTINCT COLOUR_TOKEN FROM LIGHT_CHARACTER_10")}
                stored = dict(con.execute(
                    "SELECT upper(f_table_name), styleQML FROM layer_styles WHERE "
                    "f_table_name LIKE 'LIGHT%' AND f_table_schema IS NULL"))
            finally:
                con.close()
        self.assertTrue(tokens)
        self.assertLessEqual(tokens, set(DRAWN_IN))
        self.assertLessEqual(set(DRAWN_IN), set(self.categories))
        self.assertEqual(set(stored), {"LIGHT_SECTOR_10", "LIGHT_CHARACTER_10"})


class CharacterStyleTest(unittest.TestCase):
    def test_lights_without_sectors_are_labelled_with_their_characteristic(self):
        doc = _document(styles.layer_qml("LIGHT_CHARACTER", {}, ["SCAMIN"]))
        self.assertEqual(doc.find("renderer-v2").get("type"), "nullSymbol")
        settings = doc.find("labeling").find("settings")
        self.assertEqual(settings.find("text-style").get("fieldName"), '"CHARACTERISTIC"')
        shown = [o for o in settings.iter("Option") if o.get("name") == "Show"][0]
        expression = [o.get("value") for o in shown.iter("Option")
                      if o.get("name") == "expression"][0]
        self.assertIn('"SECTORED" = 0', expression)
        self.assertIn('"SCAMIN"', expression)

    def test_legs_at_full_length_are_dashed_black(self):
        doc = _document(light_styles.legs_qml())
        layers = doc.find("renderer-v2").iter("layer")
        self.assertEqual([(_props(l)["line_color"], _props(l)["line_style"]) for l in layers],
                         [(_rgb("CHBLK"), "dash")])
        self.assertEqual(doc.find("layerGeometryType").text, "1")


if __name__ == "__main__":
    unittest.main()
