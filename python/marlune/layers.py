"""The layers the tool draws, once: what `render` reads of each, where it
goes in the drawing order of a QGIS project and of a flat drawing, and
which ones `styles` gives a default style.

A kind is the converter's layer prefix without its trailing "_" (the table
name without its chart level); the converter's own table of layers is the
native module's layer_tables(), and a test holds the two together: every
untiled layer of the converter is here, and every column named here is one
of its columns. The tiled tables are not drawn.
"""
from collections import namedtuple

# kind; the own columns `render` reads; the place in a flat drawing (every
# table once, no bands), bottom first.
Layer = namedtuple("Layer", "kind render_columns flat_rank")

# In the drawing order inside a band group of a project, bottom first:
# opaque skin-of-earth areas, other areas, lines, area boundaries, points,
# soundings.
LAYERS = (
    Layer("AREA_DEPARE", ("DRVAL1", "DRVAL2"), 0),
    Layer("AREA_DRGARE", ("DRVAL1", "DRVAL2"), 1),
    Layer("AREA_LNDARE", ("OBJNAM",), 2),
    Layer("AREA_COMMON_A", ("FillType",), 3),
    Layer("AREA_OBSTRN", ("FILLTYPE",), 4),
    Layer("LINE_COMMON_ML", ("CATEGORY",), 6),
    Layer("AREA_COMMON_L", ("LineType",), 5),
    Layer("AREA_COMMON_M", ("MarkerName1",), 8),
    Layer("POINT_COMMON_ICON", ("CATEGORY", "VAL1"), 9),
    Layer("POINT_SOUNDG", (), 7),
)

BY_KIND = {layer.kind: layer for layer in LAYERS}

# The kinds in a project's drawing order, and in a flat drawing's (the order
# a user who adds the tables one by one would have to find).
ORDER = tuple(layer.kind for layer in LAYERS)
FLAT_ORDER = tuple(layer.kind for layer in sorted(LAYERS, key=lambda l: l.flat_rank))
