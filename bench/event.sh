#!/usr/bin/env bash
# The event scenario (ws_load --mode=event) against our server and the uWebSockets peer,
# taking turns (ours, uws, ours, uws ...), one size after another, through alternate.sh.
# MIN_CLIENTS is one more than the players, so the board has a chunk per player and
# never unlocks while they play.
#
#   bench/event.sh [--netns] [--sizes=1000,3000,10000:1] [--compression=off|on]
#                  [--slow-share=S] [--hold=S] [--limit=S] [--scenario=NAME] [--out=DIR]
#                  [--servers=ours,uws]
#
# --compression=on starts ours with WS_COMPRESSION=true and the peer built by
# build_uws_deflate.sh (its shared compressor), and ws_load offers permessage-deflate.
# Every run stops at --limit seconds from its first connect (ws_load's timeout); a run
# that did not finish shows as such in event_table.py's table. --servers is alternate.sh's
# list (NAME=DIR adds our server as built in DIR, e.g. an earlier commit).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

sizes="1000,3000,10000:1"
rounds=2
compression=off
slow_share=0
hold=30
limit=300
scenario=""
netns=()
servers=ours,uws
out=$root/build/release/event/$(date +%Y%m%d-%H%M%S)

for arg in "$@"; do
  case $arg in
    --sizes=*) sizes=${arg#*=} ;;
    --rounds=*) rounds=${arg#*=} ;;
    --compression=*) compression=${arg#*=} ;;
    --slow-share=*) slow_share=${arg#*=} ;;
    --hold=*) hold=${arg#*=} ;;
    --limit=*) limit=${arg#*=} ;;
    --scenario=*) scenario=${arg#*=} ;;
    --netns) netns=(--netns) ;;
    --out=*) out=${arg#*=} ;;
    --servers=*) servers=${arg#*=} ;;
    *) sed -n '2,17p' "$0" >&2; exit 1 ;;
  esac
done

load_extra=()
case $compression in
  off) export UWS_BIN=${UWS_BIN:-/tmp/uws-peer/server} ;;
  on)
    export WS_COMPRESSION=true
    export UWS_BIN=${UWS_DEFLATE_BIN:-/tmp/uws-peer-deflate/server}
    load_extra=(--deflate)
    ;;
  *) echo "event: --compression is off or on" >&2; exit 1 ;;
esac
[ -x "$UWS_BIN" ] || { echo "event: no peer at $UWS_BIN (build it with ../shared/peers/uws/build.sh or bench/build_uws_deflate.sh)" >&2; exit 1; }
if [ -z "$scenario" ]; then scenario=event-$compression; fi
mkdir -p "$out"

IFS=, read -r -a items <<<"$sizes"
for item in "${items[@]}"; do
  n=${item%%:*}
  r=$rounds
  case $item in *:*) r=${item#*:} ;; esac
  "$root/bench/alternate.sh" "${netns[@]}" --scenario="$scenario" --servers="$servers" --rounds="$r" \
    --min-clients=$((n + 1)) --out="$out" -- \
    --mode=event --connections="$n" --hold="$hold" --timeout="$limit" --slow-share="$slow_share" "${load_extra[@]}"
done
echo "event: figures in $out/raw.tsv"
