"""Shared helpers for the Python tests: where things are, and running the
converter in a child process so that its C-level standard output is seen."""
import os
import subprocess
import sys

BUILD_PYTHON = os.environ.get("MARLUNE_BUILD_PYTHON", "")
SHARED_DATA = os.environ.get("MARLUNE_SHARED_DATA", "")
RESOURCES = os.environ.get("MARLUNE_RESOURCES", "/usr/share/gdal/")
SOURCE = os.environ.get("MARLUNE_SOURCE", "")


def child_env():
    env = dict(os.environ)
    paths = [p for p in (BUILD_PYTHON, os.path.join(SOURCE, "python") if SOURCE else "") if p]
    env["PYTHONPATH"] = os.pathsep.join(paths + [env.get("PYTHONPATH", "")])
    return env


def run_python(code, *args, timeout=600):
    """Runs `code` in a fresh Python 3.8 with the module importable; returns
    the CompletedProcess with text stdout and stderr."""
    return subprocess.run([sys.executable, "-c", code, *args], env=child_env(),
                          capture_output=True, text=True, timeout=timeout)


def convert(db_path, chart_files, resource_folder=RESOURCES, timeout=600):
    """process_charts in a child process; returns (returncode, stdout, stderr)."""
    code = ("import sys, json, _marlune_core\n"
            "a = json.loads(sys.argv[1])\n"
            "_marlune_core.process_charts(a[0], a[1], a[2])\n")
    import json
    p = run_python(code, json.dumps([db_path, list(chart_files), resource_folder]),
                   timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def shared(*parts):
    return os.path.join(SHARED_DATA, *parts)


def layer_tables(con):
    """The layer tables of a converted database as SpatiaLite registered
    them, in creation order: the tables of a column Geometry, but for the
    charts' coverage and the update log."""
    return [r[0] for r in con.execute("SELECT upper(f_table_name) FROM geometry_columns "
                                      "WHERE f_geometry_column = 'geometry' "
                                      "AND upper(f_table_name) NOT IN "
                                      "('CHART_COVERAGE', 'CHART_UPDATE_LOG') "
                                      "ORDER BY rowid")]


# The server ends when this test process does, however it ends: it exits
# when its standard input (a pipe from here) closes.
SERVE_WITH_PARENT = ("import os, sys, threading\n"
                     "threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)),\n"
                     "                 daemon=True).start()\n"
                     "from marlune.cli import main\n"
                     "sys.exit(main(sys.argv[1:]))\n")
