#!/usr/bin/env bash
# Builds and runs every benchmark and prints the figures beside their goals.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-packages.sh
ensure_packages "${HALVEX_TEST_PACKAGES[@]}" xvfb valgrind
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
b=build/bench
echo "== host cost per frame (Google Benchmark)"
$b/bench/frame_bench --benchmark_min_time=0.5
echo "== --report over 100,000 records (goal: well under a second)"
$b/bench/report_bench
echo "== memory"
$b/bench/memory_bench
$b/bench/station_memory_bench
echo "== the web board: a station with 20 viewers, one never reading, against none (goal: a ratio of 1)"
$b/bench/board_bench
echo "== responsiveness"
QT_QPA_PLATFORM=offscreen $b/bench/ui_latency_bench 2>/dev/null
echo "== start-up and idle memory"
bench/startup.sh "$b"
echo "== throughput against the real kernel HID stack, over uhid and over USB (virtual machine)"
# Guest time runs by instruction count (-icount): a round costs the same however busy the host
# is, so the two sides are compared on what they make the guest do, not on the host's mood.
E2E_ACCEL="-accel tcg,thread=single -icount shift=0,sleep=off" \
E2E_THROUGHPUT=$b/bench/e2e_throughput_bench tests/e2e/run-e2e.sh "$b/e2e" "$b/tools/hid-iap-sim" \
  "$b/tests/e2e-update" "$b/tests/e2e-window" "$b/cli/halvex-flash" bench usb_bench | grep -E '^(THROUGHPUT|BENCH|PASS|FAIL)'
