"""Converting cells through one long-lived worker process (marlune/worker.py).

The worker imports the native module once and makes one convert_charts call
over the cells it is given, sending each chart's result (a dict) back as a
JSON line on a pipe of its own as soon as the chart is done. The core's log
lines (C printf on file descriptor 1, line-buffered in the worker so that a
crash loses none) and anything on its standard error arrive on a second
pipe, kept for -v and --log only: the outcome of a chart is its result.

A crash of the core (a signal) ends only the worker: the chart it was on is
reported failed with the signal's name and a new worker goes on with the
next one. A chart that gives no result within the timeout is handled the
same way, after the worker is killed.
"""
import importlib.util
import json
import os
import selectors
import signal
import subprocess
import sys
import time

# The worker's program (worker.py), run by its path.
_WORKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "worker.py")


class WorkerFatal(Exception):
    """The worker cannot convert anything (e.g. an old native module)."""


def native_module_dir():
    """Folder of the importable _marlune_core, or None."""
    spec = importlib.util.find_spec("_marlune_core")
    if spec is None or not spec.origin:
        return None
    return os.path.dirname(os.path.abspath(spec.origin))


def normalize_resources(folder):
    """The core joins the catalogue file names to the folder text as it is."""
    return folder if folder.endswith(os.sep) else folder + os.sep


def signal_reason(returncode, output):
    """Why a worker that ended with `returncode` gave no result."""
    if returncode is not None and returncode < 0:
        try:
            name = signal.Signals(-returncode).name
        except ValueError:
            name = "signal %d" % -returncode
        return "the converter crashed (%s)" % name
    last = [l for l in output.splitlines() if l.strip()]
    return "the converter exited with status %s%s" % (
        returncode, (": " + last[-1].strip()) if last else "")


def failed_entry(path, reason):
    """A result of the same shape as the core's, for a chart the core did
    not report on."""
    return {"path": path, "name": None, "outcome": "failed", "reason": reason, "rows": {},
            "warnings": [], "messages": [], "skipped_records": 0, "seconds": 0.0, "edition": None,
            "update": None, "issue_date": None, "update_date": None}


class Worker:
    """One worker process converting `cells` in order."""

    def __init__(self, db, cells, resources, module_dir, busy_timeout, apply_updates=True,
                 finish=False, schema="public", workers=1):
        rfd, wfd = os.pipe()
        settings = dict(resources=resources, module_dir=module_dir,
                        busy_timeout=busy_timeout, result_fd=wfd,
                         apply_updates=bool(apply_updates), finish=bool(finish),
                         # Only for PostgreSQL: a SpatiaLite run calls as before.
                         postgres=dict(schema=schema, workers=int(workers))
                         if db.startswith(("postgresql://", "postgres://", "PG:")) else {})
        # Two malloc heaps: the writer's and the read-ahead thread's. The
        # reading thread makes the rows the writer frees, and with one heap
        # both threads queue for its lock at every allocation (a third
        # slower); more heaps would only keep more freed pages (the
        # caller's own setting wins).
        env = dict(os.environ, MARLUNE_DB=db)
        env.setdefault("MALLOC_ARENA_MAX", "2")
        self.proc = subprocess.Popen(
            [sys.executable, _WORKER, json.dumps(settings)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            pass_fds=(wfd,), env=env)
        os.close(wfd)
        self.results = rfd
        # The worker reads the whole list before it prints anything, so a
        # list larger than a pipe holds does not deadlock.
        try:
            self.proc.stdin.write(json.dumps(cells).encode("utf-8", "surrogateescape"))
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        self.sel = selectors.DefaultSelector()
        self.sel.register(self.proc.stdout, selectors.EVENT_READ, "log")
        self.sel.register(rfd, selectors.EVENT_READ, "result")
        self.pending_log = b""
        self.pending_result = b""
        self.open = 2

    def events(self, timeout):
        """Yields ("log", line) and ("result", dict) as they come, until
        both pipes are closed; ("idle", None) when `timeout` seconds pass
        without either."""
        while self.open:
            ready = self.sel.select(timeout)
            if not ready:
                yield "idle", None
                continue
            # Log lines first: whatever the core printed before a result
            # was sent is already in the log pipe.
            ready.sort(key=lambda kv: kv[0].data != "log")
            for key, _ in ready:
                for item in self._read(key):
                    yield item

    def _read(self, key):
        fd = key.fileobj if isinstance(key.fileobj, int) else key.fileobj.fileno()
        data = os.read(fd, 1 << 16)
        if key.data == "log":
            if not data:
                self._close(key)
                if self.pending_log:
                    yield "log", self.pending_log.decode("utf-8", "replace")
                    self.pending_log = b""
                return
            self.pending_log += data
            *lines, self.pending_log = self.pending_log.split(b"\n")
            for line in lines:
                yield "log", line.decode("utf-8", "replace")
            return
        if not data:
            self._close(key)
            return
        self.pending_result += data
        *lines, self.pending_result = self.pending_result.split(b"\n")
        # The log that precedes this result may still sit unread.
        for item in self._drain_log():
            yield item
        for line in lines:
            entry = json.loads(line.decode("utf-8", "surrogateescape"))
            if "fatal" in entry:
                raise WorkerFatal(entry["fatal"])
            yield ("finished" if "finished" in entry else "result"), entry

    def _drain_log(self):
        if self.open < 2 or self.proc.stdout is None:
            return
        fd = self.proc.stdout.fileno()
        os.set_blocking(fd, False)
        try:
            while True:
                try:
                    data = os.read(fd, 1 << 16)
                except BlockingIOError:
                    break
                if not data:
                    break
                self.pending_log += data
        finally:
            os.set_blocking(fd, True)
        *lines, self.pending_log = self.pending_log.split(b"\n")
        for line in lines:
            yield "log", line.decode("utf-8", "replace")

    def _close(self, key):
        self.sel.unregister(key.fileobj)
        self.open -= 1

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()

    def finish(self):
        """Waits for the worker; returns its exit status."""
        for key in list(self.sel.get_map().values()):
            self.sel.unregister(key.fileobj)
        self.sel.close()
        os.close(self.results)
        self.proc.stdout.close()
        return self.proc.wait()


def finish_in_worker(db, resources, module_dir, busy_timeout=300.0):
    """The finishing step (object class names, layer statistics) in a worker
    of its own, for a database whose converting worker did not get to it.
    Returns {"finished": classes or None, "error": text or None}."""
    worker = Worker(db, [], resources, module_dir, busy_timeout, False, finish=True)
    entry = {"finished": None, "error": "the worker ended without finishing"}
    try:
        for kind, item in worker.events(None):
            if kind == "finished":
                entry = item
    finally:
        worker.kill()
        worker.finish()
    return entry


def convert_cells(db, cells, resources, module_dir, *, busy_timeout=300.0, timeout=None,
                  on_log=None, on_result=None, apply_updates=True, on_finish=None,
                  schema="public", workers=1):
    """Converts `cells` (paths, str with surrogate escapes for raw bytes) into
    `db`; calls on_log(line) for every line of the core and on_result(index,
    entry) for every chart, in order. With `apply_updates` each base cell is
    converted with the update cells beside it applied. With `on_finish` the
    worker that converts the last chart also finishes the database (object
    class names, layer statistics kept by its writers) and on_finish(entry)
    gets {"finished": classes or None, "error": text or None}. Returns the
    list of entries.
    Raises WorkerFatal when the worker cannot convert at all."""
    done = []
    while len(done) < len(cells):
        base = len(done)
        worker = Worker(db, cells[base:], resources, module_dir, busy_timeout, apply_updates,
                        finish=on_finish is not None, schema=schema, workers=workers)
        output = []
        last = time.monotonic()
        timed_out = False
        try:
            for kind, item in worker.events(min(timeout, 1.0) if timeout else None):
                if kind == "log":
                    output.append(item)
                    if on_log:
                        on_log(item)
                elif kind == "finished":
                    on_finish(item)
                elif kind == "result":
                    output = []
                    last = time.monotonic()
                    if len(done) < len(cells):
                        done.append(item)
                        if on_result:
                            on_result(len(done) - 1, item)
                if timeout and time.monotonic() - last >= timeout:
                    timed_out = True
                    worker.kill()
                    break
        except BaseException:
            worker.kill()
            worker.finish()
            raise
        seconds = time.monotonic() - last
        status = worker.finish()
        if len(done) < len(cells):
            if timed_out:
                reason = "no result after %g s" % timeout
            else:
                reason = signal_reason(status, "\n".join(output))
            entry = failed_entry(cells[len(done)], reason)
            entry["seconds"] = seconds
            done.append(entry)
            if on_result:
                on_result(len(done) - 1, entry)
    return done
