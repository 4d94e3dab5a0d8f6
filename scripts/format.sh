#!/usr/bin/env bash
# Formats the C and C++ sources with the tree's .clang-format.
#   scripts/format.sh            formats every tracked source in place
#   scripts/format.sh --check    lists files that differ from the style, fails if any do
#   scripts/format.sh --changed  checks only the files changed against the upstream branch (the
#                                last commit when there is no upstream or nothing differs from
#                                it), and those changed or added in the working tree, so that
#                                untouched code never blocks a run
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=${CLANG_FORMAT:-clang-format}
mode=${1:-}

sources() { grep -E '\.(c|cpp|h)$' || true; }

# What --changed compares with: empty when nothing is known (a fresh repository, a clone
# without history), and then only the working tree's own changes count.
changed_base() {
  local base=
  if git rev-parse -q --verify '@{upstream}' > /dev/null 2>&1; then
    base=$(git merge-base HEAD '@{upstream}' 2>/dev/null || true)
  fi
  # On a clone of the upstream branch itself nothing differs from it: the last commit is what
  # changed.
  if [ -z "$base" ] || [ "$base" = "$(git rev-parse -q --verify HEAD 2>/dev/null)" ]; then
    base=$(git rev-parse -q --verify 'HEAD~1^{commit}' 2>/dev/null || true)
  fi
  echo "$base"
}

changed_files() {
  local base
  base=$(changed_base)
  {
    if [ -n "$base" ]; then git diff --name-only --diff-filter=ACMR "$base"; fi
    if git rev-parse -q --verify HEAD > /dev/null 2>&1; then
      git diff --name-only --diff-filter=ACMR HEAD
    fi
    git ls-files --others --exclude-standard
  } | sort -u | sources
}

case "$mode" in
  "") git ls-files | sources | xargs -r "$formatter" -i ;;
  --check | --changed)
    if ! git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
      echo "format: not a git checkout, so nothing is known to have changed; not checked"
      exit 0
    fi
    if [ "$mode" = --changed ]; then files=$(changed_files); else files=$(git ls-files | sources); fi
    bad=0
    checked=0
    for f in $files; do
      [ -f "$f" ] || continue
      checked=$((checked + 1))
      if ! "$formatter" --dry-run --Werror "$f" > /dev/null 2>&1; then
        echo "not formatted: $f (run scripts/format.sh)"
        bad=1
      fi
    done
    echo "format: $checked file(s) checked"
    exit $bad ;;
  *) echo "usage: $0 [--check | --changed]" >&2; exit 2 ;;
esac
