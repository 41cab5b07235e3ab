#!/usr/bin/env bash
# Sets up and builds, then runs the benchmarks on the NOAA cell: side by side
# with ogr2ogr, per-stage timing against the insert floor, and (with
# --scale) 200 copies of the cell into one database, spread out and identical.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cell="$here/../shared/data/noaa/US4MD81M.000"
"$here/scripts/setup.sh" >/dev/null
py=$(sed -n 's/^_\{0,1\}Python3_EXECUTABLE:[A-Z]*=//p' "$here/build/CMakeCache.txt" | head -n 1)
echo "== marlune against ogr2ogr"
"$py" "$here/bench/compare_ogr2ogr.py" "$cell" --runs 5 --build "$here/build"
echo
echo "== stages, rows/s per table and the insert floor"
"$here/build/bench/pipeline_bench" "$cell" /usr/share/gdal/ >/dev/null
if [ "${1:-}" = "--scale" ]; then
  echo
  echo "== 200 charts into one database, each at its own place"
  "$here/build/bench/scale_bench" --spread 200 "$cell" /usr/share/gdal/ || true
  echo
  echo "== 200 identical charts into one database"
  "$here/build/bench/scale_bench" 200 "$cell" /usr/share/gdal/ || true
fi
