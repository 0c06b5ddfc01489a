#!/usr/bin/env bash
# Builds everything and runs every test: unit, GUI and end-to-end tests, then the quality gates:
# formatting, static analysis, AddressSanitizer + UBSan and ThreadSanitizer builds, the Debian
# packages, and the Windows build with its tests under Wine. Installs what is missing on Debian 12.
#   ./test.sh            everything, as CI runs it
#   ./test.sh --quick    formatting, then the unit and GUI tests alone
set -euo pipefail
cd "$(dirname "$0")"
quick=false
case ${1-} in
  --quick) quick=true ;;
  "") ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
source scripts/ensure-packages.sh
ensure_packages "${HALVEX_TEST_PACKAGES[@]}"
ensure_unpacked "${HALVEX_UNPACKED_PACKAGES[@]}"

preset=default
[[ -n ${CI:-} ]] && preset=ci
jobs=$(nproc)
step() { printf '\n==== %s\n' "$*"; }

step "formatting"
clang-format --dry-run --Werror $(git ls-files '*.cpp' '*.h')

step "build and test ($preset)"
cmake --preset "$preset"
cmake --build --preset "$preset"
if $quick; then
  ctest --preset "$preset" -L 'unit|gui' -j "$jobs"
  exit 0
fi
ctest --preset "$preset" -j "$jobs"

step "static analysis"
scripts/run-clang-tidy.sh "build/$preset"

step "benchmarks: they build (bench/run-benchmarks.sh runs them)"
cmake --preset bench >/dev/null
cmake --build --preset bench

export ASAN_OPTIONS=abort_on_error=0:detect_leaks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# die_after_fork=0: the window test starts a child process (fork, then exec) for the quit check.
export TSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1:die_after_fork=0

step "AddressSanitizer + UndefinedBehaviorSanitizer: unit and GUI tests"
cmake --preset asan -DHALVEX_BUILD_E2E=OFF
cmake --build --preset asan
ctest --test-dir build/asan -L 'unit|gui' -j "$jobs" --output-on-failure

step "ThreadSanitizer: update run, trace writer, halvex-flash, texts and window tests"
cmake --preset tsan -DHALVEX_BUILD_E2E=OFF
cmake --build --preset tsan
ctest --test-dir build/tsan -R 'UpdateRun|RunService|LineWriter|Cli|Lookup|Station|DeviceChoice|PortLock|Metrics|Board|window_tests' -j "$jobs" \
  --output-on-failure

step "Debian packages, with the station's service verified by systemd-analyze"
scripts/check-package.sh "build/$preset"

step "Windows: cross-built with mingw-w64, tested under Wine, installer and portable zip"
scripts/build-windows.sh build/windows
scripts/test-windows.sh build/windows
