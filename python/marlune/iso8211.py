"""A small ISO 8211 reader: enough for an exchange set's catalogue
(CATALOG.031) and for tools that need to find a field's bytes in a cell.

Records are read whole; a field's subfields are split by the format
controls of its description in the DDR (A(n), I(n), R(n), b1n/b2n and
variable-length ones ended by the unit terminator).
"""
import re

UT = 0x1F  # unit terminator
FT = 0x1E  # field terminator
LEADER = 24


class Iso8211Error(Exception):
    """The bytes are not a well-formed ISO 8211 file."""


class Field:
    __slots__ = ("tag", "offset", "data")

    def __init__(self, tag, offset, data):
        self.tag = tag        # field tag, e.g. "CATD"
        self.offset = offset  # position of the field's data in the file
        self.data = data      # the field's bytes, terminator included


def _records(blob):
    """(record offset, [Field]) for every record of `blob`, DDR first."""
    pos = 0
    while pos < len(blob):
        if len(blob) - pos < LEADER:
            raise Iso8211Error("short leader at byte %d" % pos)
        leader = blob[pos:pos + LEADER]
        try:
            length = int(leader[0:5])
            base = int(leader[12:17])
            size_len, size_pos, size_tag = int(leader[20:21]), int(leader[21:22]), int(leader[23:24])
        except ValueError:
            raise Iso8211Error("bad leader at byte %d" % pos)
        if length < LEADER or pos + length > len(blob) or base > length or size_tag == 0:
            raise Iso8211Error("bad record length at byte %d" % pos)
        entry = size_tag + size_len + size_pos
        fields = []
        at = pos + LEADER
        while blob[at] != FT:
            if at + entry > pos + base:
                raise Iso8211Error("bad directory at byte %d" % at)
            tag = blob[at:at + size_tag].decode("ascii", "replace")
            flen = int(blob[at + size_tag:at + size_tag + size_len])
            fpos = int(blob[at + size_tag + size_len:at + entry])
            start = pos + base + fpos
            if start + flen > pos + length:
                raise Iso8211Error("field %s out of its record at byte %d" % (tag, pos))
            fields.append(Field(tag, start, blob[start:start + flen]))
            at += entry
        yield pos, fields
        pos += length


def _expand_format(text):
    """'(A(2),I(10),3A,b11)' -> [('A', 2), ('I', 10), ('A', None), ...]."""
    text = text.strip()
    if text.startswith("(") and text.endswith(")"):
        text = text[1:-1]
    out = []
    for part in text.split(","):
        m = re.fullmatch(r"\s*(\d*)([AIRSCB]|b\d\d)(?:\((\d+)\))?\s*", part)
        if not m:
            raise Iso8211Error("unsupported format control %r" % part)
        count = int(m.group(1) or 1)
        kind = m.group(2)
        if kind.startswith("b"):
            width = int(kind[2])
        else:
            width = int(m.group(3)) if m.group(3) else None
        out.extend([(kind, width)] * count)
    return out


def _descriptions(ddr_fields):
    """{tag: ([subfield names], [formats])} from the DDR's field descriptions."""
    out = {}
    for f in ddr_fields:
        parts = f.data.rstrip(bytes([FT])).split(bytes([UT]))
        if len(parts) < 3 or f.tag == "0000":
            continue
        names = parts[1].decode("ascii", "replace").lstrip("*").split("!")
        try:
            formats = _expand_format(parts[2].decode("ascii", "replace"))
        except Iso8211Error:
            continue
        if len(formats) == len(names):
            out[f.tag] = (names, formats)
    return out


def _split(data, formats):
    """Subfield values of one field occurrence (bytes each)."""
    values = []
    at = 0
    for _, width in formats:
        if width is None:
            end = data.find(bytes([UT]), at)
            if end < 0:
                end = data.find(bytes([FT]), at)
            if end < 0:
                end = len(data)
            values.append(data[at:end])
            at = end + 1
        else:
            values.append(data[at:at + width])
            at += width
    return values


def read_fields(blob):
    """(descriptions, [(record offset, [Field])]) of a whole file's bytes."""
    records = list(_records(blob))
    if not records:
        raise Iso8211Error("empty file")
    return _descriptions(records[0][1]), records[1:]


def catalogue_entries(path):
    """The CATD entries of CATALOG.031 at `path`: a list of dicts with the
    subfield names as keys and text values (latin-1 decoded)."""
    with open(path, "rb") as f:
        blob = f.read()
    desc, records = read_fields(blob)
    if "CATD" not in desc:
        raise Iso8211Error("no CATD field description")
    names, formats = desc["CATD"]
    entries = []
    for _, fields in records:
        for f in fields:
            if f.tag == "CATD":
                values = _split(f.data, formats)
                entries.append({n: v.decode("latin-1").strip() for n, v in zip(names, values)})
    return entries
