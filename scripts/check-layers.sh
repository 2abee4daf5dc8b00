#!/usr/bin/env bash
# Fails when folders of src/ include each other in a cycle: dependencies point one way.
set -euo pipefail
cd "$(dirname "$0")/../src"
edges=$(for dir in */; do
  dir=${dir%/}
  grep -rhoE '#include "[a-z_]+/' "$dir" | sed -E 's/#include "([a-z_]+)\//\1/' | sort -u |
    { grep -vx "$dir" || true; } | sed "s/^/$dir /"
done)
if ! printf '%s\n' "$edges" | tsort >/dev/null; then
  echo "check-layers: the folders of src/ include each other in a cycle (see above)" >&2
  exit 1
fi
echo "check-layers: $(printf '%s\n' "$edges" | grep -c .) folder dependencies, no cycle"
