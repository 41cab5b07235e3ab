"""Finding the base cells to convert among the paths a user names.

A path may be a cell file, a folder (walked recursively, as an ENC_ROOT is)
or an exchange set's catalogue CATALOG.031 (its folder is walked). Base cells
end in .000; update cells (.001 to .999) amend a base cell and are not
charts of their own: the converter applies those beside their base cell, and
discovery only says how many there are (or that they are skipped, when
updates are not applied).
"""
import os
import zlib

from . import iso8211

CATALOGUE_NAME = "CATALOG.031"


class DiscoveryError(Exception):
    """A named path that is neither a cell, a folder nor a catalogue."""


def cell_file_number(name):
    """The number of a cell file's name "<cell>.NNN" (no folder): 0 for the
    base cell "<cell>.000", 1 to 999 for its update cells, None for any
    other name. The core names them by the same rule (s57::CellFileNumber)."""
    if len(name) < 5 or name[-4] != "." or not all("0" <= c <= "9" for c in name[-3:]):
        return None
    return int(name[-3:])


def base_cell_path(update_path):
    """The path of the base cell an update cell amends, in its folder."""
    return update_path[:-3] + "000"


def is_base_cell(name):
    return cell_file_number(name) == 0


def is_update_cell(name):
    return (cell_file_number(name) or 0) > 0 and name.upper() != CATALOGUE_NAME


def _walk(folder):
    """Files under `folder` in a stable order: names sorted at every level,
    the files of a folder before its subfolders."""
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            yield os.path.join(root, name)


class Discovery:
    """What `find_cells` found: `cells` (paths in conversion order),
    `updates` (update cells skipped) and `notes` (lines for the user)."""

    def __init__(self):
        self.cells = []
        self.updates = []
        self.notes = []


def find_cells(paths, apply_updates=True):
    """Expands `paths` into the base cells to convert, in a stable order: the
    paths in the order given, each folder's cells sorted by path. A cell met
    twice (named twice, or inside two named folders) is kept once; a second
    cell with the same file name as an earlier one is dropped with a note,
    since the chart catalogue knows a chart by its file name alone.
    Raises DiscoveryError for a path that does not exist."""
    found = Discovery()
    seen_real = set()
    seen_name = {}
    seen_update = set()

    def add_update(path):
        real = os.path.realpath(path)
        if real not in seen_update:
            seen_update.add(real)
            found.updates.append(path)

    def add_cell(path):
        real = os.path.realpath(path)
        if real in seen_real:
            return
        seen_real.add(real)
        name = os.path.basename(path)
        if name in seen_name:
            found.notes.append("skipped %s: a chart named %s is already taken from %s"
                               % (path, name, seen_name[name]))
            return
        seen_name[name] = path
        found.cells.append(path)

    def add_folder(folder, where):
        before = len(found.cells)
        for f in _walk(folder):
            name = os.path.basename(f)
            if is_base_cell(name):
                add_cell(f)
            elif is_update_cell(name):
                add_update(f)
        if len(found.cells) == before:
            found.notes.append("no new base cells (*.000) %s" % where)

    for path in paths:
        if os.path.isdir(path):
            add_folder(path, "in " + path)
        elif os.path.isfile(path):
            name = os.path.basename(path)
            if name.upper() == CATALOGUE_NAME:
                add_folder(os.path.dirname(path) or ".", "beside " + path)
            elif is_update_cell(name):
                add_update(path)
            else:
                # A file named explicitly is taken as a cell whatever its
                # extension; the converter says so if it is not one.
                add_cell(path)
        else:
            raise DiscoveryError("no such file or folder: %s" % path)
    if found.updates and not apply_updates:
        found.notes.append("skipped %d update cell%s (.001 and later): updates are not applied"
                           % (len(found.updates), "" if len(found.updates) == 1 else "s"))
    elif found.updates:
        # An update cell is applied when its base cell, in the same folder,
        # is converted.
        bases = {os.path.realpath(c) for c in found.cells}
        applied = [u for u in found.updates
                   if os.path.realpath(base_cell_path(u)) in bases]
        orphans = [u for u in found.updates if u not in applied]
        if applied:
            found.notes.append("%d update cell%s (.001 and later) applied with %s base cell%s"
                               % (len(applied), "" if len(applied) == 1 else "s",
                                  "its" if len(applied) == 1 else "their",
                                  "" if len(applied) == 1 else "s"))
        if orphans:
            found.notes.append("skipped %d update cell%s without its base cell (.000) among the "
                               "paths: %s" % (len(orphans), "" if len(orphans) == 1 else "s",
                                              ", ".join(orphans[:3])
                                              + (", ..." if len(orphans) > 3 else "")))
    return found


def catalogue_crcs(cells, levels=4):
    """Expected CRC-32 of the cells whose exchange set's CATALOG.031 gives
    one: ({cell: (crc, catalogue path)}, notes). A cell's catalogue is the
    nearest CATALOG.031 in its folder or the folders above it (an ENC_ROOT
    holds it at the top); the catalogue's FILE names are relative to its
    folder, with either separator."""
    crcs, notes = {}, []
    listed = {}  # catalogue folder -> {real path of a listed file: (crc, catalogue)}

    def catalogue_in(folder):
        if folder not in listed:
            listed[folder] = None
            path = os.path.join(folder, CATALOGUE_NAME)
            if os.path.isfile(path):
                table = {}
                try:
                    entries = iso8211.catalogue_entries(path)
                except (OSError, iso8211.Iso8211Error) as e:
                    notes.append("cannot read %s (%s): its cells' CRCs are not checked"
                                 % (path, e))
                    entries = []
                for e in entries:
                    name, text = e.get("FILE", ""), e.get("CRCS", "")
                    if not name or not text:
                        continue
                    try:
                        crc = int(text, 16)
                    except ValueError:
                        notes.append("%s: CRCS %r of %s is not hexadecimal" % (path, text, name))
                        continue
                    rel = name.replace("\\", os.sep).replace("/", os.sep)
                    table[os.path.realpath(os.path.join(folder, rel))] = (crc, path)
                listed[folder] = table
        return listed[folder]

    for cell in cells:
        real = os.path.realpath(cell)
        folder = os.path.dirname(real)
        for _ in range(levels):
            table = catalogue_in(folder)
            if table is not None:
                if real in table:
                    crcs[cell] = table[real]
                break
            parent = os.path.dirname(folder)
            if parent == folder:
                break
            folder = parent
    return crcs, notes


def file_crc(path):
    """CRC-32 of the file's bytes."""
    crc = 0
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            crc = zlib.crc32(block, crc)
    return crc & 0xFFFFFFFF
