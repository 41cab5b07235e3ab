#!/usr/bin/env bash
# Sets up and builds the project, then converts the given S-57 cells into a
# SpatiaLite database. Usage: scripts/convert.sh DB CELL [CELL...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  echo "usage: $0 DB CELL [CELL...]" >&2
  exit 2
fi
"$here/scripts/setup.sh" >/dev/null
py=$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' "$here/build/CMakeCache.txt")
PYTHONPATH="$here/build/python:$here/python" "$py" - "$@" <<'PY'
import sys
import _marlune_core
db, cells = sys.argv[1], sys.argv[2:]
_marlune_core.process_charts(db, cells, "/usr/share/gdal/")
PY
