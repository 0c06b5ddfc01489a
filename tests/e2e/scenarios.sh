# The end-to-end scenarios, run in the guest. Each prints "E2E <name> PASS" or
# "E2E <name> FAIL <why>" followed by the logs that tell what differed.

wait_ready() {   # the emulator's device is up
  i=0
  while ! grep -q '^READY' "$1" 2>/dev/null; do
    i=$((i + 1)); [ $i -gt 100 ] && return 1; sleep 0.1
  done
  while ! ls /dev/hidraw* >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -gt 200 ] && return 1; sleep 0.1
  done
}

verdict() {   # name, failure reasons (empty: pass), logs...
  name=$1; why=$2; shift 2
  [ -n "$E2E_VERBOSE" ] && for log in "$@"; do echo "--- $log"; grep -v 'RX DATA_ACK' "$log"; done
  if [ -z "$why" ]; then echo "E2E $name PASS"; return; fi
  echo "E2E $name FAIL$why"
  for log in "$@"; do echo "--- $log"; tail -n 40 "$log"; done
}

start_sim() {   # DIR, emulator options...: starts the emulator logging to DIR/sim.log, sets $sim
  dir=$1; shift
  mkdir -p "$dir"
  hid-iap-sim "$@" > "$dir/sim.log" 2>&1 &
  sim=$!
  wait_ready "$dir/sim.log" || echo "emulator not ready" >> "$dir/sim.log"
}

stop_sim() { kill "$1" 2>/dev/null; wait "$1"; }

finish_sim() {   # waits up to $2 seconds for the emulator to end by itself, then stops it
  i=0
  while kill -0 "$1" 2>/dev/null && [ $i -lt $(($2 * 10)) ]; do sleep 0.1; i=$((i + 1)); done
  if kill -0 "$1" 2>/dev/null; then echo "emulator still running: stopped" >&2; kill "$1"; fi
  wait "$1"
}

images() {
  head -c 1 /dev/urandom > /tmp/img0
  head -c 4070 /dev/urandom > /tmp/img1
  head -c 307200 /dev/urandom > /tmp/img2
  head -c 20000 /dev/urandom > /tmp/img3
}

scenario_three_stages() {
  start_sim /tmp/three --out /tmp/three --stages 3 --reboot-ms 1500
  # Home, state folder and current folder all one empty folder, which must stay empty.
  mkdir -p /tmp/three/empty
  (cd /tmp/three/empty && HOME=/tmp/three/empty XDG_STATE_HOME=/tmp/three/empty \
    e2e-update /tmp/img0 /tmp/img1 /tmp/img2) > /tmp/three/run.log 2>&1
  finish_sim $sim 10; simrc=$?
  why=""
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  grep -q '^RESULT final=update_completed reason=- hidraw_fds=0$' /tmp/three/run.log || why="$why run-result"
  for i in 0 1 2; do
    cmp -s /tmp/img$i /tmp/three/stage$((i + 1)).bin || why="$why image$i-differs"
  done
  grep -q '^STATUS: device_ready$' /tmp/three/run.log || why="$why no-device-ready"
  # The trace goes to the console only: nothing is written to disk unless asked.
  [ -z "$(ls -A /tmp/three/empty)" ] || why="$why wrote-files"
  verdict three_stages "$why" /tmp/three/sim.log /tmp/three/run.log
}

scenario_closed_stdout() {   # the updater's output into a pipe whose reader has gone
  start_sim /tmp/closed --out /tmp/closed --stages 1
  e2e-update /tmp/img2 - - | head -c 1 > /dev/null
  finish_sim $sim 10; simrc=$?
  why=""
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  cmp -s /tmp/img2 /tmp/closed/stage1.bin || why="$why image-differs"
  verdict closed_stdout "$why" /tmp/closed/sim.log
}

scenario_cable_pulled() {
  start_sim /tmp/pulled --vanish-at-block 3
  e2e-update /tmp/img3 - - > /tmp/pulled/run.log 2>&1
  stop_sim $sim; simrc=$?
  why=""
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  grep -q '^RESULT final=update_failed reason=device_lost hidraw_fds=0$' /tmp/pulled/run.log || why="$why run-result"
  grep -q '^VANISHED at block 3' /tmp/pulled/sim.log || why="$why never-vanished"
  grep -q 'Update complete.' /tmp/pulled/run.log && why="$why reported-complete"
  verdict cable_pulled "$why" /tmp/pulled/sim.log /tmp/pulled/run.log
}

scenario_rejected_start() {
  start_sim /tmp/rejected --reject-start
  e2e-update /tmp/img3 - /tmp/img0 > /tmp/rejected/run.log 2>&1
  stop_sim $sim; simrc=$?
  why=""
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  grep -q '^RESULT final=update_failed reason=start_refused hidraw_fds=0$' /tmp/rejected/run.log || why="$why run-result"
  grep -q 'MCU rejected/ignored update start' /tmp/rejected/run.log || why="$why no-rejection-trace"
  grep -q '^STATUS: updating_firmware_stage current=2 total=2$' /tmp/rejected/run.log && why="$why went-on-to-stage-2"
  verdict rejected_start "$why" /tmp/rejected/sim.log /tmp/rejected/run.log
}

scenario_window() {
  start_sim /tmp/window --out /tmp/window --stages 3 --reboot-ms 1500
  QT_QPA_PLATFORM=offscreen e2e-window /tmp/img2 /tmp/img1 /tmp/img0 > /tmp/window/run.log 2>&1
  winrc=$?
  finish_sim $sim 10; simrc=$?
  why=""
  [ $winrc -eq 0 ] || why="$why window-exit=$winrc"
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  grep -q '^WINDOW RESULT Update completed$' /tmp/window/run.log || why="$why window-result"
  [ "$(grep -c '^WINDOW BAR' /tmp/window/run.log)" = 3 ] || why="$why bars"
  grep '^WINDOW BAR' /tmp/window/run.log | while read -r _ _ v; do [ "${v%/*}" = "${v#*/}" ] || echo partial; done | grep -q partial && why="$why bar-not-full"
  cmp -s /tmp/img2 /tmp/window/stage1.bin || why="$why image-row1"
  cmp -s /tmp/img1 /tmp/window/stage2.bin || why="$why image-row2"
  cmp -s /tmp/img0 /tmp/window/stage3.bin || why="$why image-row3"
  verdict window "$why" /tmp/window/sim.log /tmp/window/run.log
}

scenario_bench() {   # throughput figures, not a pass/fail test of its own
  mkdir -p /tmp/bench
  head -c 1048576 /dev/urandom > /tmp/bench/image
  start_sim /tmp/bench --stages 18 --reboot-ms 500
  e2e-throughput /tmp/bench/image > /tmp/bench/run.log 2>&1
  benchrc=$?
  finish_sim $sim 10; simrc=$?
  grep -E '^(ROUND|THROUGHPUT)' /tmp/bench/run.log
  why=""
  [ $benchrc -eq 0 ] || why="$why bench-exit=$benchrc"
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  verdict bench "$why" /tmp/bench/sim.log /tmp/bench/run.log
}

# halvex-flash over the same kernel stack.
scenario_cli_three_stages() {
  start_sim /tmp/cli3 --out /tmp/cli3 --stages 3 --reboot-ms 1500
  # In German: nothing below depends on the words.
  halvex-flash --language de --main /tmp/img0 --ui /tmp/img1 --voice /tmp/img2 > /tmp/cli3/run.log 2>&1; rc=$?
  finish_sim $sim 10; simrc=$?
  why=""
  [ $rc -eq 0 ] || why="$why exit=$rc"
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  for i in 0 1 2; do cmp -s /tmp/img$i /tmp/cli3/stage$((i + 1)).bin || why="$why image$i-differs"; done
  grep -q "$(printf '\r')" /tmp/cli3/run.log && why="$why carriage-return-in-plain-output"
  grep -q "$(printf '\033')" /tmp/cli3/run.log && why="$why escape-code-in-plain-output"
  verdict cli_three_stages "$why" /tmp/cli3/sim.log /tmp/cli3/run.log
}

scenario_cli_list() {
  start_sim /tmp/clilist
  halvex-flash --list > /tmp/clilist/run.log 2>&1; rc=$?
  stop_sim $sim
  why=""
  [ $rc -eq 0 ] || why="$why exit=$rc"
  grep -q '^\* /dev/hidraw[0-9]* 0483:5750 HID IAP$' /tmp/clilist/run.log || why="$why no-hid-iap-line"
  verdict cli_list "$why" /tmp/clilist/run.log
}

scenario_cli_json() {
  start_sim /tmp/clijson --out /tmp/clijson --stages 2 --reboot-ms 1000
  halvex-flash --json --main /tmp/img1 --voice /tmp/img3 > /tmp/clijson/run.json 2> /tmp/clijson/err.log; rc=$?
  finish_sim $sim 10; simrc=$?
  why=""
  [ $rc -eq 0 ] || why="$why exit=$rc"
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  cmp -s /tmp/img1 /tmp/clijson/stage1.bin || why="$why image1-differs"
  cmp -s /tmp/img3 /tmp/clijson/stage2.bin || why="$why image3-differs"
  for i in 1 3; do   # each image's SHA-256, reported before the first stage, is that of its bytes
    sum=$(sha256sum /tmp/img$i | cut -d' ' -f1)
    grep '"event":"image"' /tmp/clijson/run.json | grep -q "\"sha256\":\"$sum\"" || why="$why sha256-img$i"
  done
  sed 's/^/CLIJSON /' /tmp/clijson/run.json   # the host parses these
  verdict cli_json "$why" /tmp/clijson/sim.log /tmp/clijson/err.log
}

scenario_cli_no_device() {
  mkdir -p /tmp/clinone
  halvex-flash --wait 2 --main /tmp/img0 > /tmp/clinone/run.log 2>&1; rc=$?
  why=""
  [ $rc -eq 3 ] || why="$why exit=$rc"
  verdict cli_no_device "$why" /tmp/clinone/run.log
}

scenario_cli_rejected() {
  start_sim /tmp/clirej --reject-start
  halvex-flash --verbose --main /tmp/img3 --ui /tmp/img0 > /tmp/clirej/run.log 2> /tmp/clirej/trace.log; rc=$?
  stop_sim $sim; simrc=$?
  why=""
  [ $rc -eq 1 ] || why="$why exit=$rc"
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  [ "$(grep -c '^Flashing firmware$' /tmp/clirej/trace.log)" = 1 ] || why="$why went-on-to-stage-2"
  grep -q '^Stage 1 of 2 failed: start_refused$' /tmp/clirej/trace.log || why="$why no-reason-in-trace"
  grep -q '^MCU rejected/ignored update start$' /tmp/clirej/trace.log || why="$why no-trace-with-verbose"
  grep -q 'MCU rejected' /tmp/clirej/run.log && why="$why trace-on-stdout"
  verdict cli_rejected "$why" /tmp/clirej/sim.log /tmp/clirej/run.log /tmp/clirej/trace.log
}

scenario_cli_never_back() {
  start_sim /tmp/cliback --never-back --reboot-ms 500
  halvex-flash --json --reboot-timeout 3 --main /tmp/img0 --ui /tmp/img1 > /tmp/cliback/run.log 2>&1; rc=$?
  stop_sim $sim; simrc=$?
  why=""
  [ $rc -eq 4 ] || why="$why exit=$rc"
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  grep -q '"key":"wait_timeout"' /tmp/cliback/run.log || why="$why no-timeout-status"
  grep '"event":"run_end"' /tmp/cliback/run.log | grep -q '"reason":"not_back"' || why="$why no-reason"
  verdict cli_never_back "$why" /tmp/cliback/sim.log /tmp/cliback/run.log
}

scenario_cli_permission() {   # a device this user may not open: exit 5 at once, nothing sent
  start_sim /tmp/cliperm --out /tmp/cliperm
  grep -q '^nobody:' /etc/passwd 2>/dev/null || echo 'nobody:x:65534:65534:nobody:/tmp:/bin/sh' >> /etc/passwd
  chmod 600 /dev/hidraw*   # root's, as without the udev rule
  # The real open(2) refusal through hidapi: EACCES must survive it to be told from a device not ready.
  su -s /bin/sh nobody -c '/e2e/halvex-flash --wait 60 --main /tmp/img0' > /tmp/cliperm/run.log 2>&1; rc=$?
  stop_sim $sim; simrc=$?
  why=""
  [ $rc -eq 5 ] || why="$why exit=$rc"
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  grep -q '70-halvex-hid-iap.rules' /tmp/cliperm/run.log || why="$why rule-not-named"
  [ -e /tmp/cliperm/stage1.bin ] && why="$why flashed"
  verdict cli_permission "$why" /tmp/cliperm/sim.log /tmp/cliperm/run.log
}

run_scenarios() {
  images
  all="three_stages,closed_stdout,cable_pulled,rejected_start,window"
  all="$all,cli_three_stages,cli_list,cli_json,cli_no_device,cli_rejected,cli_never_back,cli_permission"
  for s in $(echo "${E2E_SCENARIOS:-$all}" | tr , " "); do "scenario_$s"; done
}
