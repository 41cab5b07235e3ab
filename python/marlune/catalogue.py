"""The S-57 catalogue files s57objectclasses.csv and s57attributes.csv
(gdal-data), read by the rule the core reads them by (s57/catalogue.cpp):

One row per line, ending in LF or CR LF; fields separated by commas. A
field that starts with a double quote runs to the next lone one and may hold
commas; a doubled quote inside it stands for one quote, and what follows the
closing quote up to the next comma is kept as it is. A quote anywhere else is
an ordinary character, and a quote left open runs to the line's end. A row is
taken when it has three fields at least and its first, spaces and tabs
around it dropped, is 1 to 9 decimal digits; any other line (the header) is
passed over. Bytes are read as ISO 8859-1.
"""
import os

OBJECT_CLASSES = "s57objectclasses.csv"
ATTRIBUTES = "s57attributes.csv"


def _fields(line):
    fields, i, n = [], 0, len(line)
    while True:
        field = []
        if i < n and line[i] == '"':
            i += 1
            while i < n:
                if line[i] != '"':
                    field.append(line[i])
                elif i + 1 < n and line[i + 1] == '"':
                    field.append('"')
                    i += 1
                else:
                    i += 1  # past the closing quote
                    break
                i += 1
        comma = line.find(",", i)
        end = n if comma < 0 else comma
        field.append(line[i:end])
        fields.append("".join(field))
        if comma < 0:
            return fields
        i = comma + 1


def _code(field):
    text = field.strip(" \t")
    if not 1 <= len(text) <= 9 or not all("0" <= c <= "9" for c in text):
        return None
    return int(text)


def read_rows(path):
    """[(code, name, acronym)] of the catalogue file `path`, in file order.
    Raises OSError when it cannot be read."""
    with open(path, "rb") as f:
        data = f.read()
    rows = []
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    for raw in lines:
        if raw.endswith(b"\r"):
            raw = raw[:-1]
        fields = _fields(raw.decode("latin-1"))
        code = _code(fields[0]) if len(fields) >= 3 else None
        if code is not None:
            rows.append((code, fields[1], fields[2]))
    return rows


def object_class_acronyms(resources):
    """{OBJL: acronym} of `<resources>/s57objectclasses.csv` (a later row
    of the same code wins). Raises OSError when it cannot be read."""
    return {code: acronym for code, _, acronym in
            read_rows(os.path.join(resources or "", OBJECT_CLASSES))}
