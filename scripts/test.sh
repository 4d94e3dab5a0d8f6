#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite twice: a normal build and a build under
# AddressSanitizer + UndefinedBehaviorSanitizer. Any failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
export QT_QPA_PLATFORM=offscreen

build_and_test() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G "Unix Makefiles" "$@"
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 900)
}

echo "== normal build"
build_and_test "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== sanitizer build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
build_and_test "$root/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DHALVORA_SANITIZE=ON -DHALVORA_BENCH=OFF

echo "== fuzzing (bounded, under the sanitizers)"
cmake -S "$root" -B "$root/build/fuzz" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DHALVORA_FUZZ=ON -DHALVORA_BENCH=OFF
cmake --build "$root/build/fuzz" -j"$jobs" --target fuzz_targets
(cd "$root/build/fuzz" && ctest --output-on-failure -R fuzz --timeout 900)

echo "== all tests passed"
