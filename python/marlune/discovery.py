"""Finding the base cells to convert among the paths a user names.

A path may be a cell file, a folder (walked recursively, as an ENC_ROOT is)
or an exchange set's catalogue CATALOG.031 (its folder is walked). Base cells
end in .000; update cells (.001 to .999) amend a base cell and are not
charts of their own, so they are skipped with a note.
"""
import os
import re

_UPDATE = re.compile(r"\.(\d{3})$")
CATALOGUE_NAME = "CATALOG.031"


class DiscoveryError(Exception):
    """A named path that is neither a cell, a folder nor a catalogue."""


def is_base_cell(name):
    return name.lower().endswith(".000")


def is_update_cell(name):
    m = _UPDATE.search(name)
    return bool(m) and m.group(1) != "000" and name.upper() != CATALOGUE_NAME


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


def find_cells(paths):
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
    if found.updates:
        found.notes.append("skipped %d update cell%s (.001 and later): updates are not applied"
                           % (len(found.updates), "" if len(found.updates) == 1 else "s"))
    return found
