#!/usr/bin/env bash
# Builds the Debian package from the committed tree (git archive HEAD, so the working tree
# is left alone), checks it with lintian, installs it with apt, runs the installed programs
# and removes the package again. Run as root on Debian 12:
#   scripts/package.sh [OUTDIR]      (default: a temporary folder; the .deb is kept there)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then
  echo "scripts/package.sh installs packages with apt: run it as root." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive

# One version: the changelog's must be CMake's project version (the package is native).
cmake_version=$(sed -n 's/^project(Quodra VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
deb_version=$(git -C "$root" show HEAD:debian/changelog | sed -n '1s/^quodra (\([^)]*\)).*/\1/p')
echo "== version: CMake $cmake_version, debian/changelog $deb_version"
if [ -z "$cmake_version" ] || [ "$cmake_version" != "$deb_version" ]; then
  echo "debian/changelog's version must be CMakeLists.txt's ($cmake_version): add a changelog entry." >&2
  exit 1
fi

tools=(dpkg-dev debhelper lintian appstream man-db)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing the packaging tools: ${missing[*]}"
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

work=$(mktemp -d /tmp/quodra-package.XXXXXX)
out="$(realpath -m "${1:-$work}")"
mkdir -p "$out"
installed=0
cleanup() {
  if [ $installed = 1 ]; then
    echo "== removing the package"
    apt-get remove -y -qq quodra >/dev/null || true
  fi
  rm -rf "$work/src" "$work/convert"
}
trap cleanup EXIT

echo "== source: git archive HEAD ($(git -C "$root" rev-parse --short HEAD)) into $work/src"
mkdir "$work/src"
git -C "$root" archive --format=tar --prefix="quodra-$cmake_version/" HEAD | tar -x -C "$work/src"
src="$work/src/quodra-$cmake_version"

echo "== build dependencies"
apt-get build-dep -y -qq "$src" >/dev/null

echo "== dpkg-buildpackage -us -uc -b"
(cd "$src" && DEB_BUILD_OPTIONS="parallel=${QUODRA_PACKAGE_JOBS:-2} ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) || {
  tail -n 60 "$work/build.log"
  echo "dpkg-buildpackage failed; the whole log is $work/build.log" >&2
  exit 1
}
arch=$(dpkg --print-architecture)
deb="quodra_${cmake_version}_${arch}.deb"
for f in "$work/src/$deb" "$work"/src/quodra-dbgsym_"${cmake_version}"_"$arch".deb "$work"/src/*.changes "$work"/src/*.buildinfo; do
  [ -f "$f" ] && cp "$f" "$out/"
done
echo "built $out/$deb ($(du -k "$out/$deb" | cut -f1) kB)"
dpkg-deb --info "$out/$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Installed-Size\):/  \1:/p'
echo "contents:"
dpkg-deb --contents "$out/$deb" | awk '$NF !~ /\/$/ {print "  " $NF}'

echo "== lintian"
lintian_rc=0
lintian --display-info --pedantic "$work"/src/*.changes 2>&1 | grep -v 'root privileges' | sed 's/^/  /' || true
lintian --fail-on error "$work"/src/*.changes >/dev/null 2>&1 || lintian_rc=$?
if [ $lintian_rc != 0 ]; then
  echo "lintian reports errors" >&2
  exit 1
fi
echo "lintian: no errors"

echo "== apt-get install ./$deb"
installed=1
(cd "$out" && apt-get install -y -qq "./$deb" >/dev/null)
dpkg -s quodra | sed -n 's/^\(Status\|Version\):/  \1:/p'

echo "== the installed programs"
for p in quodra quodra-cli quodra-raw; do echo "  $(command -v $p)"; done
echo "\$ quodra-cli --version"
quodra-cli --version
echo "\$ quodra --version   (no display)"
env -u DISPLAY -u WAYLAND_DISPLAY quodra --version
mkdir -p "$work/convert"
echo "\$ quodra-cli -q -f png --resize 50% -o $work/convert samples/landscape.bmp"
quodra-cli -q -f png --resize 50% -o "$work/convert" "$root/samples/landscape.bmp"
converted="$work/convert/landscape.png"
echo "\$ file $converted"
file "$converted"
file -b "$converted" | grep -q '^PNG image data' || { echo "the conversion did not write a PNG" >&2; exit 1; }
echo "\$ man -w quodra-cli quodra"
man -w quodra-cli quodra
MANWIDTH=80 man quodra-cli 2>/dev/null | head -n 4
echo "\$ appstreamcli validate --no-net /usr/share/metainfo/io.github.quodra.Quodra.metainfo.xml"
appstreamcli validate --no-net /usr/share/metainfo/io.github.quodra.Quodra.metainfo.xml
echo "\$ bash completion of 'quodra-cli --rot'"
bash -c 'source /usr/share/bash-completion/bash_completion
  COMP_WORDS=(quodra-cli --rot); COMP_CWORD=1; COMP_LINE="quodra-cli --rot"; COMP_POINT=${#COMP_LINE}
  _completion_loader quodra-cli; complete -p quodra-cli >/dev/null && _quodra_cli quodra-cli --rot quodra-cli
  echo "  ${COMPREPLY[*]}"'

echo "== apt-get remove quodra"
apt-get remove -y -qq quodra >/dev/null
installed=0
if [ -e /usr/bin/quodra-cli ]; then echo "/usr/bin/quodra-cli is still there after removal" >&2; exit 1; fi
echo "removed; the package files are in $out"
