#!/usr/bin/env bash
# Runs ws_load against a fresh Release server on :8080 and reads the server's resident
# memory from /proc: once before any connection, and three times while the tool holds
# its connections idle (mode idle).
#
#   bench/run_load.sh one|session [ws_load options...]
#
# "one": every connection comes from 127.0.0.1 and counts as the same client ID (the
# board stays at MIN_CLIENTS chunks). "session": USE_SESSION_ID=true, every connection
# is a client of its own (the board grows to one chunk per connection).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}
case ${1:-} in
  one) session=false ;;
  session) session=true ;;
  *) echo "usage: $0 one|session [ws_load options...]" >&2; exit 1 ;;
esac
shift

if ss -ltnH 'sport = :8080' | grep -q .; then
  echo "port 8080 is in use; stop what listens there first" >&2
  exit 1
fi

ulimit -n 20000
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$server_pid/status"; }

cd "$root/web"
if [ "$session" = true ]; then
  USE_SESSION_ID=true "$build/puzzle-server" >"$work/stdout" 2>"$work/log" &
else
  env -u USE_SESSION_ID "$build/puzzle-server" >"$work/stdout" 2>"$work/log" &
fi
server_pid=$!
for _ in $(seq 50); do
  grep -q 'Server started' "$work/stdout" 2>/dev/null && ss -ltnH 'sport = :8080' | grep -q . && break
  sleep 0.1
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "server VmRSS before any connection: $(rss)"

"$build/ws_load" "$@" >"$work/tool" &
tool_pid=$!
sampled=false
while kill -0 "$tool_pid" 2>/dev/null; do
  if ! $sampled && grep -q '^idle: holding' "$work/tool"; then
    elapsed=0
    for wait_s in 1 4 5; do
      sleep "$wait_s"
      elapsed=$((elapsed + wait_s))
      kill -0 "$tool_pid" 2>/dev/null || break
      echo "server VmRSS while idle (+$elapsed s): $(rss)"
    done
    sampled=true
  fi
  sleep 0.2
done
status=0
wait "$tool_pid" || status=$?
cat "$work/tool"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "server log: $(grep -c 'client connected' "$work/log") connected lines, $(grep -vc 'client \(dis\)\?connected' "$work/log") other lines"
grep -v 'client \(dis\)\?connected' "$work/log" | head -5 || true
exit "$status"
