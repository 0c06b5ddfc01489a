#!/usr/bin/env bash
# Start-up to first paint and idle memory: the updater beside a bare Qt window of the same size
# and beside the same with one label (so that it loads fonts too); the median of 7 runs each,
# on Xvfb when it is there, else on the offscreen platform.
set -euo pipefail
b=$1
run() {   # prints: NAME first_paint_ms=… idle_rss_kib=…
  local i start line name paint rss
  for i in 1 2 3 4 5 6 7; do
    start=$(date +%s%N)
    line=$("$b/bench/startup_probe" "$@" 2>/dev/null)
    name=${line%% *}
    paint=$(sed 's/.*first_paint_ns=\([0-9]*\).*/\1/' <<<"$line")
    rss=$(sed 's/.*idle_rss_kib=\([0-9]*\).*/\1/' <<<"$line")
    echo "$(( (paint - start) / 1000 )) $rss $name"
  done | sort -n | sed -n 4p | awk '{ printf "%-10s first_paint_ms=%.1f idle_rss_kib=%d\n", $3, $1 / 1000, $2 }'
}
if command -v Xvfb >/dev/null; then
  display=:$(( $$ % 400 + 100 ))
  Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
  export DISPLAY=$display QT_QPA_PLATFORM=xcb
else
  export QT_QPA_PLATFORM=offscreen
fi
run --bare
run --bare-text
run
