#!/usr/bin/env bash
# Checks that the C++ lines changed since a base ref are laid out as
# .clang-format says. Only those lines are looked at (git clang-format), so
# a change is never asked to reformat the lines around it.
# Usage: scripts/format-check.sh [BASE]; BASE defaults to the merge base with
# origin/main when there is one and HEAD is not on it, else HEAD~1. Exits 1 with the diff to apply
# (`git clang-format BASE` applies it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

if ! command -v git-clang-format >/dev/null 2>&1; then
  echo "Installing: clang-format"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-format >/dev/null
fi

base=${1:-}
if [ -z "$base" ]; then
  if git rev-parse -q --verify origin/main >/dev/null; then
    base=$(git merge-base HEAD origin/main)
  fi
  # On main itself (CI's fresh clone) the change is the last commit: with a
  # merge, all that its first parent lacked.
  if [ -z "$base" ] || [ "$(git rev-parse "$base")" = "$(git rev-parse HEAD)" ]; then
    base=HEAD~1
  fi
fi

diff=$(git clang-format --diff --extensions c,cc,cpp,h,hpp "$base" -- || true)
case "$diff" in
  "" | "no modified files to format"* | "clang-format did not modify any files"*)
    echo "format-check: the C++ lines changed since $(git rev-parse --short "$base") are formatted"
    ;;
  *)
    printf '%s\n' "$diff"
    echo "format-check: lines changed since $(git rev-parse --short "$base") differ from" \
         ".clang-format (apply with: git clang-format $base)" >&2
    exit 1
    ;;
esac
