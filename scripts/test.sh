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

echo "== layers"
"$root/scripts/check-layers.sh"

echo "== tests"
build test all -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
ctest --test-dir "$root/build/test" --output-on-failure -j "$jobs"

# The one test that waits out the real ten-second stall limit runs in the first build only;
# the sanitizer builds check the same rule on a given clock.
real_time_stall=StalledReaderIsCutOffAfterTenSecondsWithoutProgress

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
build asan all -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
PUZZLE_TEST_CONNECTIONS=500 \
  ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs" -E "$real_time_stall"

echo "== integration tests under ThreadSanitizer"
build tsan integration_tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 PUZZLE_TEST_CONNECTIONS=500 \
  ctest --test-dir "$root/build/tsan" --output-on-failure -j "$jobs" -L integration -E "$real_time_stall"

echo "== page tests and end-to-end tests of the binary (port 8080)"
cd "$root"
npm ci --no-audit --no-fund
# Files by name: what `node --test DIR` runs differs between Node 18 (Debian 12's) and later.
node --test tests/web/*.test.mjs
# Background work is stopped and its logs removed however the run ends.
background=()
scratch=()
cleanup() {
  for pid in "${background[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -f "${scratch[@]}"
}
trap cleanup EXIT
# Waits for a background step and shows its output; fails the run when it failed.
finish() { # pid, log
  local status=0
  wait "$1" || status=$?
  cat "$2"
  return "$status"
}

# The vanished-peer test waits out 90 s of keepalive probes in a network namespace of its
# own, with a server on that namespace's :8080: it runs beside the others.
dead_peer_log=$(mktemp)
scratch+=("$dead_peer_log")
PUZZLE_SERVER_BIN="$root/build/test/puzzle-server" node --test tests/e2e/dead-peer.test.mjs >"$dead_peer_log" 2>&1 &
dead_peer_pid=$!
background+=("$dead_peer_pid")
# The other end-to-end files share port 8080: one at a time.
for file in tests/e2e/*.test.mjs; do
  [ "$file" = tests/e2e/dead-peer.test.mjs ] && continue
  PUZZLE_SERVER_BIN="$root/build/test/puzzle-server" node --test "$file"
done
# The browser once more, against a server with WS_COMPRESSION on.
PUZZLE_WS_COMPRESSION=true PUZZLE_SERVER_BIN="$root/build/test/puzzle-server" node --test tests/e2e/browser.test.mjs
finish "$dead_peer_pid" "$dead_peer_log"

# The fuzz targets run for a fixed time, whatever else runs: clang-tidy shares the cores
# with them rather than with the timing-sensitive end-to-end tests.
tidy_log=$(mktemp)
scratch+=("$tidy_log")
"$root/scripts/tidy.sh" "$root/build/test" >"$tidy_log" 2>&1 &
tidy_pid=$!
background+=("$tidy_pid")

echo "== fuzz targets, 30 seconds each"
"$root/scripts/fuzz.sh" 30

echo "== clang-tidy: no function over 60 lines"
finish "$tidy_pid" "$tidy_log"
