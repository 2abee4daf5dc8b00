#!/usr/bin/env bash
# Runs the README's two commands on a clean Debian 12, as a new user would: in a chroot
# made with debootstrap (bookworm, nothing else installed) that holds a copy of this
# checkout. The test command runs to completion; the run command runs until
# http://127.0.0.1:8080/ answers and is then stopped. Then the Debian package: built there
# with scripts/package.sh, installed with apt-get into another fresh root, its binary
# started from the page's folder until http://127.0.0.1:8080/ answers with index.html
# (no systemd runs in a chroot), removed (its settings stay) and purged (they go). Prints
# PASS or FAIL with the time of each and exits non-zero when any fails.
#
# Usage: scripts/check-fresh.sh            (as root, or it asks sudo)
#        scripts/check-fresh.sh --prepare  only make the clean root (see below)
#        scripts/check-fresh.sh --package  only the package check
#
# Too slow for CI: it installs every package and builds everything from nothing. Run it
# before closing any change to the set-up.
#
# The clean root is made once and kept in $CHECK_FRESH_CACHE (default
# /var/cache/puzzle-check-fresh/); every run starts from a fresh copy of it. Delete that
# folder to make the root again (for example to pick up newer Debian packages).
#
# The chroot shares the host's network: the package clients inside must reach the
# registries, so port 8080 must be free on this machine while it runs (the end-to-end
# tests and the run command listen there). It refuses to start when something holds it.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=CHECK_FRESH_CACHE,CHECK_FRESH_TIMEOUT,http_proxy,https_proxy,no_proxy \
    bash "$0" "$@"
fi

# The bind mounts live in a mount namespace of our own: whatever happens to this script,
# none of them stays behind on the host (the trap below unmounts them too).
if [ -z "${CHECK_FRESH_IN_NAMESPACE:-}" ]; then
  export CHECK_FRESH_IN_NAMESPACE=1
  exec unshare --mount --propagation private bash "$0" "$@"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${CHECK_FRESH_CACHE:-/var/cache/puzzle-check-fresh}
pristine=$cache/bookworm
work=$cache/work           # the checkout's copy: the README's commands, the package build
installed=$cache/installed # where the package is installed
checkout=/root/puzzle-server # where the copy lives inside the chroot
port=8080
timeout_s=${CHECK_FRESH_TIMEOUT:-14400} # each command; a hang must not run for ever

log() { printf '== %s\n' "$*" >&2; }
die() { printf 'check-fresh: %s\n' "$*" >&2; exit 2; }

for tool in debootstrap chroot unshare git tar timeout setsid; do
  command -v "$tool" >/dev/null 2>&1 || die "needs $tool (apt-get install debootstrap)"
done

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
refuse_if_port_taken() {
  if port_taken; then
    die "port $port is in use on this machine: the chroot shares the host's network and the end-to-end tests and the run command listen there; stop whatever holds it and try again"
  fi
}
prepare_only=0
package_only=0
case "${1:-}" in
  --prepare) prepare_only=1 ;;
  --package) package_only=1 ;;
  "") ;;
  *) die "unknown argument: $1 (usage: scripts/check-fresh.sh [--prepare|--package])" ;;
esac
[ "$prepare_only" = 1 ] || refuse_if_port_taken

# --- the host's way to the Debian archive -----------------------------------------------

# The host's Debian entries (URI path .../debian or .../debian-security), one-line and
# deb822 alike; third-party repositories (a newer Node, say) stay out of the clean root.
debian_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -E '^[[:space:]]*deb[[:space:]]' "$f" | grep -E '/debian(-security)?/?[[:space:]]' || true
  done
}
debian_sources_deb822() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)URIs:[^\n]*\/debian(-security)?\/?([ \t]|\n|$)/ && !/(^|\n)Enabled:[ \t]*no/ { print }' "$f"
  done
}
# The mirror for debootstrap: the first main-archive URI the host uses.
host_mirror() {
  { debian_sources | awk '{ for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { print $i; exit } }'
    debian_sources_deb822 | awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }'
  } | grep -Ev -- '-security/?$' | head -n1
}
# A proxy the host's apt is told about, for debootstrap's own downloads.
host_apt_proxy() {
  local Proxy=""
  eval "$(apt-config shell Proxy Acquire::http::Proxy 2>/dev/null)" || true
  printf '%s' "$Proxy"
}

mirror=$(host_mirror || true)
mirror=${mirror:-http://deb.debian.org/debian}
proxy=$(host_apt_proxy || true)
if [ -n "$proxy" ] && [ "$proxy" != DIRECT ] && [ -z "${http_proxy:-}" ]; then
  export http_proxy=$proxy
fi

# --- the clean root, made once -----------------------------------------------------------

mkdir -p "$cache"
if [ ! -x "$pristine/bin/bash" ]; then
  log "making a clean Debian 12 root with debootstrap from $mirror (once; kept in $pristine)"
  rm -rf --one-file-system "$pristine.partial"
  debootstrap --arch=amd64 bookworm "$pristine.partial" "$mirror"
  # apt inside reaches the archive as the host's does: the same Debian entries and the
  # host's acquire settings (proxy, validity checks); hooks for the host's own tools stay out.
  rm -f "$pristine.partial/etc/apt/sources.list"
  debian_sources >"$pristine.partial/etc/apt/sources.list"
  debian_sources_deb822 >"$pristine.partial/etc/apt/sources.list.d/debian.sources"
  [ -s "$pristine.partial/etc/apt/sources.list" ] || rm -f "$pristine.partial/etc/apt/sources.list"
  [ -s "$pristine.partial/etc/apt/sources.list.d/debian.sources" ] || rm -f "$pristine.partial/etc/apt/sources.list.d/debian.sources"
  if [ ! -e "$pristine.partial/etc/apt/sources.list" ] && [ ! -e "$pristine.partial/etc/apt/sources.list.d/debian.sources" ]; then
    printf 'deb %s bookworm main\n' "$mirror" >"$pristine.partial/etc/apt/sources.list"
  fi
  [ -f /etc/apt/apt.conf ] && cp /etc/apt/apt.conf "$pristine.partial/etc/apt/apt.conf"
  for f in /etc/apt/apt.conf.d/*; do
    [ -f "$f" ] || continue
    if grep -q 'Acquire::' "$f" && ! grep -qi 'Invoke' "$f"; then
      cp "$f" "$pristine.partial/etc/apt/apt.conf.d/"
    fi
  done
  mv "$pristine.partial" "$pristine"
fi
if [ "$prepare_only" = 1 ]; then
  log "the clean root is ready: $pristine"
  exit 0
fi

# --- fresh copies of it for this run ----------------------------------------------------

mounted=()
cleanup() {
  local i pid in
  # Whatever is still running inside the chroots was started by this script.
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    in=$(readlink "/proc/$pid/root" 2>/dev/null) || continue
    if [ "$in" = "$work" ] || [ "$in" = "$installed" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" 2>/dev/null || true
  done
  mounted=()
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A fresh copy of the clean root at $1 with the host's way to the registries: its CA bundle
# (kept also where update-ca-certificates takes local roots from, so installing
# ca-certificates inside does not drop them), its npm configuration and its resolver; and
# /proc, /sys and /dev.
fresh_root() {
  local dir=$1 fs npmrc
  if [ -e "$dir" ]; then
    if grep -q " $dir/" /proc/self/mountinfo; then die "something is still mounted under $dir; unmount it first"; fi
    rm -rf --one-file-system "$dir"
  fi
  log "copying the clean root to $dir"
  cp -a --reflink=auto "$pristine" "$dir"
  mkdir -p "$dir/etc/ssl/certs" "$dir/usr/local/share/ca-certificates"
  cp /etc/ssl/certs/ca-certificates.crt "$dir/etc/ssl/certs/ca-certificates.crt"
  cp /etc/ssl/certs/ca-certificates.crt "$dir/usr/local/share/ca-certificates/host-bundle.crt"
  npmrc=${SUDO_USER:+$(getent passwd "$SUDO_USER" | cut -d: -f6)/.npmrc}
  npmrc=${npmrc:-$HOME/.npmrc}
  [ -f "$npmrc" ] && cp "$npmrc" "$dir/root/.npmrc"
  rm -f "$dir/etc/resolv.conf"
  cp -L /etc/resolv.conf "$dir/etc/resolv.conf"
  for fs in proc sys dev; do
    mount --rbind "/$fs" "$dir/$fs"
    mount --make-rslave "$dir/$fs"
    mounted+=("$dir/$fs")
  done
}

fresh_root "$work"
# The checkout as it is now: tracked files and new ones that are not ignored, with their
# uncommitted changes (no build/, no node_modules/).
log "copying the checkout ($root) to $checkout"
mkdir -p "$work$checkout"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf -) | tar -C "$work$checkout" -xf -

# Runs $2 with bash in the chroot at $1, in a login-like environment: nothing of the
# caller's leaks in but a proxy setting.
in_root() {
  local env=(HOME=/root USER=root LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8 TERM=dumb
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
  local v
  for v in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
    [ -n "${!v:-}" ] && env+=("$v=${!v}")
  done
  chroot "$1" /usr/bin/env -i "${env[@]}" /bin/bash -c "$2"
}
inside() { in_root "$work" "cd $checkout && $1"; }
export work installed checkout
export -f in_root inside

status=0
results=()
elapsed() { local s=$1; printf '%dm%02ds' $((s / 60)) $((s % 60)); }

answers() ( # the first line of GET / is a 200
  exec 4<>"/dev/tcp/127.0.0.1/$port" || exit 1
  printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&4
  IFS= read -r -t 5 line <&4 || exit 1
  [[ $line == "HTTP/1.1 200"* ]]
)

# Starts the command $1 (for `bash -c`) in a session of its own with its output in $2, waits
# until the check $3 holds (at most the timeout, or until the command ends), then stops the
# whole session. Sets ok (1 when the check held) and took (seconds).
run_until() {
  local command=$1 output=$2 check=$3 runner start
  refuse_if_port_taken
  start=$SECONDS
  setsid bash -c "$command" >"$output" 2>&1 &
  runner=$!
  ok=0
  while kill -0 "$runner" 2>/dev/null && ((SECONDS - start < timeout_s)); do
    if $check 2>/dev/null; then ok=1; break; fi
    sleep 1
  done
  took=$((SECONDS - start))
  kill -TERM -- "-$runner" 2>/dev/null || true
  for _ in $(seq 20); do kill -0 "$runner" 2>/dev/null || break; sleep 0.5; done
  kill -KILL -- "-$runner" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  tail -n 5 "$output"
}

# --- the test command, to completion -----------------------------------------------------

check_test_command() {
  local start
  log "scripts/test.sh (output also in $cache/test.log)"
  start=$SECONDS
  if timeout --kill-after=60 "$timeout_s" bash -c 'inside scripts/test.sh' \
    2>&1 | tee "$cache/test.log"; then
    results+=("PASS  scripts/test.sh  $(elapsed $((SECONDS - start)))")
  else
    results+=("FAIL  scripts/test.sh  $(elapsed $((SECONDS - start)))  (log: $cache/test.log)")
    status=1
  fi
}

# --- the run command, until the page answers ---------------------------------------------

check_run_command() {
  log "scripts/run.sh until http://127.0.0.1:$port/ answers (output also in $cache/run.log)"
  run_until 'inside scripts/run.sh' "$cache/run.log" answers
  if [ "$ok" = 1 ]; then
    results+=("PASS  scripts/run.sh   $(elapsed "$took") until the page answered")
  else
    results+=("FAIL  scripts/run.sh   $(elapsed "$took") (no answer on :$port; log: $cache/run.log)")
    status=1
  fi
}

# --- the package: built, installed, run, removed, purged ---------------------------------

# GET / answers 200 with the installed index.html as its body.
serves_index() {
  local reply=$cache/installed-page
  ( exec 4<>"/dev/tcp/127.0.0.1/$port" || exit 1
    printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&4
    timeout 5 cat <&4 || true ) >"$reply" || return 1
  head -n1 "$reply" | grep -q '^HTTP/1.1 200' &&
    sed '1,/^\r$/d' "$reply" | cmp -s - "$installed/usr/share/puzzle-server/www/index.html"
}

# Whether the installed root holds path $2 (when $1 is "has") or not ("lacks").
expect() {
  if [ "$1" = has ]; then [ -e "$installed$2" ] || [ -L "$installed$2" ]; else ! [ -e "$installed$2" ]; fi ||
    { printf 'check-fresh: the installed root %s %s\n' "$([ "$1" = has ] && echo lacks || echo still has)" "$2" >&2; return 1; }
}

install_and_serve() {
  local deb=$1 name
  name=$(basename "$deb")
  cp "$work$deb" "$installed/root/$name"
  in_root "$installed" "cd /root && apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ./$name" ||
    return 1
  # Installed, and enabled for the next boot; no systemd runs here to start it.
  expect has /usr/bin/puzzle-server && expect has /usr/share/puzzle-server/www/index.html &&
    expect has /etc/default/puzzle-server && expect has /lib/systemd/system/puzzle-server.service &&
    expect has /etc/systemd/system/multi-user.target.wants/puzzle-server.service || return 1
  log "the installed /usr/bin/puzzle-server until http://127.0.0.1:$port/ serves index.html (output also in $cache/installed-run.log)"
  run_until 'in_root "$installed" "cd /usr/share/puzzle-server/www && exec /usr/bin/puzzle-server"' \
    "$cache/installed-run.log" serves_index
  [ "$ok" = 1 ] || { echo "check-fresh: no index.html on :$port" >&2; return 1; }
  # Removing keeps the settings file, purging takes it.
  in_root "$installed" "DEBIAN_FRONTEND=noninteractive apt-get remove -y puzzle-server" &&
    expect lacks /usr/bin/puzzle-server && expect has /etc/default/puzzle-server &&
    in_root "$installed" "DEBIAN_FRONTEND=noninteractive apt-get purge -y puzzle-server" &&
    expect lacks /etc/default/puzzle-server &&
    expect lacks /etc/systemd/system/multi-user.target.wants/puzzle-server.service
}

check_package() {
  local start deb
  log "scripts/package.sh (output also in $cache/package.log)"
  start=$SECONDS
  if ! timeout --kill-after=60 "$timeout_s" bash -c 'inside scripts/package.sh' \
    2>&1 | tee "$cache/package.log"; then
    results+=("FAIL  scripts/package.sh  $(elapsed $((SECONDS - start)))  (log: $cache/package.log)")
    status=1
    return
  fi
  results+=("PASS  scripts/package.sh  $(elapsed $((SECONDS - start)))")
  deb=$(tail -n1 "$cache/package.log") # its path inside the chroot

  start=$SECONDS
  fresh_root "$installed"
  log "apt-get install ./$(basename "$deb"), serve, remove and purge (output also in $cache/install.log)"
  if install_and_serve "$deb" > >(tee "$cache/install.log") 2>&1; then
    results+=("PASS  the package       $(elapsed $((SECONDS - start))) installed, served index.html after $(elapsed "$took"), removed, purged")
  else
    results+=("FAIL  the package       $(elapsed $((SECONDS - start)))  (log: $cache/install.log)")
    status=1
  fi
}

if [ "$package_only" = 0 ]; then
  check_test_command
  check_run_command
fi
check_package

cleanup
printf '%s\n' "${results[@]}"
if [ "$status" = 0 ]; then
  rm -rf --one-file-system "$work" "$installed"
else
  echo "the chroots are kept for a look: $work $installed"
fi
exit "$status"
