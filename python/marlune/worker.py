"""The converting worker: a process of its own that marlune.convert starts
as `python worker.py SETTINGS` (this file run by its path, so that only the
native module is imported besides the standard library).

SETTINGS is a JSON object (module_dir, resources, busy_timeout, result_fd,
apply_updates, finish, postgres); standard input is the cells, a JSON list.
The database comes in the environment (MARLUNE_DB): a connection text may
hold a password, which the command line would show to every user. Each
chart's result goes to file descriptor `result_fd` as a JSON line as soon as
the chart is done; the core's log lines go to standard output, line-buffered
so that a crash loses none. Ctrl-C is the parent's to handle.
"""
import json
import os
import signal
import sys


def main(argv):
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the parent handles Ctrl-C
    cfg = json.loads(argv[1])
    sys.path.insert(0, cfg["module_dir"])
    try:
        import ctypes
        libc = ctypes.CDLL(None)
        libc.setvbuf(ctypes.c_void_p.in_dll(libc, "stdout"), None, 1, 0)
    except Exception:
        pass
    results = os.fdopen(cfg["result_fd"], "w", encoding="utf-8", errors="surrogateescape")

    def send(entry):
        results.write(json.dumps(entry) + "\n")
        results.flush()

    import _marlune_core
    if not hasattr(_marlune_core, "convert_charts"):
        send({"fatal": "the native module %s has no convert_charts (rebuild it)"
                       % _marlune_core.__file__})
        return 3
    cells = json.load(sys.stdin)
    _marlune_core.convert_charts(os.environ.pop("MARLUNE_DB"), cells, cfg["resources"],
                                 on_chart=send, busy_timeout=cfg["busy_timeout"],
                                 apply_updates=cfg["apply_updates"], finish=cfg["finish"],
                                 on_finish=lambda n, e: send({"finished": n, "error": e}),
                                 **cfg["postgres"])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
