"""A chart set grown to thousands of charts in one database, through the tool:
seconds per chart for each eighth of the run, peak memory and the
database's size after each eighth.

    python3.8 bench/growth_bench.py [--charts 1000 2000 4000 8000] [--work DIR]
                                    [--pg URL [--workers 2]] [--keep] [--set DIR]

The cells are moved copies of the real cells in ../shared/data, made in a
temporary folder: the exchange set of overlapping S-64 cells moves as one
group (its harbour cells stay inside its approach cell), every other cell
on its own, each placement in a slot of the globe of its own, so no copy
overlaps another. Each eighth is one `marlune convert` run into the same
database, as a user adds charts to a set; its wall time over its charts is
the eighth's cost per chart. With --pg the same runs go into a PostgreSQL
schema of their own (dropped at the end, unless --keep-schema: for the
reading times of a grown schema; drop it yourself after). --set keeps the moved cells in
DIR, or takes them from there when an earlier run made them.
"""
import argparse
import array
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "python"))
from tool_vs_core import Run  # noqa: E402
from marlune import iso8211  # noqa: E402

assert sys.byteorder == "little", "the cells hold little-endian integers, as array does here"
TARGET = 1.10  # last eighth / first eighth, per chart
SLOT_W, SLOT_H = 1.0, 0.8  # degrees: wider and taller than any group of the real cells
# Some cells scale coordinates by 2.5e7: past 85 degrees they leave 32 bits.
COLUMNS = 170


class Template:
    """A cell's bytes split once into what stays and its SG2D/SG3D
    coordinates, so that a moved copy costs one big-integer addition per
    dimension instead of a struct call per coordinate (8,000 copies took
    over 20 minutes that way)."""

    BIAS = 1 << 40  # a multiple of 2**32: each lane's low half is the moved int32

    def __init__(self, path):
        with open(path, "rb") as f:
            blob = f.read()
        _, records = iso8211.read_fields(blob)
        comf = 0
        # Coordinates are little-endian 32-bit integers, as array('i') is here.
        values = {2: array.array("i"), 3: array.array("i")}  # per dimension
        self.pieces = []  # bytes kept, or (dimension, first, last) into values
        at = 0
        for _, fields in records:
            for fld in fields:
                if fld.tag == "DSPM" and len(fld.data) >= 21:
                    comf = struct.unpack_from("<i", fld.data, 16)[0]
                dim = {"SG2D": 2, "SG3D": 3}.get(fld.tag)
                if not dim or comf <= 0:
                    continue
                size = len(fld.data) // (4 * dim) * 4 * dim
                first = len(values[dim])
                values[dim].frombytes(blob[fld.offset:fld.offset + size])
                self.pieces.append(blob[at:fld.offset])
                self.pieces.append((dim, first, len(values[dim])))
                at = fld.offset + size
        self.pieces.append(blob[at:])
        self.comf = comf
        # Each coordinate as a biased 64-bit lane of one integer, and the
        # integers with a 1 in each latitude or longitude lane: a move is then
        # one addition, free of carries between lanes.
        self.lanes = {}
        for dim, v in values.items():
            def ones(first):
                unit = array.array("q", [0] * dim)
                unit[first] = 1
                return int.from_bytes((unit * (len(v) // dim)).tobytes(), "little")
            self.lanes[dim] = (len(v), int.from_bytes(
                array.array("q", [x + self.BIAS for x in v]).tobytes(), "little"), ones(0), ones(1))
        ys = list(values[2][0::2]) + list(values[3][0::3])
        xs = list(values[2][1::2]) + list(values[3][1::3])
        self.range = (min(ys), max(ys), min(xs), max(xs)) if ys else None
        self.corner = (None, None)
        if ys and comf > 0:
            self.corner = (self.range[0] / comf, self.range[2] / comf)

    def moved(self, dx, dy):
        """The cell's bytes with every coordinate moved by (dx, dy) degrees."""
        sx, sy = int(dx * self.comf), int(dy * self.comf)
        if self.range and not (-2**31 <= self.range[0] + sy and self.range[1] + sy < 2**31 and
                               -2**31 <= self.range[2] + sx and self.range[3] + sx < 2**31):
            raise OverflowError("moved coordinates leave 32 bits")
        out = {}
        for dim, (count, lanes, lat, lon) in self.lanes.items():
            # Biased shifts: each lane stays positive, its low half wraps as int32 does.
            total = lanes + (sy + self.BIAS) * lat + (sx + self.BIAS) * lon
            out[dim] = memoryview(total.to_bytes(8 * count, "little")).cast("I")[0::2].tobytes()
        return b"".join(p if isinstance(p, bytes) else out[p[0]][p[1] * 4:p[2] * 4]
                        for p in self.pieces)


def groups_of(data):
    """Lists of real base cells that move together, each with its corner."""
    exchange = sorted(glob.glob(os.path.join(data, "iho-s64", "*.000")))
    singles = sorted(set(glob.glob(os.path.join(data, "*", "*.000")) +
                         glob.glob(os.path.join(data, "s58", "*", "*.000"))) - set(exchange))
    groups = [exchange] + [[c] for c in singles]
    out = []
    for cells in groups:
        templates = [Template(c) for c in cells]
        corners = [t.corner for t in templates if t.corner[0] is not None]
        if corners:
            out.append((templates, (min(c[0] for c in corners), min(c[1] for c in corners))))
    return out


def make_set(data, folder, count):
    """`count` moved cells in `folder`, in the order they are to be converted."""
    os.makedirs(folder)
    groups = groups_of(data)
    cells, slot = [], 0
    while len(cells) < count:
        members, (lat0, lon0) = groups[slot % len(groups)]
        row, col = divmod(slot, COLUMNS)
        lat, lon = -70.0 + row * SLOT_H, -85.0 + col * SLOT_W
        if lat > 80.0:
            raise SystemExit("more charts than slots on the globe")
        for template in members:
            if len(cells) == count:
                break
            cell = os.path.join(folder, "GR%06d.000" % len(cells))
            with open(cell, "wb") as f:
                f.write(template.moved(lon - lon0, lat - lat0))
            cells.append(cell)
        slot += 1
    return cells


def db_size(db):
    return sum(os.path.getsize(p) for p in glob.glob(db + "*") if os.path.isfile(p))


def grow(args, env, cells, target, work):
    """Converts `cells` in eighths into `target`; prints and returns the rows."""
    n = len(cells)
    bounds = [n * k // 8 for k in range(9)]
    rows = []
    for k in range(8):
        part = os.path.join(work, "eighth%d" % k)
        os.makedirs(part)
        for c in cells[bounds[k]:bounds[k + 1]]:
            os.link(c, os.path.join(part, os.path.basename(c)))
        argv = [sys.executable, "-m", "marlune", "convert", "--no-crc", target, part]
        if args.pg:
            argv[4:4] = ["--schema", args.schema, "--workers", str(args.workers)]
        r = Run(argv, env)()
        shutil.rmtree(part)
        charts = bounds[k + 1] - bounds[k]
        size = 0 if args.pg else db_size(target)
        rows.append((k + 1, charts, r.wall / charts, r.cpu / charts, r.peak_mib, size,
                     os.WEXITSTATUS(r.status)))
        print("  eighth %d: %5d charts  %.4f s/chart  cpu %.4f s/chart  peak %6.1f MiB  "
              "db %7.1f MiB  exit %d" % (rows[-1][:5] + (size / 1048576.0, rows[-1][6])),
              flush=True)
    print("  last eighth / first eighth per chart: wall %.3f, cpu %.3f (target <= %.2f)" % (
        rows[-1][2] / rows[0][2], rows[-1][3] / rows[0][3], TARGET))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--charts", type=int, nargs="+", default=[1000, 2000, 4000, 8000])
    ap.add_argument("--work", default=None, help="folder for the cells and databases")
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--data", default=os.path.join(SOURCE, "..", "shared", "data"))
    ap.add_argument("--pg", default=None, help="a PostgreSQL URL: grow a schema there")
    ap.add_argument("--schema", default="growth_bench")
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--keep", action="store_true", help="keep the last database")
    ap.add_argument("--keep-schema", action="store_true",
                    help="with --pg, keep the schema of the largest run")
    ap.add_argument("--set", default=None,
                    help="folder of moved cells made by an earlier run: made there when "
                         "missing, and kept (the PostgreSQL run can take the same cells)")
    args = ap.parse_args()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.join(os.path.abspath(args.build), "python"), os.path.join(SOURCE, "python")]))
    work = tempfile.mkdtemp(prefix="marlune_growth_", dir=args.work)
    try:
        start = time.perf_counter()
        if args.set and os.path.isdir(args.set):
            cells = sorted(glob.glob(os.path.join(args.set, "GR*.000")))[:max(args.charts)]
            if len(cells) < max(args.charts):
                raise SystemExit("%s holds %d cells" % (args.set, len(cells)))
        else:
            cells = make_set(args.data, args.set or os.path.join(work, "set"), max(args.charts))
        print("%d cells ready in %.1f s" % (len(cells), time.perf_counter() - start), flush=True)
        for count in sorted(args.charts):
            print("%d charts%s (load %s)" % (count, " into PostgreSQL" if args.pg else "",
                                             os.getloadavg()[0]), flush=True)
            target = os.path.join(work, "grown%d.sqlite" % count)
            if args.pg:
                target = args.pg
                subprocess.run(["psql", "-q", args.pg, "-c",
                                "DROP SCHEMA IF EXISTS %s CASCADE" % args.schema], check=True)
            start = time.perf_counter()
            grow(args, env, cells[:count], target, work)
            print("  whole run %.1f s" % (time.perf_counter() - start), flush=True)
            if not args.pg and not (args.keep and count == max(args.charts)):
                for p in glob.glob(target + "*"):
                    os.remove(p)
            elif not args.pg:
                print("  kept %s" % target)
    finally:
        if args.pg and not args.keep_schema:
            subprocess.run(["psql", "-q", args.pg, "-c",
                            "DROP SCHEMA IF EXISTS %s CASCADE" % args.schema])
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
