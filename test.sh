#!/usr/bin/env bash
# Builds everything and runs every test. Installs what is missing on Debian 12.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh
ensure_packages

preset=default
[[ -n ${CI:-} ]] && preset=ci
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc)"
