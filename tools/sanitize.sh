#!/usr/bin/env bash
# Builds the whole tree with the address and undefined-behaviour sanitizers in
# a build folder of its own and runs the test suite there.
#   tools/sanitize.sh [ctest arguments...]
# BQ_SANITIZE_DIR (default build-sanitize) and BQ_JOBS (default 3) as for ./bq;
# BQ_SANITIZE_TARGETS (default: everything) names the targets to build, e.g.
# "bq_core_tests bq_api_tests" with the ctest argument "-R 'bq_core|bq_api'".
# Any sanitizer report fails the test that made it (halt_on_error). Leak
# checking is off: Qt, fontconfig and the platform plugins keep process-long
# allocations that are not ours.
set -euo pipefail
cd "$(dirname "$0")/.."
DIR=${BQ_SANITIZE_DIR:-build-sanitize}
JOBS=${BQ_JOBS:-3}
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR="$PWD"
FLAGS="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
if [ ! -f "$DIR/build.ninja" ]; then
  cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
    -DCMAKE_CXX_FLAGS_SANITIZE="$FLAGS" -DCMAKE_C_FLAGS_SANITIZE="$FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS_SANITIZE="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS_SANITIZE="-fsanitize=address,undefined" \
    -DCMAKE_MODULE_LINKER_FLAGS_SANITIZE="-fsanitize=address,undefined" >/dev/null
fi
if [ -n "${BQ_SANITIZE_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$DIR" -j "$JOBS" --target $BQ_SANITIZE_TARGETS
else
  cmake --build "$DIR" -j "$JOBS"
fi
# strict_string_checks stays off: it takes every string argument of an
# intercepted call as NUL-terminated, so it reports strndup over a bounded,
# unterminated buffer, which is legal and which libxkbcommon-x11 does in every
# X client's start (the runner's window test).
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$DIR" --output-on-failure -j "$JOBS" --timeout 1200 "$@"
