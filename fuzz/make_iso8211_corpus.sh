#!/bin/sh
# Seeds the ISO 8211 fuzz corpus with the real cells, updates and catalogues.
# The corpus folder stays out of the repository.
# Usage: fuzz/make_iso8211_corpus.sh [corpus dir] [shared data dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
corpus=${1:-$here/corpus-iso8211}
shared=${2:-$here/../../shared/data}
mkdir -p "$corpus"
find "$shared" -type f \( -name '*.0[0-9][0-9]' -o -name 'CATALOG.031' \) | while read -r f; do
  cp "$f" "$corpus/$(echo "$f" | sed "s|^$shared/||; s|/|_|g")"
done
echo "$(ls "$corpus" | wc -l) seeds in $corpus"
