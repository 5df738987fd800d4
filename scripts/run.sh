#!/usr/bin/env bash
# Installs what is missing, builds and starts the viewer. The first run
# writes the sample head phantom into the build folder (sample/). Unless a
# data root is chosen (by -d, or by a configuration file: config.cfg in the
# build folder, -c, -config), it is the data root ("Select" opens there)
# and Norv opens with the head loaded, turned a little, cut open and fitted.
# Arguments are passed on to Norv (for example -e for English).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORV_BUILD_DIR:-$root/build}"

bash "$root/scripts/build.sh"
# Without a display (a server, a container) the window opens offscreen.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: starting Norv on the offscreen platform." >&2
    export QT_QPA_PLATFORM=offscreen
fi
if [ ! -d "$build/sample/png" ]; then
    echo "Writing the sample phantom into $build/sample" >&2
    "$build/norv-phantom" "$build/sample"
fi
own_root=no
for a in "$@"; do
    case "$a" in -d | -c | -config) own_root=yes ;; esac
done
if [ "$own_root" = no ] && [ ! -f "$build/config.cfg" ]; then
    # A first run shows something: the sample head, loaded, turned a little,
    # cut open through its middle at a window above the skin, and fitted,
    # drawn at the size the display shows it.
    set -- -d "$build/sample" -open "$build/sample/png" -turn 0.12,0.2 -section 0 -pc 40:100 -size display "$@"
fi
exec "$build/Norv" "$@"
