#!/usr/bin/env bash
# Installs what is missing, builds and starts the viewer. Arguments are
# passed on to Norv (for example -e for English, -d DIR for the data root).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORV_BUILD_DIR:-$root/build}"

bash "$root/scripts/build.sh"
# Without a display (a server, a container) the window opens offscreen.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: starting Norv on the offscreen platform." >&2
    export QT_QPA_PLATFORM=offscreen
fi
exec "$build/Norv" "$@"
