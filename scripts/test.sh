#!/usr/bin/env bash
# Sets up the machine, then checks and tests the tree stage by stage: formatting of the changed
# files, a normal build with the whole suite, the whole suite under AddressSanitizer +
# UndefinedBehaviorSanitizer, the threaded suites under ThreadSanitizer, and a bounded libFuzzer
# run. Every build treats compiler warnings as errors. Any failure or sanitizer report fails the
# run; each stage prints its time, and the run ends with all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

jobs=$(nproc 2>/dev/null || echo 2)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
export QT_QPA_PLATFORM=offscreen

# Runs one stage and notes its time; the processor time beside it tells a busy machine's wall
# time apart from the work itself.
times=()
stage() {
  local name=$1 started=$SECONDS
  shift
  echo "== $name"
  local TIMEFORMAT="== $name: %0R s (processor: %0U s user, %0S s system)"
  time "$@"
  times+=("$(printf '%-10s %5d s' "$name" $((SECONDS - started)))")
}

configure() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G "Unix Makefiles" -DHALVORA_WERROR=ON "$@"
}

build_and_test() {
  local dir=$1
  shift
  configure "$dir" "$@"
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 900)
}

normal() { build_and_test "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo; }

sanitize() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0 \
    build_and_test "$root/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DHALVORA_SANITIZE=ON \
    -DHALVORA_BENCH=OFF
}

# The suites that run more than one thread of ours: the session with its update thread, the
# display with the window thread beside it, and the codec's multi-thread cases. Built with clang,
# which also keeps the tree free of clang's warnings (the fuzzing build below is clang's too).
tsan() {
  local dir=$root/build/tsan
  configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DHALVORA_TSAN=ON -DHALVORA_BENCH=OFF
  cmake --build "$dir" -j"$jobs" --target session_tests display_tests codec_tests
  # Qt and the other libraries are not instrumented: what they do inside is not checked, and
  # tests/tsan.supp says which of their hand-offs between threads ThreadSanitizer cannot see.
  # The viewer-run and Xvfb tests start programs through QProcess, whose clone() the
  # ThreadSanitizer runtime of LLVM 14 cannot follow; the other stages run them.
  (cd "$dir" &&
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$root/tests/tsan.supp" &&
    ./tests/session_tests && ./tests/display_tests --gtest_filter='-ViewerRun.*:ViewerXvfb.*' &&
    ./tests/codec_tests --gtest_filter='CodecThreads.*:SpareMemoryTest.*:CacheTest.LargeImages*')
}

fuzz() {
  local dir=$root/build/fuzz
  configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DHALVORA_FUZZ=ON -DHALVORA_BENCH=OFF
  cmake --build "$dir" -j"$jobs" --target fuzz_targets
  (cd "$dir" && ctest --output-on-failure -R fuzz --timeout 900)
}

stage setup bash scripts/setup.sh
stage format bash scripts/format.sh --changed
stage normal normal
stage sanitize sanitize
stage tsan tsan
stage fuzz fuzz

echo "== all tests passed"
printf '  %s\n' "${times[@]}"
