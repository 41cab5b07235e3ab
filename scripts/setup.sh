#!/usr/bin/env bash
# Installs the Debian packages the project needs (idempotent) and builds it
# into build/. Usage: scripts/setup.sh [extra cmake args...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(cmake g++ make pkg-config libgdal-dev gdal-data gdal-bin libspatialite-dev
          libsqlite3-mod-spatialite libsqlite3-dev pybind11-dev python3-gdal
          libgtest-dev googletest libbenchmark-dev spatialite-bin librsvg2-bin ccache
          libpq-dev libprotozero-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# ccache makes a rebuild of the same sources cheap, wherever the checkout lies
# (the build folder's own path is left out of the hash, which -g would add).
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
cmake --build "$here/build" -j"$(nproc)"

# The page of `marlune serve` and its browser tests: MapLibre GL JS and
# puppeteer-core from npm, as pinned in package-lock.json (installed again
# only when the lock file changed).
if ! command -v npm >/dev/null 2>&1; then
  echo "Installing: nodejs npm"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq nodejs npm >/dev/null
fi
if ! cmp -s "$here/package-lock.json" "$here/node_modules/.marlune-lock" 2>/dev/null; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$here/package-lock.json" "$here/node_modules/.marlune-lock"
fi
