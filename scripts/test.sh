#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the unit and integration
# tests, the same again under AddressSanitizer+UndefinedBehaviorSanitizer, the
# integration tests under ThreadSanitizer, the end-to-end tests of the binary, the
# clang-tidy gate (scripts/tidy.sh) and 30 seconds of each fuzz target. Exits non-zero
# when any test fails or clang-tidy has a finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/install-deps.sh" test

build() { # dir, target ("all" for everything), extra cmake args...
  local dir=$1 target=$2; shift 2
  cmake -S "$root" -B "$root/build/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$root/build/$dir" -j "$jobs" --target "$target"
}

echo "== tests"
build test all -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
ctest --test-dir "$root/build/test" --output-on-failure -j "$jobs"

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
build asan all -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
PUZZLE_TEST_CONNECTIONS=500 \
  ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs"

echo "== integration tests under ThreadSanitizer"
build tsan integration_tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 PUZZLE_TEST_CONNECTIONS=500 \
  ctest --test-dir "$root/build/tsan" --output-on-failure -j "$jobs" -L integration

# The end-to-end tests mostly wait on timers and peers: clang-tidy uses the idle cores
# meanwhile, at a lower priority so as not to slow the server under test.
tidy_log=$(mktemp)
nice -n 10 "$root/scripts/tidy.sh" "$root/build/test" >"$tidy_log" 2>&1 &
tidy_pid=$!
trap 'kill "$tidy_pid" 2>/dev/null; rm -f "$tidy_log"' EXIT

echo "== page tests and end-to-end tests of the binary (port 8080)"
cd "$root"
npm ci --no-audit --no-fund
# Files by name: what `node --test DIR` runs differs between Node 18 (Debian 12's) and later.
node --test tests/web/*.test.mjs
# The end-to-end files share port 8080: one at a time.
for file in tests/e2e/*.test.mjs; do
  PUZZLE_SERVER_BIN="$root/build/test/puzzle-server" node --test "$file"
done

echo "== clang-tidy: no function over 60 lines"
tidy_status=0
wait "$tidy_pid" || tidy_status=$?
cat "$tidy_log"
[ "$tidy_status" -eq 0 ]

echo "== fuzz targets, 30 seconds each"
"$root/scripts/fuzz.sh" 30
