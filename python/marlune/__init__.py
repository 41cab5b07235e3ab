"""marlune: the command-line tool and Python helpers around the native S-57
to SpatiaLite converter `_marlune_core`. Standard library only."""
__version__ = "0.1.0"
