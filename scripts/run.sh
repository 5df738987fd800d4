#!/usr/bin/env bash
# Installs what is missing, builds and starts the viewer. Arguments are
# passed on to Norv (for example -e for English, -d DIR for the data root).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORV_BUILD_DIR:-$root/build}"

bash "$root/scripts/build.sh"
exec "$build/Norv" "$@"
