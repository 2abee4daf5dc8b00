#!/usr/bin/env bash
# One ws_load scenario against several servers taking turns round by round (A B A B ...),
# each run against a freshly started server. With --perf, perf stat counts the server's
# context switches, CPU migrations and some system calls over the run. Writes raw.tsv in
# compare.sh's format (scenario, size, server, round, key, value), with the load average
# at each run's start, ws_load's exit status, the run's seconds and the server's peak
# resident memory (VmHWM), and every output under logs/.
#
#   bench/alternate.sh [--netns] --scenario=NAME [options] -- ws_load options...
#
# Absolute figures on a shared two-core machine move by 2x from run to run; the ratios
# of one run are what to compare.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}
uws_bin=${UWS_BIN:-/tmp/uws-peer/server}
node_dir=${NODE_DIR:-/tmp/node-ws-peer}

scenario=""
rounds=3
server_list="ours,uws"
min_clients=4
netns=false
perf=false
server_vmem_kib=""
out=""

usage() {
  cat <<EOF
usage: bench/alternate.sh --scenario=NAME [options] -- ws_load options...
  --scenario=NAME      the name the figures are filed under
  --rounds=R           runs per server (default $rounds)
  --servers=LIST       in turn, comma-separated (default $server_list): ours, uws, node,
                       or NAME=DIR for our server as built in DIR
  --min-clients=M      MIN_CLIENTS of every server (default $min_clients)
  --perf               count the server's context switches, migrations and some system
                       calls (futex, sendmsg, sendto, writev, epoll_wait)
  --server-vmem=GIB    limit every server's address space (ulimit -v): a server that
                       buffers without bound then fails instead of starving the machine
  --netns              measure inside a private network namespace (needs root)
  --out=DIR            where results go (default build/release/alternate/<date-time>)
EOF
}

options=()
while [ $# -gt 0 ]; do
  case $1 in
    --scenario=*) scenario=${1#*=} ;;
    --rounds=*) rounds=${1#*=} ;;
    --servers=*) server_list=${1#*=} ;;
    --min-clients=*) min_clients=${1#*=} ;;
    --perf) perf=true ;;
    --server-vmem=*) server_vmem_kib=$(( ${1#*=} * 1024 * 1024 )) ;;
    --netns) netns=true ;;
    --out=*) out=${1#*=} ;;
    --) shift; break ;;
    -h|--help) usage; exit 0 ;;
    *) echo "alternate: unknown option $1" >&2; usage >&2; exit 1 ;;
  esac
  options+=("$1")
  shift
done
load_args=("$@")
if [ -z "$scenario" ] || [ ${#load_args[@]} -eq 0 ]; then usage >&2; exit 1; fi
if [ -z "$out" ]; then out=$build/alternate/$(date +%Y%m%d-%H%M%S); fi

if $netns && [ -z "${ALTERNATE_IN_NETNS:-}" ]; then
  exec unshare --net -- env ALTERNATE_IN_NETNS=1 bash -c \
    'ip link set lo up && echo "1024 65000" >/proc/sys/net/ipv4/ip_local_port_range && exec "$@"' \
    _ "$0" "${options[@]}" --out="$out" -- "${load_args[@]}"
fi

ours_bin=$build/puzzle-server
# shellcheck source=servers.sh
. "$root/bench/servers.sh"
trap stop_server EXIT

if port_busy; then
  echo "alternate: port 8080 is in use; stop what listens there first, or run with --netns" >&2
  exit 1
fi
hard=$(ulimit -Hn)
if [ "$hard" = unlimited ]; then hard=1048576; fi
ulimit -n "$hard" 2>/dev/null || true

size=1
for arg in "${load_args[@]}"; do
  case $arg in --connections=*) size=${arg#*=} ;; esac
done

mkdir -p "$out/logs"
raw=$out/raw.tsv
touch "$raw"
{
  echo "started $(date '+%F %T'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "scenario=$scenario rounds=$rounds servers=$server_list min_clients=$min_clients perf=$perf" \
    "server_vmem_kib=${server_vmem_kib:-unlimited}"
  echo "ws_load ${load_args[*]}"
} | tee -a "$out/setup.txt"

# What perf stat counts: the system calls are counted at their tracepoints, which costs
# the server far less than strace would.
perf_events=context-switches,cpu-migrations,syscalls:sys_enter_futex,syscalls:sys_enter_sendmsg
perf_events+=,syscalls:sys_enter_sendto,syscalls:sys_enter_writev,syscalls:sys_enter_epoll_wait

# perf stat's CSV lines (value,unit,event,...) as raw lines of the run: a system call's
# count as NAME_calls, the others with underscores for dashes.
perf_lines() {  # file prefix
  awk -F, -v p="$2" '
    /^#/ || NF < 3 { next }
    { key = $3; if (sub(/^syscalls:sys_enter_/, "", key)) key = key "_calls"; gsub(/-/, "_", key)
      print p "\t" key "\t" $1 }' "$1"
}

run_one() {  # label kind round
  local label=$1 kind=$2 round=$3
  local tag=$scenario-$size-$label-r$round prefix="$scenario	$size	$label	$round"
  local load status=0 t0=$SECONDS hwm alive
  load=$(cut -d' ' -f1 /proc/loadavg)
  start_server "$kind" "$min_clients" "$out/logs/$tag.server" || exit 1
  # perf stat counts the server (-p) for as long as ws_load, its workload, runs.
  local counting=()
  if $perf; then
    counting=(perf stat "--field-separator=," -e "$perf_events" -p "$server_pid" -o "$out/logs/$tag.perf" --)
  fi
  "${counting[@]}" "$build/ws_load" "${load_args[@]}" --server-pid="$server_pid" \
    >"$out/logs/$tag.out" 2>"$out/logs/$tag.err" || status=$?
  # A server that is gone by now failed during the run (at its memory limit, say).
  alive=0
  if kill -0 "$server_pid" 2>/dev/null; then alive=1; fi
  hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$server_pid/status" 2>/dev/null || true)
  stop_server
  grep -v 'client \(dis\)\?connected' "$out/logs/$tag.server.stderr" >"$out/logs/$tag.server.log" || true
  rm -f "$out/logs/$tag.server.stderr"
  {
    awk -v p="$prefix" '$1 == "result" { print p "\t" $2 "\t" $3 }' "$out/logs/$tag.out"
    if $perf; then perf_lines "$out/logs/$tag.perf" "$prefix"; fi
    printf '%s\tserver_alive_at_end\t%s\n' "$prefix" "$alive"
    if [ -n "$hwm" ]; then printf '%s\tserver_vmhwm_kib\t%s\n' "$prefix" "$hwm"; fi
    printf '%s\tload1\t%s\n' "$prefix" "$load"
    printf '%s\tstatus\t%s\n' "$prefix" "$status"
    printf '%s\tseconds\t%s\n' "$prefix" $((SECONDS - t0))
  } >>"$raw"
  printf '%s %-28s load %-5s %4ss status %s%s\n' "$(date +%H:%M:%S)" "$tag" "$load" $((SECONDS - t0)) \
    "$status" "$(awk '$1 == "result" && $2 ~ /^(cut|final_board_mismatch|quiet_ms|arrival_cpu_us_per_msg)$/ { printf " %s=%s", $2, $3 }' "$out/logs/$tag.out")"
}

# The binary of a NAME=DIR server; DIR may be relative to the checkout.
variant_bin() { case $1 in /*) echo "$1/puzzle-server" ;; *) echo "$root/$1/puzzle-server" ;; esac; }

IFS=, read -r -a servers <<<"$server_list"
for round in $(seq "$rounds"); do
  for item in "${servers[@]}"; do
    case $item in
      *=*) ours_bin=$(variant_bin "${item#*=}"); run_one "${item%%=*}" ours "$round" ;;
      *) ours_bin=$build/puzzle-server; run_one "$item" "$item" "$round" ;;
    esac
  done
done
echo "finished $(date '+%F %T'), load average $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/setup.txt"
echo "raw figures: $raw"
