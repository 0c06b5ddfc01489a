#!/usr/bin/env bash
# Builds the updater and starts it. Installs what is missing on Debian 12: only what the updater
# needs to build and run (test.sh installs what the tests need besides).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh
ensure_packages

cmake --preset app
cmake --build --preset app --target halvex-firmware-updater
exec ./build/app/window/halvex-firmware-updater "$@"
