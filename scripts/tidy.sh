#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source under src/, in
# parallel, reporting headers under src/ too. Prints the findings and exits non-zero
# when there is any (or when a file cannot be read).
# Usage: scripts/tidy.sh [build dir]
# The build directory gives the compile commands: build/test when it exists, else a
# build/tidy of its own. Nothing needs to be built first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TIDY_JOBS:-$(nproc)}
dir=${1:-}
if [ -z "$dir" ]; then
  dir=$root/build/tidy
  [ -f "$root/build/test/CMakeCache.txt" ] && dir=$root/build/test
fi
start=$SECONDS

# Configuring again picks up sources added since the last run.
if [ -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
else
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DBUILD_TESTING=OFF >/dev/null
fi

# g++'s precompiled header is of no use to clang, which refuses it: the commands lose
# the forced include of the header (and the warning about it), so each source is read
# with the includes it names itself.
db=$dir/tidy
mkdir -p "$db"
sed -e 's# -include [^ ]*/cmake_pch\.hxx##g' -e 's# -Winvalid-pch##g' \
  "$dir/compile_commands.json" >"$db/compile_commands.json"

out=$(mktemp -d)
# Stopped early (the test run failed elsewhere): the runs still going end with it.
trap '[ -n "${xargs_pid:-}" ] && kill -- -"$xargs_pid" 2>/dev/null; rm -rf "$out"' EXIT
trap 'exit 143' TERM INT

# One log per source, named after its path; the exit status goes beside it.
check() { # source file
  local log
  log=$out/$(printf '%s' "${1#"$root"/}" | tr / _)
  clang-tidy-14 -p "$db" --quiet --header-filter="^$root/src/" --warnings-as-errors='*' "$1" >"$log.log" 2>&1
  echo $? >"$log.status"
}
export -f check
export root db out

find "$root/src" -name '*.cpp' -print0 | sort -z >"$out/sources"
# A process group of its own (job control), so that stopping it reaches every run.
set -m
xargs -0 -a "$out/sources" -n 1 -P "$jobs" bash -c 'check "$1"' _ &
xargs_pid=$!
set +m
wait "$xargs_pid"
xargs_pid=

files=$(tr -cd '\0' <"$out/sources" | wc -c)
# A header's finding shows once per source that includes it: each is printed once.
findings=$(cat "$out"/*.log | grep -E '^/.*: (warning|error|note): ' | sed "s#^$root/##" | awk '!seen[$0]++' || true)
failing=$(grep -Lx 0 "$out"/*.status || true)
echo "tidy: $files sources in $((SECONDS - start)) s"
if [ -z "$findings" ] && [ -z "$failing" ]; then
  echo "tidy: no findings"
  exit 0
fi
if [ -n "$findings" ]; then
  printf '%s\n' "$findings"
else
  # No finding in the usual form: show whatever the failing runs said.
  for status in $failing; do cat "${status%.status}.log"; done
fi
echo "tidy: $(printf '%s\n' "$failing" | grep -c .) sources with findings or errors"
exit 1
