#!/usr/bin/env bash
# Formats the C and C++ sources with the tree's .clang-format.
#   scripts/format.sh            formats every tracked source in place
#   scripts/format.sh --check    lists files that differ from the style, fails if any do
#   scripts/format.sh --changed  checks only files changed against the upstream branch (or the
#                                last commit), so that untouched code never blocks a run
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=${CLANG_FORMAT:-clang-format}
mode=${1:-}

sources() { grep -E '\.(c|cpp|h)$' || true; }

case "$mode" in
  "") git ls-files | sources | xargs -r "$formatter" -i ;;
  --check | --changed)
    if [ "$mode" = --changed ]; then
      base=$(git merge-base HEAD '@{upstream}' 2>/dev/null || git rev-parse HEAD~1 2>/dev/null || true)
      files=$({ [ -n "$base" ] && git diff --name-only --diff-filter=ACMR "$base"; \
                git diff --name-only --diff-filter=ACMR HEAD; \
                git ls-files --others --exclude-standard; } | sort -u | sources)
    else
      files=$(git ls-files | sources)
    fi
    bad=0
    for f in $files; do
      [ -f "$f" ] || continue
      if ! "$formatter" --dry-run --Werror "$f" > /dev/null 2>&1; then
        echo "not formatted: $f (run scripts/format.sh)"
        bad=1
      fi
    done
    exit $bad ;;
  *) echo "usage: $0 [--check | --changed]" >&2; exit 2 ;;
esac
