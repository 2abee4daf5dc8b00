#!/usr/bin/env bash
# Installs what the build and the tests need and is not there yet (Debian 12).
# Usage: scripts/install-deps.sh [build|test|fuzz|package]
set -euo pipefail
kind=${1:-build}

# prometheus-cpp-dev: the Prometheus client's registry and text format, for the metrics.
# zlib1g-dev: raw DEFLATE for permessage-deflate (WS_COMPRESSION).
packages=(g++ cmake ninja-build pkg-config libboost1.81-dev libboost-json1.81-dev libssl-dev prometheus-cpp-dev
          zlib1g-dev)
# clang with its libFuzzer runtime, for the fuzz targets.
fuzz_packages=(clang libclang-rt-14-dev)
if [ "$kind" = fuzz ]; then
  packages+=("${fuzz_packages[@]}")
fi
# Debian's packaging tools, and systemd-analyze for the unit, for scripts/package.sh.
if [ "$kind" = package ]; then
  packages+=(build-essential debhelper dpkg-dev lintian systemd)
fi
if [ "$kind" = test ]; then
  packages+=(googletest libgtest-dev libgmock-dev libbenchmark-dev chromium "${fuzz_packages[@]}")
  # The gate on function length (scripts/tidy.sh).
  packages+=(clang-tidy-14)
  # The fault tests: nginx in front of the binary (with a certificate made by openssl), and
  # a packet filter in a network namespace of their own for the vanished-peer test.
  packages+=(nginx openssl iptables iproute2)
  # The notify test's stand-in for systemd: a unix datagram socket, which Node lacks.
  packages+=(python3)
  # The metrics test: a real Prometheus scrapes the binary, and promtool checks the format.
  packages+=(prometheus)
  # The compression test: two Python clients that offer permessage-deflate. libdeflate-dev
  # for bench/deflate_bench.cpp, the measurement behind the choice of zlib.
  packages+=(python3-websockets python3-autobahn libdeflate-dev)
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
