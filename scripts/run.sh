#!/usr/bin/env bash
# Installs what is missing, builds a release binary and runs the server on :8080,
# serving the sample page from web/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$root/build/release" --target puzzle-server
cd "$root/web"
exec "$root/build/release/puzzle-server"
