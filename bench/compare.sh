#!/usr/bin/env bash
# Measures this server next to the peers of ../shared/peers (uWebSockets, and Node's ws
# with --node) with bench/ws_load, in one run: for every scenario the servers take turns
# round by round (ours, uWS, [node], ours, uWS, ...), each run against a freshly started
# server. Writes the raw figures (raw.tsv), the ws_load output of every run (logs/), a
# markdown table of the medians with the ratio ours/uWS (summary.md) and a plot of the
# fanout against the number of readers (fanout.png).
#
#   bench/compare.sh [--netns] [options]        (see --help)
#
# Absolute figures on a shared two-core machine move by 2x from run to run; the ratios
# of one run are what to compare.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}
peers=${PEERS_DIR:-$root/../../shared/peers}
[ -d "$peers" ] || peers=/work/shared/peers
uws_bin=${UWS_BIN:-/tmp/uws-peer/server}
node_dir=${NODE_DIR:-/tmp/node-ws-peer}

rounds=3
fanout="1000,5000,10000:1"
broadcasts=100
gap_ms=20
storm="1000"
hold=3
joins="200"
joins_min_clients=400
idle="none"
with_node=false
node_max=5000
netns=false
do_build=true
out=""

usage() {
  cat <<EOF
usage: bench/compare.sh [options]
  --netns              build outside, then measure inside a private network namespace
                       (needs root; :8080 there never clashes with anything else)
  --rounds=R           rounds per server where a scenario does not say (default $rounds)
  --fanout=LIST        reader counts, each N or N:ROUNDS (default $fanout); none skips
  --broadcasts=B       board broadcasts per fanout run (default $broadcasts)
  --gap-ms=MS          pause after a broadcast has reached every reader (default $gap_ms)
  --storm=N[:R]        arrival storm, then N idle connections (default $storm); none skips
  --hold=S             seconds the storm's connections are held idle (default $hold)
  --joins=P[:R]        players joining in turn (default $joins); none skips
  --joins-min-clients=M  MIN_CLIENTS of the joins runs, above P (default $joins_min_clients)
  --idle=N[:R]         another storm-and-idle run at N, for memory (default none)
  --node               also the Node ws peer (skipped above --node-max=N, default $node_max)
  --no-build           use what is built
  --out=DIR            where results go (default build/release/compare/<date-time>)
  --summarize=DIR      only print the table and redraw the plot of an earlier run
EOF
}

orig_args=("$@")
summarize_only=""
for arg in "$@"; do
  case $arg in
    --netns) netns=true ;;
    --rounds=*) rounds=${arg#*=} ;;
    --fanout=*) fanout=${arg#*=} ;;
    --broadcasts=*) broadcasts=${arg#*=} ;;
    --gap-ms=*) gap_ms=${arg#*=} ;;
    --storm=*) storm=${arg#*=} ;;
    --hold=*) hold=${arg#*=} ;;
    --joins=*) joins=${arg#*=} ;;
    --joins-min-clients=*) joins_min_clients=${arg#*=} ;;
    --idle=*) idle=${arg#*=} ;;
    --node) with_node=true ;;
    --node-max=*) node_max=${arg#*=} ;;
    --no-build) do_build=false ;;
    --out=*) out=${arg#*=} ;;
    --summarize=*) summarize_only=${arg#*=} ;;
    -h|--help) usage; exit 0 ;;
    *) echo "compare: unknown option $arg" >&2; usage >&2; exit 1 ;;
  esac
done

summarize() {
  python3 "$root/bench/compare_table.py" "$1/raw.tsv" "$1" >"$1/summary.md"
  cat "$1/summary.md"
  if command -v gnuplot >/dev/null && [ -f "$1/fanout.gp" ]; then
    gnuplot "$1/fanout.gp" && echo && echo "plot: $1/fanout.png"
  elif [ -f "$1/fanout.gp" ]; then
    echo "gnuplot is missing (apt-get install gnuplot-nox); no plot" >&2
  fi
}

if [ -n "$summarize_only" ]; then
  summarize "$summarize_only"
  exit 0
fi

ours_bin=$build/puzzle-server
# shellcheck source=servers.sh
. "$root/bench/servers.sh"

if [ -z "$out" ]; then out=$build/compare/$(date +%Y%m%d-%H%M%S); fi

build_all() {
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCH=ON
  fi
  cmake --build "$build" -j2 --target puzzle-server ws_load
  if [ ! -x "$uws_bin" ]; then
    mkdir -p "$(dirname "$uws_bin")"
    "$peers/uws/build.sh" "$uws_bin"
  fi
  if $with_node && [ ! -d "$node_dir/node_modules" ]; then
    rm -rf "$node_dir"
    cp -r "$peers/node-ws" "$node_dir"
    (cd "$node_dir" && npm ci --no-audit --no-fund)
  fi
}

if $do_build; then build_all; fi

if $netns && [ -z "${COMPARE_IN_NETNS:-}" ]; then
  # Inside: only loopback, up; a wide port range so the 10,000-connection runs that
  # follow one another do not run short of source ports (this namespace only).
  exec unshare --net -- env COMPARE_IN_NETNS=1 bash -c \
    'ip link set lo up && echo "1024 65000" >/proc/sys/net/ipv4/ip_local_port_range && exec "$@"' \
    _ "$0" "${orig_args[@]}" --no-build --out="$out"
fi

if port_busy; then
  echo "compare: port 8080 is in use; stop what listens there first, or run with --netns" >&2
  ss -ltnpH 'sport = :8080' >&2 || true
  exit 1
fi
for f in "$build/puzzle-server" "$build/ws_load" "$uws_bin"; do
  [ -x "$f" ] || { echo "compare: $f is missing; run without --no-build" >&2; exit 1; }
done
if $with_node && [ ! -d "$node_dir/node_modules" ]; then
  echo "compare: $node_dir has no node_modules; run without --no-build" >&2
  exit 1
fi

# Every connection takes a descriptor in the tool and one in the server.
largest=1000
for item in ${fanout//,/ } ${storm//,/ } ${idle//,/ } ${joins//,/ }; do
  n=${item%%:*}
  [ "$n" = none ] || [ "$n" -le "$largest" ] || largest=$n
done
hard=$(ulimit -Hn)
if [ "$hard" = unlimited ]; then hard=1048576; fi
ulimit -n "$hard" 2>/dev/null || true
if [ "$(ulimit -n)" -lt $((largest + 256)) ]; then
  echo "compare: ulimit -n is $(ulimit -n), below the $((largest + 256)) that $largest connections need" >&2
  exit 1
fi

servers=(ours uws)
if $with_node; then servers+=(node); fi
mkdir -p "$out/logs"
raw=$out/raw.tsv
: >"$raw"
trap stop_server EXIT

# One ws_load run against a fresh server; its "result" lines go to raw.tsv.
run_one() {  # scenario size server round MIN_CLIENTS ws_load-options...
  local scenario=$1 size=$2 server=$3 round=$4 mc=$5
  shift 5
  local tag=$scenario-$size-$server-r$round
  if port_busy; then
    echo "compare: something listens on :8080 before $tag; stopping" >&2
    exit 1
  fi
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  start_server "$server" "$mc" "$out/logs/$tag.server" || exit 1
  local status=0 t0=$SECONDS
  "$build/ws_load" "$@" --server-pid="$server_pid" >"$out/logs/$tag.out" 2>"$out/logs/$tag.err" || status=$?
  stop_server
  # The connect and disconnect lines would fill the disk at 10,000 connections.
  grep -v 'client \(dis\)\?connected' "$out/logs/$tag.server.stderr" >"$out/logs/$tag.server.log" || true
  rm -f "$out/logs/$tag.server.stderr"
  {
    awk -v p="$scenario	$size	$server	$round" '$1 == "result" { print p "\t" $2 "\t" $3 }' "$out/logs/$tag.out"
    printf '%s\t%s\t%s\t%s\tload1\t%s\n' "$scenario" "$size" "$server" "$round" "$load"
    printf '%s\t%s\t%s\t%s\tstatus\t%s\n' "$scenario" "$size" "$server" "$round" "$status"
    printf '%s\t%s\t%s\t%s\tseconds\t%s\n' "$scenario" "$size" "$server" "$round" $((SECONDS - t0))
  } >>"$raw"
  printf '%s %-24s load %-5s %4ss status %s %s\n' "$(date +%H:%M:%S)" "$tag" "$load" \
    $((SECONDS - t0)) "$status" "$(awk '$1 == "result" && $2 ~ /^(arrival_ms|arrival_cpu_us_per_msg|idle_kib_per_conn|fanout_(cpu_us_per_msg|last_p50_ms|first_p50_ms)|joins_(per_s|ack_p50_ms|board_all_p99_ms))$/ { printf " %s=%s", $2, $3 }' "$out/logs/$tag.out")"
  if [ "$status" -ne 0 ]; then sed 's/^/    /' "$out/logs/$tag.err" | head -5; fi
}

# A list item N or N:ROUNDS; prints "N ROUNDS".
size_rounds() {
  case $1 in *:*) echo "${1%%:*} ${1#*:}" ;; *) echo "$1 $rounds" ;; esac
}

# Timeouts grow with the arrival storm, which sends N(N+1)/2 messages: 200 µs a
# message of wall time, generous on a loaded machine; they only guard against a hang.
timeout_for() { echo $((120 + $1 * $1 / 10000)); }

# Runs one scenario size for every server, the servers taking turns.
alternate() {  # scenario size rounds max-for-node MIN_CLIENTS ws_load-options...
  local scenario=$1 size=$2 r=$3 node_cap=$4 mc=$5
  shift 5
  for round in $(seq "$r"); do
    for server in "${servers[@]}"; do
      if [ "$server" = node ] && [ "$size" -gt "$node_cap" ]; then continue; fi
      run_one "$scenario" "$size" "$server" "$round" "$mc" "$@"
    done
  done
}

{
  echo "started $(date '+%F %T'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "rounds=$rounds fanout=$fanout broadcasts=$broadcasts gap_ms=$gap_ms storm=$storm hold=$hold"
  echo "joins=$joins joins_min_clients=$joins_min_clients idle=$idle servers=${servers[*]}"
  echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores"
} | tee "$out/setup.txt"

# The storm and the idle runs: N connections at once, then held idle.
storm_and_hold() {  # scenario list
  local scenario=$1 list=$2
  [ "$list" != none ] || return 0
  for item in ${list//,/ }; do
    read -r n r < <(size_rounds "$item")
    alternate "$scenario" "$n" "$r" "$node_max" 4 --mode=idle --connections="$n" --hold="$hold" \
      --timeout="$(timeout_for "$n")"
  done
}

storm_and_hold storm "$storm"
if [ "$joins" != none ]; then
  for item in ${joins//,/ }; do
    read -r n r < <(size_rounds "$item")
    if [ "$n" -ge "$joins_min_clients" ]; then
      echo "compare: --joins-min-clients must exceed the players, or the board unlocks" >&2
      exit 1
    fi
    alternate joins "$n" "$r" "$node_max" "$joins_min_clients" --mode=joins --connections="$n" \
      --timeout="$(timeout_for "$n")"
  done
fi
if [ "$fanout" != none ]; then
  for item in ${fanout//,/ }; do
    read -r n r < <(size_rounds "$item")
    alternate fanout "$n" "$r" "$node_max" 4 --mode=fanout --connections="$n" \
      --broadcasts="$broadcasts" --gap-ms="$gap_ms" --quiet-ms=1000 --timeout="$(timeout_for "$n")"
  done
fi
storm_and_hold idle "$idle"

echo "finished $(date '+%F %T'), load average $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/setup.txt"
echo "raw figures: $raw"
echo
summarize "$out"
