"""Where a run's CPU time goes on this machine: the whole system's busy
cores (from /proc/stat, sampled every 0.2 s), and of those the measured
program's process tree (its reaped children's rusage) and the PostgreSQL
server's processes (the postmaster's tree, exited backends included through
the postmaster's cutime/cstime). What is left is everybody else.

    with CpuBusy() as busy:
        subprocess.run(...)
    print(busy.summary())

A figure near the core count means the machine was the limit, not the
program: more workers cannot help there.
"""
import os
import resource
import threading
import time

TICK = os.sysconf("SC_CLK_TCK")
CORES = os.cpu_count() or 1


def _stat_fields(pid):
    """(comm, ppid, utime+stime, cutime+cstime) in ticks; None when gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            data = f.read().decode("latin-1")
    except OSError:
        return None
    comm = data[data.index("(") + 1:data.rindex(")")]
    rest = data[data.rindex(")") + 2:].split()
    # rest[0] is state (field 3); utime is field 14.
    return comm, int(rest[1]), int(rest[11]) + int(rest[12]), int(rest[13]) + int(rest[14])


def _processes():
    out = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            fields = _stat_fields(int(name))
            if fields:
                out[int(name)] = fields
    return out


def server_ticks():
    """CPU ticks of every PostgreSQL server on the machine so far: each
    postmaster (a postgres process whose parent is not one), its live
    children and, through its cutime/cstime, the children it reaped."""
    procs = _processes()
    total = 0
    for pid, (comm, ppid, own, reaped) in procs.items():
        if comm != "postgres":
            continue
        parent = procs.get(ppid)
        if parent is None or parent[0] != "postgres":
            total += own + reaped  # a postmaster
        else:
            total += own  # a backend or auxiliary process, alive now
    return total


def _system():
    with open("/proc/stat") as f:
        parts = f.readline().split()[1:]
    values = [int(v) for v in parts[:8]]  # user nice system idle iowait irq softirq steal
    idle = values[3] + values[4]
    return sum(values) - idle, sum(values)


def _children_seconds():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


class CpuBusy:
    def __init__(self, interval=0.2):
        self.interval = interval
        self.samples = []  # busy cores of each interval
        self._stop = threading.Event()

    def __enter__(self):
        self._start = time.perf_counter()
        self._sys0 = _system()
        self._server0 = server_ticks()
        self._tool0 = _children_seconds()
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self._thread.start()
        return self

    def _sample(self):
        last = _system()
        while not self._stop.wait(self.interval):
            now = _system()
            span = now[1] - last[1]
            if span > 0:
                self.samples.append(CORES * (now[0] - last[0]) / span)
            last = now

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.wall = time.perf_counter() - self._start
        sys1 = _system()
        busy, total = sys1[0] - self._sys0[0], sys1[1] - self._sys0[1]
        self.busy = CORES * busy / total if total else 0.0
        self.tool = (_children_seconds() - self._tool0) / self.wall
        self.server = (server_ticks() - self._server0) / TICK / self.wall
        return False

    def summary(self):
        saturated = sum(1 for s in self.samples if s >= 0.9 * CORES)
        share = saturated / len(self.samples) if self.samples else 0.0
        return ("busy %.2f of %d cores: tool %.2f, server %.2f, other %.2f; "
                "%.0f%% of 0.2 s samples >= %.1f cores; CPU s tool %.1f server %.1f" % (
                    self.busy, CORES, self.tool, self.server,
                    max(0.0, self.busy - self.tool - self.server), 100 * share, 0.9 * CORES,
                    self.tool * self.wall, self.server * self.wall))
