"""Converting cells one child process at a time.

The core reports only through C printf on file descriptor 1 (buffered, not
flushed) and never raises. Each cell therefore runs in its own Python child
whose standard output and error are pipes: the core's lines arrive whole and
in order, a crash of the core on one cell (a signal) ends only that child,
and the tool decides per cell from three independent signs:

  1. the child's exit status (a signal or an uncaught Python error);
  2. the core's failure lines: "[ERROR]", "[EXCEPTION]" and the database
     layer's "... SQL error: ..." / "sqlite3_step() error: ..." lines;
  3. the chart catalogue: the cell's file name must be in CHART_FILE_NAME
     afterwards.

The rows a cell added are the difference of the layer tables' row counts
before and after its child ran.
"""
import importlib.util
import json
import os
import signal
import subprocess
import sys
import time

from . import database

# Runs in the child. Line-buffering C stdout keeps every line printed before
# a crash; without it a signal would lose the buffered tail.
_CHILD = r"""
import json, sys
args = json.loads(sys.argv[1])
sys.path.insert(0, args["module_dir"])
try:
    import ctypes
    libc = ctypes.CDLL(None)
    libc.setvbuf(ctypes.c_void_p.in_dll(libc, "stdout"), None, 1, 0)
except Exception:
    pass
import _marlune_core
_marlune_core.process_charts(args["db"], [args["cell"]], args["resources"])
"""

_FAILURE_TAGS = ("[ERROR]", "[EXCEPTION]")
_DB_FAILURES = ("SQL error:", "sqlite3_step() error:")


class CellResult:
    """Outcome of one cell: `ok`, `reason` (first failure, empty when ok),
    `seconds`, `added` ({table: rows added}), `already` (the chart was in
    the catalogue before), and the child's `stdout` and `stderr` texts."""

    def __init__(self, cell):
        self.cell = cell
        self.name = os.path.basename(cell)
        self.ok = False
        self.reason = ""
        self.seconds = 0.0
        self.added = {}
        self.already = False
        self.stdout = ""
        self.stderr = ""

    @property
    def rows(self):
        return sum(self.added.values())


def native_module_dir():
    """Folder of the importable _marlune_core, or None."""
    spec = importlib.util.find_spec("_marlune_core")
    if spec is None or not spec.origin:
        return None
    return os.path.dirname(os.path.abspath(spec.origin))


def normalize_resources(folder):
    """The core joins the catalogue file names to the folder text as it is."""
    return folder if folder.endswith(os.sep) else folder + os.sep


def failure_reason(returncode, stdout, stderr):
    """The first sign of failure in a child's outcome, or ''."""
    if returncode < 0:
        try:
            name = signal.Signals(-returncode).name
        except ValueError:
            name = "signal %d" % -returncode
        return "the converter crashed (%s)" % name
    if returncode > 0:
        last = [l for l in stderr.splitlines() if l.strip()]
        return "the converter exited with status %d%s" % (
            returncode, (": " + last[-1].strip()) if last else "")
    for line in stdout.splitlines():
        if line.startswith(_FAILURE_TAGS):
            return line.split("]", 1)[1].strip()
        if any(tag in line for tag in _DB_FAILURES):
            return "database error: " + line.strip()
    return ""


def _diff(before, after):
    return {t: after.get(t, 0) - before.get(t, 0) for t in after
            if after.get(t, 0) != before.get(t, 0)}


def convert_cell(db, cell, resources, module_dir, timeout=None):
    """Converts one cell in a child process; returns its CellResult."""
    result = CellResult(cell)
    charts_before, counts_before = database.snapshot(db)
    result.already = any(c["name"] == result.name for c in charts_before)
    args = json.dumps(dict(db=db, cell=cell, resources=resources, module_dir=module_dir))
    start = time.monotonic()
    try:
        p = subprocess.run([sys.executable, "-c", _CHILD, args], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        returncode, out, err = p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired as e:
        returncode, out, err = None, e.stdout or b"", e.stderr or b""
    result.seconds = time.monotonic() - start
    result.stdout = out.decode("utf-8", "replace")
    result.stderr = err.decode("utf-8", "replace")
    charts_after, counts_after = database.snapshot(db)
    result.added = _diff(counts_before, counts_after)
    if returncode is None:
        result.reason = "no result after %g s" % timeout
    else:
        result.reason = failure_reason(returncode, result.stdout, result.stderr)
    if not result.reason and not any(c["name"] == result.name for c in charts_after):
        result.reason = "not recorded in the chart catalogue CHART_FILE_NAME"
    result.ok = not result.reason
    return result
