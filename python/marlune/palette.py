"""The chart's colours: one palette for the QGIS styles, `marlune render`,
the chart symbols and the web page."""

# Day colours of the ECDIS presentation library (RGB), by colour token.
PALETTE = {
    "NODTA": (163, 180, 183),  # no data
    "DEPIT": (88, 175, 156),   # intertidal (drying)
    "DEPVS": (97, 183, 255),   # very shallow
    "DEPMS": (130, 202, 255),  # medium shallow
    "DEPMD": (167, 217, 251),  # medium deep
    "DEPDW": (201, 237, 255),  # deep
    "DEPCN": (125, 137, 140),  # depth contour
    "LANDA": (201, 185, 122),  # land
    "LANDF": (139, 102, 31),   # land features
    "CSTLN": (82, 90, 92),     # coastline
    "CHBLK": (7, 7, 7),
    "CHGRD": (125, 137, 140),
    "CHGRF": (163, 180, 183),
    "CHBRN": (177, 145, 57),
    "CHMGD": (197, 69, 195),   # magenta, dominant
    "CHMGF": (211, 166, 233),  # magenta, faint
    "CHRED": (241, 84, 105),
    "CHGRN": (104, 228, 86),
    "CHYLW": (244, 218, 72),
    "CHWHT": (212, 234, 238),
    "CHCOR": (233, 135, 38),   # orange (buoys, daymarks)
    "TRFCD": (197, 69, 195),   # traffic separation, dominant
    "TRFCF": (211, 166, 233),
    "RESBL": (58, 120, 240),   # restricted area, blue
    "SNDG1": (125, 137, 140),  # soundings deeper than the safety depth
    "SNDG2": (7, 7, 7),        # soundings at or above the safety depth
}
