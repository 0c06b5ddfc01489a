#!/usr/bin/env bash
# Start-up to first paint and idle memory, the updater beside a bare Qt window (median of 5),
# on Xvfb when it is there, else on the offscreen platform.
set -euo pipefail
b=$1
run() {
  local i out
  for i in 1 2 3 4 5; do "$b/bench/startup_probe" "$@" 2>/dev/null; done | sort -t= -k2 -n | sed -n 3p
}
if command -v Xvfb >/dev/null; then
  Xvfb :97 -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb' EXIT
  sleep 1
  export DISPLAY=:97 QT_QPA_PLATFORM=xcb
else
  export QT_QPA_PLATFORM=offscreen
fi
run --bare
run
