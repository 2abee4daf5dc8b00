#!/usr/bin/env bash
# Runs the README's two commands on a clean Debian 12, as a new user would: in a chroot
# made with debootstrap (bookworm, nothing else installed) that holds a copy of this
# checkout. The test command runs to completion; the run command runs until
# http://127.0.0.1:8080/ answers and is then stopped. Prints PASS or FAIL with the time
# of each and exits non-zero when either fails.
#
# Usage: scripts/check-fresh.sh            (as root, or it asks sudo)
#        scripts/check-fresh.sh --prepare  only make the clean root (see below)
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
work=$cache/work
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
case "${1:-}" in
  --prepare) prepare_only=1 ;;
  "") ;;
  *) die "unknown argument: $1 (usage: scripts/check-fresh.sh [--prepare])" ;;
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

# --- a fresh copy of it for this run -----------------------------------------------------

mounted=()
cleanup() {
  local i pid
  # Whatever is still running inside the chroot was started by this script.
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$work" ] && kill -KILL "$pid" 2>/dev/null || true
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" 2>/dev/null || true
  done
  mounted=()
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -e "$work" ]; then
  if grep -q " $work/" /proc/self/mountinfo; then die "something is still mounted under $work; unmount it first"; fi
  rm -rf --one-file-system "$work"
fi
log "copying the clean root to $work"
cp -a --reflink=auto "$pristine" "$work"

# The checkout as it is now: tracked files and new ones that are not ignored, with their
# uncommitted changes (no build/, no node_modules/).
log "copying the checkout ($root) to $checkout"
mkdir -p "$work$checkout"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf -) | tar -C "$work$checkout" -xf -

# The host's way to the registries: its CA bundle (kept also where update-ca-certificates
# takes local roots from, so installing ca-certificates inside does not drop them), its npm
# configuration and its resolver.
mkdir -p "$work/etc/ssl/certs" "$work/usr/local/share/ca-certificates"
cp /etc/ssl/certs/ca-certificates.crt "$work/etc/ssl/certs/ca-certificates.crt"
cp /etc/ssl/certs/ca-certificates.crt "$work/usr/local/share/ca-certificates/host-bundle.crt"
npmrc=${SUDO_USER:+$(getent passwd "$SUDO_USER" | cut -d: -f6)/.npmrc}
npmrc=${npmrc:-$HOME/.npmrc}
[ -f "$npmrc" ] && cp "$npmrc" "$work/root/.npmrc"
rm -f "$work/etc/resolv.conf"
cp -L /etc/resolv.conf "$work/etc/resolv.conf"

for fs in proc sys dev; do
  mount --rbind "/$fs" "$work/$fs"
  mount --make-rslave "$work/$fs"
  mounted+=("$work/$fs")
done

# A login-like environment: nothing of the caller's leaks in but a proxy setting.
inside() {
  local env=(HOME=/root USER=root LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8 TERM=dumb
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
  local v
  for v in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
    [ -n "${!v:-}" ] && env+=("$v=${!v}")
  done
  chroot "$work" /usr/bin/env -i "${env[@]}" /bin/bash -c "cd $checkout && $1"
}
export work checkout
export -f inside

status=0
results=()
elapsed() { local s=$1; printf '%dm%02ds' $((s / 60)) $((s % 60)); }

# --- the test command, to completion -----------------------------------------------------

log "scripts/test.sh (output also in $cache/test.log)"
start=$SECONDS
if timeout --kill-after=60 "$timeout_s" bash -c 'inside scripts/test.sh' \
  2>&1 | tee "$cache/test.log"; then
  results+=("PASS  scripts/test.sh  $(elapsed $((SECONDS - start)))")
else
  results+=("FAIL  scripts/test.sh  $(elapsed $((SECONDS - start)))  (log: $cache/test.log)")
  status=1
fi

# --- the run command, until the page answers ---------------------------------------------

answers() ( # the first line of GET / is a 200
  exec 4<>"/dev/tcp/127.0.0.1/$port" || exit 1
  printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&4
  IFS= read -r -t 5 line <&4 || exit 1
  [[ $line == "HTTP/1.1 200"* ]]
)

log "scripts/run.sh until http://127.0.0.1:$port/ answers (output also in $cache/run.log)"
refuse_if_port_taken
start=$SECONDS
setsid bash -c 'inside scripts/run.sh' \
  >"$cache/run.log" 2>&1 &
runner=$!
ok=0
while kill -0 "$runner" 2>/dev/null && ((SECONDS - start < timeout_s)); do
  if answers 2>/dev/null; then ok=1; break; fi
  sleep 1
done
took=$((SECONDS - start))
kill -TERM -- "-$runner" 2>/dev/null || true
for _ in $(seq 20); do kill -0 "$runner" 2>/dev/null || break; sleep 0.5; done
kill -KILL -- "-$runner" 2>/dev/null || true
wait "$runner" 2>/dev/null || true
tail -n 5 "$cache/run.log"
if [ "$ok" = 1 ]; then
  results+=("PASS  scripts/run.sh   $(elapsed "$took") until the page answered")
else
  results+=("FAIL  scripts/run.sh   $(elapsed "$took") (no answer on :$port; log: $cache/run.log)")
  status=1
fi

cleanup
printf '%s\n' "${results[@]}"
if [ "$status" = 0 ]; then
  rm -rf --one-file-system "$work"
else
  echo "the chroot is kept for a look: $work"
fi
exit "$status"
