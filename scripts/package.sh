#!/usr/bin/env bash
# Builds the Debian package (build/norv_VERSION_ARCH.deb), checks it with
# lintian, installs it with apt-get, runs the installed programs (their
# versions, the sample head written and drawn, the window started and
# closed offscreen) and removes the package again. Run as root (CI does).
#
#   bash scripts/package.sh [--keep]      --keep: leave the package installed
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORV_BUILD_DIR:-$root/build}"
keep=no
[ "${1:-}" = --keep ] && keep=yes

bash "$root/scripts/deps.sh" dpkg-dev lintian file
bash "$root/scripts/build.sh" >/dev/null
cd "$build"
# The install tree alone, into an empty folder, runs from there.
tree="$(mktemp -d)"
cmake --install "$build" --prefix "$tree" >/dev/null
"$tree/bin/norv-render" --version >/dev/null
"$tree/bin/norv-phantom" "$tree/head" --size 16 --formats num
"$tree/bin/norv-render" --set "$tree/head/num" --out "$tree/head.png" --quiet 2>/dev/null
[ -s "$tree/head.png" ]
rm -rf "$tree"
echo "== the install tree runs"
rm -f norv_*.deb
cpack -G DEB >/dev/null 2>&1
deb="$(ls norv_*.deb)"
echo "== $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb" | awk '{print $NF}' | grep -v '/$'
echo "== lintian"
# Warnings are listed; an error fails the step.
lintian --tag-display-limit 0 --fail-on error "$deb" 2>/dev/null || {
    echo "lintian reports errors" >&2
    exit 1
}

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
if dpkg-query -W -f='${Status}' norv 2>/dev/null | grep -q 'install ok installed'; then
    echo "norv is installed already: remove it first" >&2
    exit 1
fi
echo "== installing"
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "./$deb" >/dev/null
remove() {
    if [ "$keep" = no ]; then
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get remove -y -qq norv >/dev/null
        echo "== removed"
    fi
}
trap remove EXIT

work="$(mktemp -d)"
cd "$work"
[ "$(command -v norv-render)" = /usr/bin/norv-render ]
norv-render --version
norv-phantom --version
Norv --version
norv-phantom head --size 48 --formats png
norv-render --set head/png --pc 40:75 --turn 0.12,0.25 --size 128 --out head.png
[ -s head.png ]
# The window starts from the installed tree (offscreen), loads the head
# with -open and is closed.
QT_QPA_PLATFORM=offscreen timeout -s TERM 5 Norv -e -open head/png >/dev/null 2>norv.log || [ $? -eq 124 ]
grep -q 'data root' norv.log
cd /
rm -rf "$work"
echo "== the installed programs work"
