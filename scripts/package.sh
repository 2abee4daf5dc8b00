#!/usr/bin/env bash
# Builds the Debian package of the server with Debian's own tools (debhelper through
# dpkg-buildpackage, so the library dependencies are computed) and checks it with lintian.
# The version is the one project() names in CMakeLists.txt; debian/changelog is written
# from it. A Release build of the server alone: no test is built or run.
#
# Usage: scripts/package.sh
# Output: build/package/puzzle-server_<version>_<arch>.deb (its path is the last line
# printed), beside its .changes, .buildinfo and debug symbols package. Exits non-zero when
# the build fails, systemd-analyze finds the unit wrong or rates its sandbox worse than OK,
# or lintian reports an error; lintian's warnings are printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" package

version=$(sed -n 's/^project(puzzle_server VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$root/CMakeLists.txt")
if [ -z "$version" ]; then
  echo "package.sh: CMakeLists.txt's project(puzzle_server VERSION x.y.z ...) names no version" >&2
  exit 2
fi
arch=$(dpkg --print-architecture)
out=$root/build/package
src=$out/puzzle-server-$version

# The build runs on a copy of what it needs, so the checkout stays as it is: dpkg-buildpackage
# writes its build tree and the staged package under debian/.
rm -rf "$out"
mkdir -p "$src"
tar -C "$root" -cf - CMakeLists.txt README.md debian src web | tar -C "$src" -xf -

# The changelog's date: the last commit's when there is one, so that a rebuild of the same
# commit is the same package.
date=$(git -C "$root" log -1 --format=%cD 2>/dev/null || date -R)
maintainer=$(sed -n 's/^Maintainer: *//p' "$root/debian/control")
cat >"$src/debian/changelog" <<CHANGELOG
puzzle-server ($version) bookworm; urgency=medium

  * Version $version, as named by project() in CMakeLists.txt.

 -- $maintainer  $date
CHANGELOG

(cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=${PACKAGE_JOBS:-$(nproc)} ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -us -uc -b)

deb=$out/puzzle-server_${version}_${arch}.deb
echo "== systemd-analyze"
# verify wants the unit's command to exist and the manual page installed: it checks the
# unit with the command pointing at the binary just built, and leaves the manual page to
# lintian.
sed "s|^ExecStart=/usr/bin/puzzle-server|ExecStart=$src/debian/puzzle-server/usr/bin/puzzle-server|" \
  "$src/debian/puzzle-server.service" >"$out/puzzle-server.service"
systemd-analyze verify --man=no "$out/puzzle-server.service"
# The sandbox must rate OK or better (an exposure under 5.0).
systemd-analyze security --offline=yes --threshold=49 "$src/debian/puzzle-server.service" | tail -n1
echo "== lintian"
lintian --display-info "$out/puzzle-server_${version}_${arch}.changes"
echo "$deb"
