#!/usr/bin/env bash
# Sets up and builds the project, then converts S-57 cells into a SpatiaLite
# database. Usage: scripts/convert.sh DB PATH... [--resources FOLDER] [-v]
# Each PATH is a cell, a folder of cells (walked for *.000) or an exchange
# set's CATALOG.031. Exit status: 0 all converted, 1 some failed, 2 usage.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
  echo "usage: $0 DB PATH... [--resources FOLDER] [-v] [--log FILE]" >&2
  [ $# -ge 1 ] && exit 0 || exit 2
fi
setup_log=$(mktemp)
if ! "$here/scripts/setup.sh" >"$setup_log" 2>&1; then
  cat "$setup_log" >&2
  echo "$0: set-up or build failed (output above)" >&2
  rm -f "$setup_log"
  exit 1
fi
rm -f "$setup_log"
exec "$here/scripts/marlune" convert "$@"
