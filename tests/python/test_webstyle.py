"""The page's style (webstyle.py) evaluated by MapLibre's own style code
(tests/browser/style_check.js, node): it validates, and it draws as the QGIS
styles and the symbol table say: depth shades from both depth limits,
dredged areas never drying, fills and lines by class, soundings' figures
and colours, each point row's symbol, names from their display scale.
Skipped without node or the npm packages."""
import json
import os
import shutil
import subprocess
import sys
import unittest

import support

sys.path.insert(0, os.path.join(support.SOURCE or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", ".."), "python"))

from marlune import serve, styles, symbols, webstyle  # noqa: E402
from marlune.palette import PALETTE  # noqa: E402

SOURCE = support.SOURCE or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(SOURCE, "tests", "browser", "style_check.js")
SPEC = os.path.join(SOURCE, "node_modules", "@maplibre", "maplibre-gl-style-spec")


def qgis_depth_token(d1, d2):
    """The QGIS styles' depth rule, restated from their tables."""
    if d1 == -10 and d2 == -10:
        return styles.UNKNOWN_DEPTH[2]
    greatest = d1 + 0.001 if d2 == -10 and d1 > -10 else d2
    for _, _, token, lower in styles.DEPTH_SHADES:
        if d1 >= lower and greatest > lower:
            return token
    return styles.DRYING[2]


@unittest.skipIf(not shutil.which("node") or not os.path.isdir(SPEC),
                 "no node or npm packages (scripts/setup.sh installs them)")
class StyleInMapLibre(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.classes = serve.read_classes("", {}, support.RESOURCES)
        cls.code = {acr: code for code, (acr, _) in cls.classes.items()}
        cls.lat = -32.5
        cls.style = webstyle.style({"minzoom": 6, "maxzoom": 16,
                                    "bounds": [60.7, -32.7, 61.4, -32.3],
                                    "center": [61.0, cls.lat, 10]},
                                   cls.classes, symbols.names())

    def evaluate(self, cases):
        run = subprocess.run(["node", CHECK], input=json.dumps({"style": self.style,
                                                                 "cases": cases}),
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        out = json.loads(run.stdout)
        self.assertEqual(out["errors"], [])
        for c, v in zip(cases, out["values"]):
            self.assertFalse(isinstance(v, dict) and "error" in v, (c, v))
        return out["values"]

    def assertColour(self, got, token, what):
        self.assertEqual(tuple(got[:3]), PALETTE[token], "%s: %s, not %s" % (what, got, token))

    def test_depth_and_dredged_shades(self):
        pairs = [(-10, -10), (-2.0, 0.0), (-1.0, 2.0), (0.0, 2.0), (0.0, 5.0), (2.0, 5.0),
                 (5.0, 70.0), (9.9, 10.0), (10.0, 20.0), (30.0, 50.0), (100.0, -10),
                 (8.2, -10), (15.0, -10), (0.0, -10), (-1.0, -10), (2.0, -10)]
        cases = []
        for layer in ("depth-areas-b5", "dredged-areas-b5"):
            for d1, d2 in pairs:
                cases.append({"layer": layer, "property": "fill-color", "zoom": 12,
                              "properties": {"DRVAL1": d1, "DRVAL2": d2, "BAND": 5}})
        values = self.evaluate(cases)
        for c, got in zip(cases, values):
            p = c["properties"]
            want = qgis_depth_token(p["DRVAL1"], p["DRVAL2"])
            if c["layer"].startswith("dredged-areas") and want == styles.DRYING[2]:
                # A dredged area is never drawn as drying: its shallowest shade.
                want = styles.DEPTH_SHADES[-1][2]
            self.assertColour(got, want, "%s %s" % (c["layer"], p))

    def test_fills_and_lines_by_class(self):
        cases, want = [], []
        for acr, row in sorted(styles.AREA_FILLS.items()):
            if acr not in self.code:
                continue
            props = {"OBJL": self.code[acr], "BAND": 3}
            cases.append({"layer": "area-fills-b3", "property": "filter", "zoom": 12,
                          "properties": props})
            want.append(("shown", acr, row is not None))
            if row:
                cases.append({"layer": "area-fills-b3", "property": "fill-color", "zoom": 12,
                              "properties": props})
                want.append(("colour", acr, row[0]))
        for acr, row in sorted(styles.LINES.items()):
            if acr not in self.code:
                continue
            layer = "lines-%s-b3" % row[2].replace(" ", "-")
            props = {"OBJL": self.code[acr], "BAND": 3}
            cases.append({"layer": layer, "property": "filter", "zoom": 12, "properties": props})
            want.append(("shown", acr, True))
            cases.append({"layer": layer, "property": "line-color", "zoom": 12,
                          "properties": props})
            want.append(("colour", acr, row[0]))
        values = self.evaluate(cases)
        for (kind, acr, expected), got in zip(want, values):
            if kind == "shown":
                self.assertEqual(got, expected, acr)
            else:
                self.assertColour(got, expected, acr)

    def test_finer_bands_drawn_over_coarser(self):
        # A coarse chart's land running into a harbour cell is drawn before
        # (under) the harbour cell's depth areas; each band's layers take
        # only its own rows, and tiles without BAND are drawn first.
        ids = [l["id"] for l in self.style["layers"]]
        self.assertLess(ids.index("lines-solid-b4"), ids.index("depth-areas-b5"))
        self.assertLess(ids.index("area-markers-b0"), ids.index("depth-areas-b1"))
        self.assertLess(ids.index("area-markers-b6"), ids.index("soundings"))
        land = {"OBJL": self.code["LNDARE"], "BAND": 4}
        cases = [{"layer": l, "property": "filter", "zoom": 12, "properties": p}
                 for l, p in (("land-b4", land), ("land-b5", land), ("land-b0", land),
                              ("land-b0", {"OBJL": self.code["LNDARE"]}))]
        self.assertEqual(self.evaluate(cases), [True, False, False, True])

    def test_soundings(self):
        # depth -> image id: figure as charts print it, black at or above the
        # safety contour, grey deeper
        table = [(5.24, "sdg:2:5.2"), (0.0, "sdg:2:0"), (-1.2, "sdg:2:-1.2"), (10.0, "sdg:2:10"),
                 (10.04, "sdg:1:10"), (12.0, "sdg:1:12"), (30.96, "sdg:1:31"),
                 (35.6, "sdg:1:36"), (439.0, "sdg:1:439")]
        cases = [{"layer": "soundings", "property": "icon-image", "zoom": 14,
                  "properties": {"DEPTH": d}} for d, _ in table]
        cases += [{"layer": "soundings", "property": "symbol-sort-key", "zoom": 14,
                   "properties": {"DEPTH": d}} for d in (2.0, 20.0)]
        values = self.evaluate(cases)
        for (d, want), got in zip(table, values):
            self.assertEqual(got, want, d)
        self.assertLess(values[-2], values[-1])  # shallower placed first

    def test_point_symbols_as_the_symbol_table_says(self):
        rows = [(a, c) for a, c, _ in symbols.POINT_SYMBOLS if a in self.code]
        rows += [(a, None) for a in sorted({a for a, _ in rows})]
        rows += [(a, 9999) for a in ("BOYLAT", "LIGHTS", "WRECKS") if a in self.code]
        rows += [("CRANES", None), ("SNDWAV", 3)]
        rows = [(a, c) for a, c in rows if a in self.code]
        cases = [{"layer": "points", "property": "icon-image", "zoom": 12,
                  "properties": dict({"OBJL": self.code[a]},
                                     **({"CATEGORY": c} if c is not None else {}))}
                 for a, c in rows]
        values = self.evaluate(cases)
        for (a, c), got in zip(rows, values):
            self.assertEqual(got, symbols.symbol_for(a, c), (a, c))
        self.assertTrue(set(values) <= set(self.style["metadata"]["marlune:symbols"]))

    def test_area_symbols_and_turned_symbols(self):
        marker = {"OBJL": self.code["ACHARE"], "MarkerName1": "ACHARE02", "BAND": 5}
        other = {"OBJL": self.code["ACHARE"], "MarkerName1": "NOSUCH01", "BAND": 5}
        turned = [c for c in webstyle.turned_classes({v: k for k, v in self.code.items()})]
        plain = self.code["BOYLAT"]
        self.assertTrue(turned)
        self.assertNotIn(plain, turned)
        cases = [
            {"layer": "area-symbols", "property": "icon-image", "zoom": 12, "properties": marker},
            {"layer": "area-symbols", "property": "filter", "zoom": 12, "properties": marker},
            {"layer": "area-symbols", "property": "filter", "zoom": 12, "properties": other},
            {"layer": "area-markers-b5", "property": "filter", "zoom": 12, "properties": marker},
            {"layer": "area-markers-b5", "property": "filter", "zoom": 12, "properties": other},
            {"layer": "points", "property": "icon-rotate", "zoom": 12,
             "properties": {"OBJL": turned[0], "VAL1": 45.0}},
            {"layer": "points", "property": "icon-rotate", "zoom": 12,
             "properties": {"OBJL": plain, "VAL1": 45.0}},
        ]
        self.assertEqual(self.evaluate(cases),
                         [symbols.marker_symbol_for("ACHARE02"), True, False, False, True,
                          45.0, 0])

    def test_names_from_their_display_scale(self):
        zoom = webstyle.zoom_of_scale(180000, self.lat)
        lnd = {"OBJL": self.code["LNDARE"], "OBJNAM": "Jussland"}
        cases = [{"layer": "names-land", "property": "filter", "zoom": z, "properties": lnd}
                 for z in (zoom - 0.1, zoom + 0.1)]
        cases.append({"layer": "names-land", "property": "filter", "zoom": 14,
                      "properties": {"OBJL": self.code["LNDARE"]}})
        cases.append({"layer": "names-areas", "property": "icon-image", "zoom": 14,
                      "properties": {"OBJL": self.code["SEAARE"], "OBJNAM": "Rosett Sound"}})
        self.assertEqual(self.evaluate(cases), [False, True, False, "txt:i:Rosett Sound"])


if __name__ == "__main__":
    unittest.main()
