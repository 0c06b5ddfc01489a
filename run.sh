#!/usr/bin/env bash
# Builds the updater and starts it. Installs what is missing on Debian 12.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh
ensure_packages

cmake --preset default
cmake --build --preset default --target halvex-firmware-updater
exec ./build/default/window/halvex-firmware-updater "$@"
