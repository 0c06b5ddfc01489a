#!/usr/bin/env bash
# Static analysis of the project's own sources with the checks in .clang-tidy.
set -euo pipefail
build=$1
cd "$(dirname "$0")/.."
# The Windows backends (os/windows/) are checked by the Windows build, which compiles them with
# -Werror.
git ls-files 'engine/*.cpp' 'outcomes/*.cpp' 'os/*.cpp' 'texts/*.cpp' 'window/*.cpp' 'cli/*.cpp' \
  'tools/hid-iap-sim/*.cpp' |
  grep -v '^os/windows/' |
  xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet 2>/dev/null
