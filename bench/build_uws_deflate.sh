#!/usr/bin/env bash
# Builds the uWebSockets peer with its shared compressor (permessage-deflate, one
# compression per broadcast) into /tmp/uws-peer-deflate/server, or the folder given.
# The peer's sources are copied first and changed only in the copy: the compression
# option from DISABLED to SHARED_COMPRESSOR, and zlib linked in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
peer=${UWS_PEER_DIR:-$root/../shared/peers/uws}
out=${1:-/tmp/uws-peer-deflate}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$peer" "$work/uws"
chmod -R u+w "$work/uws"
# uWebSockets compresses only what is sent with its compress flag set: the boards (the
# broadcast and the initial state) get it; the short replies stay plain, as ours do.
sed -i -e 's/\.compression = uWS::DISABLED/.compression = uWS::SHARED_COMPRESSOR/' \
  -e 's/publish("board", msg, uWS::OpCode::TEXT)/publish("board", msg, uWS::OpCode::TEXT, true)/' \
  -e 's/ws->send(init, uWS::OpCode::TEXT)/ws->send(init, uWS::OpCode::TEXT, true)/' "$work/uws/server.cpp"
for changed in 'uWS::SHARED_COMPRESSOR' 'OpCode::TEXT, true)' 'send(init, uWS::OpCode::TEXT, true)'; do
  grep -qF "$changed" "$work/uws/server.cpp" || { echo "the peer's source changed; cannot set: $changed" >&2; exit 1; }
done
sed -i -e 's/ -DUWS_NO_ZLIB//' -e 's/-o "\$out"/-o "$out" -lz/' "$work/uws/build.sh"
grep -q -- '-lz' "$work/uws/build.sh" || { echo "the peer's build line changed; cannot link zlib" >&2; exit 1; }
if grep -q -- '-DUWS_NO_ZLIB' "$work/uws/build.sh"; then echo "UWS_NO_ZLIB still set" >&2; exit 1; fi
mkdir -p "$out"
"$work/uws/build.sh" "$out/server"
