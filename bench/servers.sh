# shellcheck shell=bash
# shellcheck disable=SC2154  # root, ours_bin, uws_bin and node_dir come from the caller
# Starting and stopping the servers that bench scripts measure, one at a time on :8080.
# Sourced; the caller sets root (the checkout), ours_bin (our puzzle-server), uws_bin
# (the uWebSockets peer) and node_dir (a copy of the Node peer with its node_modules),
# and may set server_vmem_kib: the address space every server is limited to, so that a
# server that buffers without bound fails on its own rather than starve the machine.

port_busy() { ss -ltnH 'sport = :8080' | grep -q .; }

server_pid=""

# Starts a server afresh (ours from web/, without USE_SESSION_ID) and returns once it
# listens; its output goes to LOG-PREFIX.stdout and .stderr.
start_server() {  # ours|uws|node MIN_CLIENTS LOG-PREFIX
  local server=$1 mc=$2 log=$3
  (
    if [ -n "${server_vmem_kib:-}" ]; then ulimit -v "$server_vmem_kib"; fi
    case $server in
      ours) cd "$root/web" && exec env -u USE_SESSION_ID -u TRUSTED_PROXIES MIN_CLIENTS="$mc" "$ours_bin" ;;
      uws) exec env MIN_CLIENTS="$mc" "$uws_bin" ;;
      node) exec env MIN_CLIENTS="$mc" node "$node_dir/server.js" ;;
    esac
  ) >"$log.stdout" 2>"$log.stderr" &
  server_pid=$!
  # The node peer prints its line before it listens: wait for both.
  for _ in $(seq 100); do
    if grep -q 'Server started on :8080' "$log.stdout" 2>/dev/null && port_busy; then return 0; fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$server did not start; its log:" >&2
  tail -5 "$log.stderr" >&2
  return 1
}

stop_server() {
  [ -n "$server_pid" ] || return 0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  # The next server must find the port free.
  for _ in $(seq 50); do port_busy || return 0; sleep 0.1; done
}
