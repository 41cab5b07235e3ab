#!/usr/bin/env bash
# Sets up, builds and runs every test (C++ and Python through CTest).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/browser.sh"
cd "$here/build"
ctest --output-on-failure -j"$(nproc)" "$@"
