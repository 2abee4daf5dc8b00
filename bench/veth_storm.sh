#!/usr/bin/env bash
# The arrival storm as a real network sees it: the server in a network namespace of its
# own, the load tool in another, joined by a veth pair. On loopback the receiving side's
# TCP work (and its acknowledgements) runs inside the sender's system call and is charged
# to the server; here the client's receive work is steered to the client's CPU (RPS), so
# the server's CPU is what a server on a real link would spend: its sends and the
# acknowledgements it takes in. Servers take turns round by round, each started afresh.
#
#   bench/veth_storm.sh [--rounds=R] [--servers=ours,uws] [--connections=N]
#                       [--read-every-ms=MS] [--out=DIR]
#
# Per run it records ws_load's results, the server's CPU and system calls (perf stat) and
# the server namespace's TCP counters (nstat): data segments sent, how many sends the
# kernel merged into a segment already waiting (autocorking), bytes out. Needs root.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}
uws_bin=${UWS_BIN:-/tmp/uws-peer/server}
rounds=3
server_list="ours,uws"
connections=1000
read_every_ms=100
out=""

for arg in "$@"; do
  case $arg in
    --rounds=*) rounds=${arg#*=} ;;
    --servers=*) server_list=${arg#*=} ;;
    --connections=*) connections=${arg#*=} ;;
    --read-every-ms=*) read_every_ms=${arg#*=} ;;
    --out=*) out=${arg#*=} ;;
    *) sed -n '2,14p' "$0" >&2; exit 1 ;;
  esac
done
if [ -z "$out" ]; then out=$build/veth-storm/$(date +%Y%m%d-%H%M%S); fi
mkdir -p "$out"
IFS=, read -r -a servers <<<"$server_list"

server_ns=storm-server-$$
client_ns=storm-client-$$
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  ip netns del "$server_ns" 2>/dev/null || true
  ip netns del "$client_ns" 2>/dev/null || true
}
trap cleanup EXIT

make_link() {
  cleanup
  ip netns add "$server_ns"
  ip netns add "$client_ns"
  ip link add storm0 netns "$server_ns" type veth peer name storm1 netns "$client_ns"
  ip -n "$server_ns" addr add 10.201.0.1/24 dev storm0
  ip -n "$client_ns" addr add 10.201.0.2/24 dev storm1
  for ns in "$server_ns" "$client_ns"; do ip -n "$ns" link set lo up; done
  ip -n "$server_ns" link set storm0 up
  ip -n "$client_ns" link set storm1 up
  # The client runs on CPU 0 and takes its packets there; the server runs on CPU 1.
  ip netns exec "$client_ns" sh -c 'echo 1 >/sys/class/net/storm1/queues/rx-0/rps_cpus &&
    echo "1024 65000" >/proc/sys/net/ipv4/ip_local_port_range'
  ip netns exec "$server_ns" sh -c 'echo 2 >/sys/class/net/storm0/queues/rx-0/rps_cpus'
}

start_server() {  # ours|uws LOG-PREFIX
  local log=$2
  # ip, taskset and env replace themselves with the server, so $! is the server.
  case $1 in
    ours) ip netns exec "$server_ns" taskset -c 1 env -C "$root/web" -u USE_SESSION_ID \
            -u TRUSTED_PROXIES MIN_CLIENTS=4 "$build/puzzle-server" >"$log.stdout" 2>"$log.stderr" & ;;
    uws) ip netns exec "$server_ns" taskset -c 1 env -C /tmp MIN_CLIENTS=4 "$uws_bin" \
           >"$log.stdout" 2>"$log.stderr" & ;;
  esac
  server_pid=$!
  for _ in $(seq 100); do
    grep -q 'Server started on :8080' "$log.stdout" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "veth_storm: $1 did not start" >&2
  return 1
}

printf 'server\tround\tmessages\tarrival_ms\tcpu_ms\tsends\tdata_segments\tautocorked\tbytes_out\tus_per_message\tus_per_segment\n' >"$out/runs.tsv"
for round in $(seq "$rounds"); do
  for server in "${servers[@]}"; do
    log=$out/$server-$round
    make_link
    start_server "$server" "$log"
    ip netns exec "$server_ns" nstat -n
    perf stat -x, -e task-clock,context-switches,syscalls:sys_enter_futex,syscalls:sys_enter_sendmsg,syscalls:sys_enter_sendto \
      -p "$server_pid" -o "$log.perf" &
    perf_pid=$!
    ip netns exec "$client_ns" taskset -c 0 "$build/ws_load" --namespace-target --target=10.201.0.1 \
      --mode=connect --connections="$connections" --read-every-ms="$read_every_ms" --timeout=300 \
      >"$log.load" 2>&1 || echo "veth_storm: ws_load failed for $server round $round" >&2
    kill -INT "$perf_pid"; wait "$perf_pid" 2>/dev/null || true
    ip netns exec "$server_ns" nstat >"$log.nstat"
    kill "$server_pid"; wait "$server_pid" 2>/dev/null || true
    server_pid=""
    awk -v server="$server" -v round="$round" '
      FILENAME ~ /load$/ && $1 == "result" { r[$2] = $3 }
      FILENAME ~ /perf$/ { split($0, f, ","); if (f[3] == "task-clock") cpu = f[1]; if (f[3] ~ /send(msg|to)$/) sends += f[1] }
      FILENAME ~ /nstat$/ { n[$1] = $2 }
      END {
        segs = n["TcpExtTCPOrigDataSent"]
        printf "%s\t%d\t%d\t%.0f\t%.0f\t%d\t%d\t%d\t%d\t%.2f\t%.2f\n", server, round, r["arrival_messages"],
          r["arrival_ms"], cpu, sends, segs, n["TcpExtTCPAutoCorking"], n["IpExtOutOctets"],
          cpu * 1000 / r["arrival_messages"], cpu * 1000 / segs
      }' "$log.load" "$log.perf" "$log.nstat" >>"$out/runs.tsv"
    tail -1 "$out/runs.tsv"
  done
done
column -t "$out/runs.tsv"
echo "veth_storm: results in $out"
