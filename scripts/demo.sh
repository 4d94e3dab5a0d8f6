#!/usr/bin/env bash
# Sets up, builds and runs the viewer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$root/build/release" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build/release" -j"$jobs" --target halvora
"$root/build/release/halvora" "$@"
