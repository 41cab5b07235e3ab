#!/usr/bin/env bash
# Installs Debian's Chromium for the page's browser tests (idempotent).
# scripts/test.sh runs it; without it the browser tests skip.
set -euo pipefail
if ! dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q "install ok installed"; then
  echo "Installing: chromium"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq -o DPkg::Lock::Timeout=600 chromium >/dev/null
fi
