#!/usr/bin/env bash
# Installs what is missing, builds the libFuzzer targets of fuzz/ with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for the given number of
# seconds (default 30) on a scratch copy of its seed corpus, so the committed corpus never
# grows. Prints each target's executions and whether it found a fault; the input that
# shows a fault is kept under build/fuzz/findings/<target>/, and the script then exits
# non-zero.
# Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(frame_parser json_reader http_front cipher inflate)
case $seconds in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [seconds] [target...]" >&2; exit 2 ;; esac

"$root/scripts/install-deps.sh" fuzz

build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1

failed=0
for target in "${targets[@]}"; do
  corpus="$scratch/$target"
  cp -r "$root/fuzz/corpus/$target" "$corpus"
  findings="$build/findings/$target"
  rm -rf "$findings"
  mkdir -p "$findings"
  args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -artifact_prefix="$findings/")
  [ -f "$root/fuzz/$target.dict" ] && args+=(-dict="$root/fuzz/$target.dict")
  log="$scratch/$target.log"
  status=0
  "$build/fuzz/fuzz_$target" "${args[@]}" "$corpus" >"$log" 2>&1 || status=$?
  # The final statistics, or on a fault the last progress line.
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#')
  [ -n "$execs" ] || execs=0
  if [ "$status" -eq 0 ]; then
    echo "fuzz $target: $execs executions in ${seconds} s, nothing found"
  else
    failed=1
    echo "fuzz $target: FAULT after $execs executions (exit status $status); input kept in $findings/"
    tail -n 40 "$log"
  fi
done
exit "$failed"
