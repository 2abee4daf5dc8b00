#!/usr/bin/env bash
# Serves one 1 KiB file from our Release binary (:8080) and from nginx (:8081,
# NGINX_WORKERS workers, two unless set, sendfile on) at the same time, and runs
# `wrk -t1 -c64 -d5s` against each in three alternating rounds.
#
#   bench/http_vs_nginx.sh
#   NGINX_WORKERS=1 bench/http_vs_nginx.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}
rounds=${ROUNDS:-3}
workers=${NGINX_WORKERS:-2}

for port in 8080 8081; do
  if ss -ltnH "sport = :$port" | grep -q .; then
    echo "port $port is in use; stop what listens there first" >&2
    exit 1
  fi
done

ulimit -n 20000
work=$(mktemp -d)
server_pid=
nginx_pid=
cleanup() {
  for pid in $server_pid $nginx_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# nginx's workers drop to an unprivileged user when started as root: let them read.
chmod 755 "$work"
mkdir "$work/www" "$work/temp"
head -c 1024 /dev/zero | tr '\0' 'x' >"$work/www/1k.txt"
chmod -R a+rX "$work/www"

cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  types { text/plain txt; }
  client_body_temp_path $work/temp/body;
  proxy_temp_path $work/temp/proxy;
  fastcgi_temp_path $work/temp/fastcgi;
  uwsgi_temp_path $work/temp/uwsgi;
  scgi_temp_path $work/temp/scgi;
  server {
    listen 127.0.0.1:8081;
    root $work/www;
  }
}
EOF

cd "$work/www"
"$build/puzzle-server" >/dev/null 2>"$work/server.log" &
server_pid=$!
nginx -p "$work" -c "$work/nginx.conf" -e "$work/nginx-error.log" &
nginx_pid=$!

for _ in $(seq 50); do
  if curl -fs -o /dev/null http://127.0.0.1:8080/1k.txt && curl -fs -o /dev/null http://127.0.0.1:8081/1k.txt; then
    break
  fi
  sleep 0.1
done
echo "ours:  $(curl -fsS -D - -o /dev/null http://127.0.0.1:8080/1k.txt | tr -d '\r' | grep -i '^\(HTTP\|content-length\)' | paste -sd' ')"
echo "nginx: $(curl -fsS -D - -o /dev/null http://127.0.0.1:8081/1k.txt | tr -d '\r' | grep -i '^\(HTTP\|content-length\)' | paste -sd' ')"

for round in $(seq "$rounds"); do
  for target in ours:8080 nginx:8081; do
    echo "round $round, ${target%%:*}, load average $(cut -d' ' -f1-3 /proc/loadavg):"
    wrk -t1 -c64 -d5s "http://127.0.0.1:${target#*:}/1k.txt" | grep -E 'Requests/sec|Transfer/sec|Latency|requests in|errors|Non-2xx'
  done
done
