#!/usr/bin/env bash
# Start-up to first paint and idle memory: the updater beside a bare Qt window of the same size
# and beside the same with one label (so that it loads fonts too). The three take turns, round
# after round, so that a slower spell of the machine falls on all of them; a first round warms
# the file cache and is not counted. Prints the median of the rounds for each, on Xvfb when it is
# there, else on the offscreen platform; with valgrind, also the instructions each executes up to
# idle, a count that does not depend on how busy the machine is.
#
# STARTUP_FONTS, a space-separated list of font files, makes those files the only fonts the three
# windows see (through a private fontconfig configuration), so that faces can be compared alone.
set -euo pipefail
b=$1
rounds=${STARTUP_ROUNDS:-11}
fonts=""
if [[ -n ${STARTUP_FONTS:-} ]]; then
  fonts=$(mktemp -d)
  mkdir "$fonts/files" "$fonts/cache"
  for f in $STARTUP_FONTS; do ln -s "$f" "$fonts/files/"; done
  printf '<?xml version="1.0"?>\n<fontconfig><dir>%s</dir><cachedir>%s</cachedir></fontconfig>\n' \
    "$fonts/files" "$fonts/cache" >"$fonts/fonts.conf"
  export FONTCONFIG_FILE=$fonts/fonts.conf
  fc-cache "$fonts/files" >/dev/null 2>&1 || true
fi
if command -v Xvfb >/dev/null; then
  display=:$(( $$ % 400 + 100 ))
  Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
  export DISPLAY=$display QT_QPA_PLATFORM=xcb
else
  export QT_QPA_PLATFORM=offscreen
fi
once() {   # prints: NAME PAINT_US RSS_KIB CPU_MS
  local start line paint
  start=$(date +%s%N)
  line=$("$b/bench/startup_probe" "$@" 2>/dev/null)
  paint=$(sed 's/.*first_paint_ns=\([0-9]*\).*/\1/' <<<"$line")
  echo "${line%% *} $(( (paint - start) / 1000 )) $(sed 's/.*idle_rss_kib=\([0-9]*\).* cpu_ms=\([0-9.]*\).*/\1 \2/' <<<"$line")"
}
samples=$(mktemp)
trap 'kill ${xvfb:-} 2>/dev/null || true; rm -rf "$samples" $fonts' EXIT
for round in $(seq 0 "$rounds"); do
  for variant in --bare --bare-text ""; do
    line=$(once $variant ${STARTUP_FACE:+--face "$STARTUP_FACE"})
    if ((round > 0)); then echo "$line" >>"$samples"; fi
  done
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for name in bare bare+text updater; do
  paint=$(awk -v n="$name" '$1 == n { print $2 }' "$samples" | median)
  rss=$(awk -v n="$name" '$1 == n { print $3 }' "$samples" | median)
  cpu=$(awk -v n="$name" '$1 == n { print $4 }' "$samples" | median)
  printf "%-10s first_paint_ms=%.1f idle_rss_kib=%d cpu_to_idle_ms=%s\n" "$name" \
    "$(awk -v u="$paint" 'BEGIN { print u / 1000 }')" "$rss" "$cpu"
done
if command -v valgrind >/dev/null; then
  for variant in --bare --bare-text ""; do
    case $variant in --bare) name=bare ;; --bare-text) name=bare+text ;; *) name=updater ;; esac
    # A session-bus attempt forks a short-lived child, which reports a count of its own; the
    # process that painted is the larger.
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$b/bench/startup_probe" $variant \
      ${STARTUP_FACE:+--face "$STARTUP_FACE"} 2>&1 >/dev/null |
      awk -v n="$name" '/Collected :/ && $NF > most { most = $NF }
        END { printf "%-10s instructions_to_idle=%.1fM\n", n, most / 1e6 }'
  done
fi
