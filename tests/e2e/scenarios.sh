# The end-to-end scenarios, run in the guest. Each prints "E2E <name> PASS" or
# "E2E <name> FAIL <why>" followed by the logs that tell what differed.
#
# Two ways for the emulated device to reach the host: uhid (the HID core alone), and a USB gadget
# on one of dummy_hcd's four virtual controllers, so that reports cross the USB core, usbhid and
# interrupt pipes and a reboot is a real disconnect and enumeration. The single-device scenarios
# run on both: "usb_NAME" is NAME on the gadget path ($usb is then "usb_"). The station scenarios
# need several devices on their own ports, which only the gadget path has.

usb=""

# The USB port halvex-flash names for the device on controller N: the root hub's only port.
usb_port() {
  for hub in /sys/devices/platform/dummy_hcd.$1/usb*; do echo "${hub##*/usb}-1"; done
}

port_hidraw() {   # PORT: the hidraw node of the device on that port, if there is one
  ls /sys/bus/usb/devices/$1/$1:1.0/*/hidraw 2>/dev/null | grep '^hidraw' | head -n1
}

wait_log() {   # FILE PATTERN [SECONDS]: until a line of FILE matches
  i=0
  while ! grep -q "$2" "$1" 2>/dev/null; do
    i=$((i + 1)); [ $i -gt $((${3:-20} * 10)) ] && return 1; sleep 0.1
  done
}

wait_ready() {   # LOG [PORT]: the emulator's device is up, and on the host (on PORT)
  wait_log "$1" '^READY' 30 || return 1
  i=0
  if [ -n "$2" ]; then
    while [ -z "$(port_hidraw "$2")" ]; do i=$((i + 1)); [ $i -gt 200 ] && return 1; sleep 0.1; done
  else
    while ! ls /dev/hidraw* >/dev/null 2>&1; do i=$((i + 1)); [ $i -gt 200 ] && return 1; sleep 0.1; done
  fi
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
  if [ -n "$usb" ]; then
    hid-iap-sim --gadget iap --udc dummy_udc.0 "$@" > "$dir/sim.log" 2>&1 &
    sim=$!
    wait_ready "$dir/sim.log" "$(usb_port 0)" || echo "emulator not ready" >> "$dir/sim.log"
  else
    hid-iap-sim "$@" > "$dir/sim.log" 2>&1 &
    sim=$!
    wait_ready "$dir/sim.log" || echo "emulator not ready" >> "$dir/sim.log"
  fi
}

stop_sim() { kill "$1" 2>/dev/null; wait "$1"; }

finish_sim() {   # waits up to $2 seconds for the emulator to end by itself, then stops it
  i=0
  while kill -0 "$1" 2>/dev/null && [ $i -lt $(($2 * 10)) ]; do sleep 0.1; i=$((i + 1)); done
  if kill -0 "$1" 2>/dev/null; then echo "emulator $1 still running: stopped"; kill "$1"; fi
  wait "$1"
}

images() {
  head -c 1 /dev/urandom > /tmp/img0
  head -c 4070 /dev/urandom > /tmp/img1
  head -c 307200 /dev/urandom > /tmp/img2
  head -c 20000 /dev/urandom > /tmp/img3
}

scenario_three_stages() {
  d=/tmp/${usb}three
  start_sim $d --out $d --stages 3 --reboot-ms 1500
  # Home, state folder and current folder all one empty folder, which must stay empty.
  mkdir -p $d/empty
  (cd $d/empty && HOME=$d/empty XDG_STATE_HOME=$d/empty \
    e2e-update /tmp/img0 /tmp/img1 /tmp/img2) > $d/run.log 2>&1
  finish_sim $sim 10; simrc=$?
  why=""
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  grep -q '^RESULT final=update_completed reason=- hidraw_fds=0$' $d/run.log || why="$why run-result"
  for i in 0 1 2; do
    cmp -s /tmp/img$i $d/stage$((i + 1)).bin || why="$why image$i-differs"
  done
  grep -q '^STATUS: device_ready$' $d/run.log || why="$why no-device-ready"
  # The trace goes to the console only: nothing is written to disk unless asked.
  [ -z "$(ls -A $d/empty)" ] || why="$why wrote-files"
  verdict ${usb}three_stages "$why" $d/sim.log $d/run.log
}

scenario_closed_stdout() {   # the updater's output into a pipe whose reader has gone
  d=/tmp/${usb}closed
  start_sim $d --out $d --stages 1
  e2e-update /tmp/img2 - - | head -c 1 > /dev/null
  finish_sim $sim 10; simrc=$?
  why=""
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  cmp -s /tmp/img2 $d/stage1.bin || why="$why image-differs"
  verdict ${usb}closed_stdout "$why" $d/sim.log
}

scenario_cable_pulled() {
  d=/tmp/${usb}pulled
  start_sim $d --vanish-at-block 3
  e2e-update /tmp/img3 - - > $d/run.log 2>&1
  stop_sim $sim; simrc=$?
  why=""
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  grep -q '^RESULT final=update_failed reason=device_lost hidraw_fds=0$' $d/run.log || why="$why run-result"
  grep -q '^VANISHED at block 3' $d/sim.log || why="$why never-vanished"
  grep -q 'Update complete.' $d/run.log && why="$why reported-complete"
  verdict ${usb}cable_pulled "$why" $d/sim.log $d/run.log
}

scenario_rejected_start() {
  d=/tmp/${usb}rejected
  start_sim $d --reject-start
  e2e-update /tmp/img3 - /tmp/img0 > $d/run.log 2>&1
  stop_sim $sim; simrc=$?
  why=""
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  grep -q '^RESULT final=update_failed reason=start_refused hidraw_fds=0$' $d/run.log || why="$why run-result"
  grep -q 'MCU rejected/ignored update start' $d/run.log || why="$why no-rejection-trace"
  grep -q '^STATUS: updating_firmware_stage current=2 total=2$' $d/run.log && why="$why went-on-to-stage-2"
  verdict ${usb}rejected_start "$why" $d/sim.log $d/run.log
}

scenario_window() {
  d=/tmp/${usb}window
  start_sim $d --out $d --stages 3 --reboot-ms 1500
  QT_QPA_PLATFORM=offscreen e2e-window /tmp/img2 /tmp/img1 /tmp/img0 > $d/run.log 2>&1
  winrc=$?
  finish_sim $sim 10; simrc=$?
  why=""
  [ $winrc -eq 0 ] || why="$why window-exit=$winrc"
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  grep -q '^WINDOW RESULT Update completed$' $d/run.log || why="$why window-result"
  [ "$(grep -c '^WINDOW BAR' $d/run.log)" = 3 ] || why="$why bars"
  grep '^WINDOW BAR' $d/run.log | while read -r _ _ v; do [ "${v%/*}" = "${v#*/}" ] || echo partial; done | grep -q partial && why="$why bar-not-full"
  cmp -s /tmp/img2 $d/stage1.bin || why="$why image-row1"
  cmp -s /tmp/img1 $d/stage2.bin || why="$why image-row2"
  cmp -s /tmp/img0 $d/stage3.bin || why="$why image-row3"
  verdict ${usb}window "$why" $d/sim.log $d/run.log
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
  d=/tmp/${usb}cli3
  start_sim $d --out $d --stages 3 --reboot-ms 1500
  # In German: nothing below depends on the words.
  halvex-flash --language de --main /tmp/img0 --ui /tmp/img1 --voice /tmp/img2 > $d/run.log 2>&1; rc=$?
  finish_sim $sim 10; simrc=$?
  why=""
  [ $rc -eq 0 ] || why="$why exit=$rc"
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  for i in 0 1 2; do cmp -s /tmp/img$i $d/stage$((i + 1)).bin || why="$why image$i-differs"; done
  grep -q "$(printf '\r')" $d/run.log && why="$why carriage-return-in-plain-output"
  grep -q "$(printf '\033')" $d/run.log && why="$why escape-code-in-plain-output"
  verdict ${usb}cli_three_stages "$why" $d/sim.log $d/run.log
}

scenario_cli_list() {   # the device's line names its USB port ('-' for none) and serial number
  d=/tmp/${usb}clilist
  start_sim $d --serial "SN-${usb}list"
  port=-
  [ -n "$usb" ] && port=$(usb_port 0)
  halvex-flash --list > $d/run.log 2>&1; rc=$?
  halvex-flash --list --json > $d/run.json 2>> $d/run.log; jrc=$?
  stop_sim $sim
  why=""
  [ $rc -eq 0 ] || why="$why exit=$rc"
  [ $jrc -eq 0 ] || why="$why json-exit=$jrc"
  grep -q "^\* /dev/hidraw[0-9]* 0483:5750 HID IAP  port=$port serial=SN-${usb}list\$" $d/run.log || why="$why no-hid-iap-line"
  grep -q "\"serial\":\"SN-${usb}list\"" $d/run.json || why="$why no-json-serial"
  [ -n "$usb" ] && { grep -q "\"port\":\"$port\"" $d/run.json || why="$why no-json-port"; }
  sed "s/^/${usb}CLILIST /" $d/run.json   # the host parses these
  verdict ${usb}cli_list "$why" $d/run.log $d/run.json
}

scenario_cli_json() {
  d=/tmp/${usb}clijson
  start_sim $d --out $d --stages 2 --reboot-ms 1000 --serial "SN-${usb}json"
  halvex-flash --json --main /tmp/img1 --voice /tmp/img3 > $d/run.json 2> $d/err.log; rc=$?
  finish_sim $sim 10; simrc=$?
  why=""
  [ $rc -eq 0 ] || why="$why exit=$rc"
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  cmp -s /tmp/img1 $d/stage1.bin || why="$why image1-differs"
  cmp -s /tmp/img3 $d/stage2.bin || why="$why image3-differs"
  for i in 1 3; do   # each image's SHA-256, reported before the first stage, is that of its bytes
    sum=$(sha256sum /tmp/img$i | cut -d' ' -f1)
    grep '"event":"image"' $d/run.json | grep -q "\"sha256\":\"$sum\"" || why="$why sha256-img$i"
  done
  sed "s/^/${usb}CLIJSON /" $d/run.json   # the host parses these
  verdict ${usb}cli_json "$why" $d/sim.log $d/err.log
}

scenario_cli_no_device() {
  mkdir -p /tmp/clinone
  halvex-flash --wait 2 --main /tmp/img0 > /tmp/clinone/run.log 2>&1; rc=$?
  why=""
  [ $rc -eq 3 ] || why="$why exit=$rc"
  verdict cli_no_device "$why" /tmp/clinone/run.log
}

scenario_cli_rejected() {
  d=/tmp/${usb}clirej
  start_sim $d --reject-start
  halvex-flash --verbose --main /tmp/img3 --ui /tmp/img0 > $d/run.log 2> $d/trace.log; rc=$?
  stop_sim $sim; simrc=$?
  why=""
  [ $rc -eq 1 ] || why="$why exit=$rc"
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  [ "$(grep -c '^Flashing firmware$' $d/trace.log)" = 1 ] || why="$why went-on-to-stage-2"
  grep -q '^Stage 1 of 2 failed: start_refused$' $d/trace.log || why="$why no-reason-in-trace"
  grep -q '^MCU rejected/ignored update start$' $d/trace.log || why="$why no-trace-with-verbose"
  grep -q 'MCU rejected' $d/run.log && why="$why trace-on-stdout"
  verdict ${usb}cli_rejected "$why" $d/sim.log $d/run.log $d/trace.log
}

scenario_cli_never_back() {
  d=/tmp/${usb}cliback
  start_sim $d --never-back --reboot-ms 500
  halvex-flash --json --reboot-timeout 3 --main /tmp/img0 --ui /tmp/img1 > $d/run.log 2>&1; rc=$?
  stop_sim $sim; simrc=$?
  why=""
  [ $rc -eq 4 ] || why="$why exit=$rc"
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  grep -q '"key":"wait_timeout"' $d/run.log || why="$why no-timeout-status"
  grep '"event":"run_end"' $d/run.log | grep -q '"reason":"not_back"' || why="$why no-reason"
  verdict ${usb}cli_never_back "$why" $d/sim.log $d/run.log
}

scenario_cli_permission() {   # a device this user may not open: exit 5 at once, nothing sent
  d=/tmp/${usb}cliperm
  start_sim $d --out $d
  grep -q '^nobody:' /etc/passwd 2>/dev/null || echo 'nobody:x:65534:65534:nobody:/tmp:/bin/sh' >> /etc/passwd
  chmod 600 /dev/hidraw*   # root's, as without the udev rule
  # The real open(2) refusal through hidapi: EACCES must survive it to be told from a device not ready.
  su -s /bin/sh nobody -c '/e2e/halvex-flash --wait 60 --main /tmp/img0' > $d/run.log 2>&1; rc=$?
  stop_sim $sim; simrc=$?
  why=""
  [ $rc -eq 5 ] || why="$why exit=$rc"
  [ $simrc -eq 0 ] || why="$why emulator-exit=$simrc"
  grep -q '70-halvex-hid-iap.rules' $d/run.log || why="$why rule-not-named"
  [ -e $d/stage1.bin ] && why="$why flashed"
  verdict ${usb}cli_permission "$why" $d/sim.log $d/run.log
}

# Several units at once, each a gadget on its own controller: unit N is on dummy_udc.N, and the
# host sees it on port $(usb_port N). Unit N's emulator logs to DIR/simN.log, keeps its images
# in DIR/N/ and its process id is in $unitN.

start_unit() {   # DIR N emulator options...: starts unit N (no wait)
  dir=$1 n=$2
  shift 2
  mkdir -p "$dir/$n"
  hid-iap-sim --gadget unit$n --udc dummy_udc.$n --out "$dir/$n" "$@" > "$dir/sim$n.log" 2>&1 &
  eval "unit$n=$!"
}

ready_units() {   # DIR N...: until each unit is up and its hidraw node is on the host
  dir=$1
  shift
  for n in "$@"; do
    wait_ready "$dir/sim$n.log" "$(usb_port $n)" || { echo "unit $n not ready" >> "$dir/sim$n.log"; why="$why unit$n-not-ready"; }
  done
}

end_units() {   # SECONDS N...: each unit ends by itself (or is stopped after SECONDS), without violations
  secs=$1
  shift
  for n in "$@"; do
    eval "pid=\$unit$n"
    finish_sim "$pid" "$secs"; simrc=$?
    [ $simrc -eq 0 ] || why="$why unit$n-exit=$simrc"
  done
}

stop_units() {   # N...: stops units that stay on the bus, checking for violations
  for n in "$@"; do
    eval "pid=\$unit$n"
    stop_sim "$pid"; simrc=$?
    [ $simrc -eq 0 ] || why="$why unit$n-exit=$simrc"
  done
}

same_images() {   # DIR N IMAGE...: unit N received exactly these images, stage by stage
  dir=$1 n=$2
  shift 2
  i=1
  for image in "$@"; do
    cmp -s "$image" "$dir/$n/stage$i.bin" || why="$why unit$n-stage$i-differs"
    i=$((i + 1))
  done
  [ -e "$dir/$n/stage$i.bin" ] && why="$why unit$n-extra-stage"
}

untouched() {   # DIR N...: nothing was ever sent to these units
  dir=$1
  shift
  for n in "$@"; do
    grep -q '^START' "$dir/sim$n.log" && why="$why unit$n-touched"
    grep -q '^VIOLATION' "$dir/sim$n.log" && why="$why unit$n-violation"
  done
}

summary_line() {   # LOG PORT: the station summary's row for PORT: "  PORT  SERIAL  RESULT  TIME"
  grep "^  $2  " "$1" | tail -n1
}

record_of() {   # FILE PORT SERIAL: the record lines of that unit
  grep "\"port\":\"$2\"" "$1" | grep "\"serial\":\"$3\""
}

unit_logs() {   # DIR N...: the logs verdict shows
  dir=$1
  shift
  for n in "$@"; do echo "$dir/sim$n.log"; done
}

scenario_station_parallel() {   # 4 units x 3 images at once; they come back from reboots in another order
  d=/tmp/par
  rm -rf $d
  why=""
  start_unit $d 0 --serial PAR0 --stages 3 --reboot-ms 2600
  start_unit $d 1 --serial PAR1 --stages 3 --reboot-ms 400
  start_unit $d 2 --serial PAR2 --stages 3 --reboot-ms 1800
  start_unit $d 3 --serial PAR3 --stages 3 --reboot-ms 1000
  ready_units $d 0 1 2 3
  halvex-flash --station --record $d/record.jsonl --main /tmp/img3 --ui /tmp/img1 --voice /tmp/img2 > $d/run.log 2>&1; rc=$?
  end_units 20 0 1 2 3
  [ $rc -eq 0 ] || why="$why exit=$rc"
  for n in 0 1 2 3; do
    port=$(usb_port $n)
    same_images $d $n /tmp/img3 /tmp/img1 /tmp/img2
    grep -q "^\[$port\] " $d/run.log || why="$why no-lines-for-$port"
    summary_line $d/run.log $port | grep PAR$n | grep -q completed || why="$why summary-$port"
    record_of $d/record.jsonl $port PAR$n | grep -q '"result":"completed"' || why="$why record-$port"
  done
  [ "$(grep -c . $d/record.jsonl)" = 4 ] || why="$why record-lines"
  sed 's/^/RECORD parallel /' $d/record.jsonl   # the host parses these
  verdict station_parallel "$why" $(unit_logs $d 0 1 2 3) $d/run.log
}

scenario_station_refused() {   # one unit refuses the start; the others complete
  d=/tmp/sref
  rm -rf $d
  why=""
  start_unit $d 0 --serial REF0 --stages 2 --reboot-ms 800
  start_unit $d 1 --serial REF1 --stages 2 --reboot-ms 800
  start_unit $d 2 --serial REF2 --reject-start
  start_unit $d 3 --serial REF3 --stages 2 --reboot-ms 800
  ready_units $d 0 1 2 3
  halvex-flash --station --record $d/record.jsonl --main /tmp/img3 --ui /tmp/img1 > $d/run.log 2>&1; rc=$?
  end_units 20 0 1 3
  stop_units 2
  [ $rc -eq 1 ] || why="$why exit=$rc"
  for n in 0 1 3; do
    same_images $d $n /tmp/img3 /tmp/img1
    summary_line $d/run.log $(usb_port $n) | grep -q completed || why="$why summary-unit$n"
  done
  refused=$(usb_port 2)
  [ "$(grep -c '^START' $d/sim2.log)" = 1 ] || why="$why refused-unit-started-again"
  summary_line $d/run.log $refused | grep REF2 | grep -q failed || why="$why summary-refused"
  record_of $d/record.jsonl $refused REF2 | grep '"result":"failed"' | grep -q '"reason":"start_refused"' || why="$why record-refused"
  sed 's/^/RECORD refused /' $d/record.jsonl
  verdict station_refused "$why" $(unit_logs $d 0 1 2 3) $d/run.log
}

scenario_station_pulled() {   # one cable pulled in the middle of an image; the others complete
  d=/tmp/spull
  rm -rf $d
  why=""
  start_unit $d 0 --serial PUL0 --stages 2 --reboot-ms 800
  start_unit $d 1 --serial PUL1 --vanish-at-block 5
  start_unit $d 2 --serial PUL2 --stages 2 --reboot-ms 800
  start_unit $d 3 --serial PUL3 --stages 2 --reboot-ms 800
  ready_units $d 0 1 2 3
  halvex-flash --station --record $d/record.jsonl --main /tmp/img3 --ui /tmp/img1 > $d/run.log 2>&1; rc=$?
  end_units 20 0 2 3
  stop_units 1
  [ $rc -eq 1 ] || why="$why exit=$rc"
  for n in 0 2 3; do
    same_images $d $n /tmp/img3 /tmp/img1
    summary_line $d/run.log $(usb_port $n) | grep -q completed || why="$why summary-unit$n"
  done
  pulled=$(usb_port 1)
  grep -q '^VANISHED at block 5' $d/sim1.log || why="$why never-vanished"
  summary_line $d/run.log $pulled | grep PUL1 | grep -q failed || why="$why summary-pulled"
  record_of $d/record.jsonl $pulled PUL1 | grep '"result":"failed"' | grep -q '"reason":"device_lost"' || why="$why record-pulled"
  sed 's/^/RECORD pulled /' $d/record.jsonl
  verdict station_pulled "$why" $(unit_logs $d 0 1 2 3) $d/run.log
}

scenario_usb_choose() {   # --port, then --serial: the chosen unit alone, followed through its reboots
  d=/tmp/choose
  rm -rf $d
  why=""
  start_unit $d 0 --serial CHO0
  start_unit $d 1 --serial CHO1 --stages 2 --reboot-ms 1200
  start_unit $d 2 --serial CHO2 --stages 1
  ready_units $d 0 1 2
  # While unit 1 reboots, units 0 and 2 stay on the bus as HID IAP: the flasher must wait for port 1's.
  halvex-flash --port $(usb_port 1) --main /tmp/img3 --ui /tmp/img1 > $d/port.log 2>&1; rc=$?
  [ $rc -eq 0 ] || why="$why port-exit=$rc"
  halvex-flash --serial CHO2 --main /tmp/img1 > $d/serial.log 2>&1; rc=$?
  [ $rc -eq 0 ] || why="$why serial-exit=$rc"
  end_units 20 1 2
  same_images $d 1 /tmp/img3 /tmp/img1
  same_images $d 2 /tmp/img1
  untouched $d 0
  stop_units 0
  verdict usb_choose "$why" $(unit_logs $d 0 1 2) $d/port.log $d/serial.log
}

scenario_usb_ambiguous() {   # two units, no choice: refused before either is touched
  d=/tmp/ambig
  rm -rf $d
  why=""
  start_unit $d 0 --serial AMB0
  start_unit $d 1 --serial AMB1
  ready_units $d 0 1
  halvex-flash --main /tmp/img0 > $d/run.log 2>&1; rc=$?
  [ $rc -eq 2 ] || why="$why exit=$rc"
  for n in 0 1; do grep -q "$(usb_port $n)" $d/run.log || why="$why port-of-unit$n-not-named"; done
  untouched $d 0 1
  stop_units 0 1
  verdict usb_ambiguous "$why" $(unit_logs $d 0 1) $d/run.log
}

scenario_usb_port_lock() {   # a second flasher on a port being flashed is refused at once
  d=/tmp/lock
  rm -rf $d
  why=""
  # Slow acknowledgements: the first flasher is surely still at work when the second comes.
  start_unit $d 0 --serial LCK0 --stages 2 --reboot-ms 800 --ack-delay-ms 20
  ready_units $d 0
  port=$(usb_port 0)
  halvex-flash --port $port --main /tmp/img2 --ui /tmp/img1 > $d/first.log 2>&1 &
  first=$!
  wait_log $d/sim0.log '^START stage 1' 30 || why="$why first-never-started"
  halvex-flash --port $port --main /tmp/img0 > $d/second.log 2>&1; rc=$?
  kill -0 $first 2>/dev/null || why="$why second-waited-for-the-first"
  wait $first; firstrc=$?
  end_units 20 0
  [ $rc -eq 6 ] || why="$why second-exit=$rc"
  [ $firstrc -eq 0 ] || why="$why first-exit=$firstrc"
  grep -q "process $first (halvex-flash)" $d/second.log || why="$why holder-not-named"
  same_images $d 0 /tmp/img2 /tmp/img1
  verdict usb_port_lock "$why" $(unit_logs $d 0) $d/first.log $d/second.log
}

scenario_station_same_serial() {   # every unit with one serial number: ports tell them apart
  d=/tmp/same
  rm -rf $d
  why=""
  for n in 0 1 2 3; do start_unit $d $n --serial SAME --stages 2 --reboot-ms $((600 + 300 * n)); done
  ready_units $d 0 1 2 3
  halvex-flash --station --record $d/record.jsonl --main /tmp/img1 --ui /tmp/img3 > $d/run.log 2>&1; rc=$?
  end_units 20 0 1 2 3
  [ $rc -eq 0 ] || why="$why exit=$rc"
  for n in 0 1 2 3; do
    same_images $d $n /tmp/img1 /tmp/img3
    summary_line $d/run.log $(usb_port $n) | grep -q completed || why="$why summary-unit$n"
    [ "$(record_of $d/record.jsonl $(usb_port $n) SAME | grep -c '"result":"completed"')" = 1 ] || why="$why record-unit$n"
  done
  verdict station_same_serial "$why" $(unit_logs $d 0 1 2 3) $d/run.log
}

record_count() { grep -c . "$1" 2>/dev/null || echo 0; }

wait_records() {   # FILE COUNT SECONDS: until FILE holds COUNT lines
  i=0
  while [ "$(record_count "$1")" -lt "$2" ]; do
    i=$((i + 1)); [ $i -gt $(($3 * 10)) ] && return 1; sleep 0.1
  done
}

scenario_station_continuous() {   # units flashed as they are plugged in, until SIGTERM
  d=/tmp/cont
  rm -rf $d
  why=""
  # Each good unit comes back after its last stage as its application, which must be left alone.
  start_unit $d 0 --serial CON0 --stages 2 --reboot-ms 700 --app "Halvex App"
  start_unit $d 1 --serial CON1 --stages 2 --reboot-ms 700 --app "Halvex App" --plug-on-signal
  start_unit $d 2 --serial CON2 --reject-start --plug-on-signal
  start_unit $d 3 --serial CON3 --stages 2 --reboot-ms 700 --app "Halvex App" --plug-on-signal
  ready_units $d 0
  halvex-flash --station --continuous --record $d/record.jsonl --main /tmp/img3 --ui /tmp/img1 > $d/run.log 2>&1 &
  station=$!
  # The others are plugged in while the station is at work.
  wait_log $d/sim0.log '^START stage 1' 30 || why="$why unit0-never-started"
  kill -USR1 $unit1 $unit2
  wait_log $d/sim1.log '^START stage 1' 30 || why="$why unit1-never-started"
  kill -USR1 $unit3
  ready_units $d 1 2 3
  wait_records $d/record.jsonl 4 120 || why="$why not-4-records"
  for n in 0 1 3; do wait_log $d/sim$n.log '^APPLICATION' 20 || why="$why unit$n-no-application"; done
  # Unit 3 is unplugged and a new unit takes its place on the port: flashed in its turn.
  stop_units 3
  start_unit $d/new 3 --serial CON3-NEW --stages 2 --reboot-ms 700 --app "Halvex App" --plug-in-ms 1000
  wait_log $d/new/sim3.log '^START stage 1' 60 || why="$why replacement-never-started"
  # Stopped while the new unit is flashed: no unit is taken any more, the running one finishes.
  kill -TERM $station
  stop_units 0
  start_unit $d/late 0 --serial CON0-LATE
  wait $station; rc=$?
  [ $rc -eq 1 ] || why="$why exit=$rc"   # the refused unit failed
  for n in 0 1 3; do same_images $d $n /tmp/img3 /tmp/img1; done
  same_images $d/new 3 /tmp/img3 /tmp/img1
  [ "$(grep -c '^START' $d/sim2.log)" = 1 ] || why="$why refused-unit-tried-again"
  [ "$(record_count $d/record.jsonl)" = 5 ] || why="$why records=$(record_count $d/record.jsonl)"
  record_of $d/record.jsonl $(usb_port 2) CON2 | grep -q '"reason":"start_refused"' || why="$why record-refused"
  record_of $d/record.jsonl $(usb_port 3) CON3-NEW | grep -q '"result":"completed"' || why="$why record-replacement"
  wait_ready $d/late/sim0.log "$(usb_port 0)" || why="$why late-unit-not-ready"
  untouched $d/late 0
  stop_units 0 1 2 3
  sed 's/^/RECORD continuous /' $d/record.jsonl
  verdict station_continuous "$why" $(unit_logs $d 0 1 2 3) $d/new/sim3.log $d/late/sim0.log $d/run.log
}

# One port, two units: unit 0 leaves the bus for good (its emulator ends: a pulled cable), and at
# once another unit with another serial number is plugged into the same port in its place. The
# same controller is the same port, and the newcomer's enumeration is what a reboot's looks like.
replace_unit() {   # DIR N emulator options...: once unit N has left for good, another on its port (DIR/next)
  base=$1 gone=$2
  shift 2
  end_units 60 "$gone"
  start_unit "$base/next" "$gone" "$@"
}

scenario_usb_unit_changed() {   # another unit on the port during a reboot: the run fails, the newcomer is sent nothing
  d=/tmp/changed
  rm -rf $d
  why=""
  # Unit A takes its first image, reboots, and unit B comes back on its port instead.
  start_unit $d 0 --serial CHG-A --stages 1
  ready_units $d 0
  port=$(usb_port 0)
  # A flasher that waited for A to come back would end only at the reboot timeout (exit 4).
  halvex-flash --json --port $port --reboot-timeout 60 --record $d/record.jsonl --main /tmp/img3 --ui /tmp/img1 \
    > $d/run.json 2> $d/run.log &
  flash=$!
  replace_unit $d 0 --serial CHG-B --stages 2 --reboot-ms 700
  ready_units $d/next 0
  wait $flash; rc=$?
  [ $rc -eq 1 ] || why="$why exit=$rc"
  same_images $d 0 /tmp/img3   # A: its first stage and nothing after
  untouched $d/next 0          # B: not one report
  grep '"event":"run_end"' $d/run.json | grep '"exit_code":1,' | grep -q '"reason":"unit_changed"' || why="$why run-end"
  # Every event about the run's device is about A: B was never taken for it.
  grep -q '"serial":"CHG-B"' $d/run.json && why="$why events-name-unit-b"
  [ "$(record_count $d/record.jsonl)" = 1 ] || why="$why records=$(record_count $d/record.jsonl)"
  # Its second stage never began: it failed as unit_changed, in the record and in the unit's result.
  record_of $d/record.jsonl $port CHG-A | grep '"result":"failed"' | grep '"reason":"unit_changed"' \
    | grep -q '"outcome":"failed","reason":"unit_changed"' || why="$why record"
  stop_units 0
  sed 's/^/RECORD changed /' $d/record.jsonl   # the host parses these
  sed 's/^/CHANGED /' $d/run.json
  verdict usb_unit_changed "$why" $(unit_logs $d 0) $d/next/sim0.log $d/run.log $d/run.json
}

scenario_usb_serial_less_changed() {   # a unit with no serial number, another with one in its place during its reboot
  d=/tmp/nbchanged
  rm -rf $d
  why=""
  # Unit A has no serial number; it takes its first image, reboots, and SER-NB comes back in its place.
  start_unit $d 0 --stages 1
  ready_units $d 0
  port=$(usb_port 0)
  halvex-flash --json --port $port --reboot-timeout 60 --record $d/record.jsonl --main /tmp/img3 --ui /tmp/img1 \
    > $d/run.json 2> $d/run.log &
  flash=$!
  replace_unit $d 0 --serial SER-NB --stages 2 --reboot-ms 700
  ready_units $d/next 0
  wait $flash; rc=$?
  [ $rc -eq 1 ] || why="$why exit=$rc"
  same_images $d 0 /tmp/img3   # A: its first stage and nothing after
  untouched $d/next 0          # SER-NB: not one report
  grep '"event":"run_end"' $d/run.json | grep '"exit_code":1,' | grep -q '"reason":"unit_changed"' || why="$why run-end"
  grep -q '"serial":"SER-NB"' $d/run.json && why="$why events-name-the-newcomer"
  [ "$(record_count $d/record.jsonl)" = 1 ] || why="$why records=$(record_count $d/record.jsonl)"
  record_of_nameless $d/record.jsonl $port | grep '"result":"failed"' | grep '"reason":"unit_changed"' \
    | grep -q '"outcome":"failed","reason":"unit_changed"' || why="$why record"
  stop_units 0
  sed 's/^/RECORD nbchanged /' $d/record.jsonl
  sed 's/^/NBCHANGED /' $d/run.json
  verdict usb_serial_less_changed "$why" $(unit_logs $d 0) $d/next/sim0.log $d/run.log $d/run.json
}

record_of_nameless() {   # FILE PORT: the record lines of the units on PORT with no serial number
  grep "\"port\":\"$2\"" "$1" | grep '"serial":null'
}

scenario_station_unit_changed() {   # a continuous station: the unit in another's place is a unit of its own
  d=/tmp/schanged
  rm -rf $d
  why=""
  start_unit $d 0 --serial SWP-A --stages 1
  ready_units $d 0
  port=$(usb_port 0)
  halvex-flash --station --continuous --port $port --record $d/record.jsonl --main /tmp/img3 --ui /tmp/img1 \
    > $d/run.log 2>&1 &
  station=$!
  # B comes back as its application after its last stage: it must not be flashed again.
  replace_unit $d 0 --serial SWP-B --stages 2 --reboot-ms 700 --app "Halvex App"
  wait_records $d/record.jsonl 2 120 || why="$why not-2-records"
  wait_log $d/next/sim0.log '^APPLICATION' 30 || why="$why unit-b-no-application"
  kill -TERM $station
  wait $station; rc=$?
  [ $rc -eq 1 ] || why="$why exit=$rc"   # A failed
  same_images $d 0 /tmp/img3
  same_images $d/next 0 /tmp/img3 /tmp/img1
  [ "$(grep -c '^START' $d/next/sim0.log)" = 2 ] || why="$why unit-b-started-$(grep -c '^START' $d/next/sim0.log)-times"
  [ "$(record_count $d/record.jsonl)" = 2 ] || why="$why records=$(record_count $d/record.jsonl)"
  record_of $d/record.jsonl $port SWP-A | grep '"result":"failed"' | grep -q '"reason":"unit_changed"' || why="$why record-a"
  record_of $d/record.jsonl $port SWP-B | grep -q '"result":"completed"' || why="$why record-b"
  stop_units 0
  sed 's/^/RECORD schanged /' $d/record.jsonl
  verdict station_unit_changed "$why" $(unit_logs $d 0) $d/next/sim0.log $d/run.log
}

scenario_station_final_reboot() {   # a unit pulled in its final reboot, the next one plugged in at once
  d=/tmp/final
  rm -rf $d
  why=""
  # A completes and leaves the bus in the reboot after its last stage, for good.
  start_unit $d 0 --serial FIN-A --stages 2 --reboot-ms 700
  ready_units $d 0
  port=$(usb_port 0)
  halvex-flash --station --continuous --port $port --record $d/record.jsonl --main /tmp/img3 --ui /tmp/img1 \
    > $d/run.log 2>&1 &
  station=$!
  # B is on the port while A would still be rebooting: a new unit, not A coming back.
  replace_unit $d 0 --serial FIN-B --stages 2 --reboot-ms 700 --app "Halvex App"
  wait_records $d/record.jsonl 2 120 || why="$why not-2-records"
  wait_log $d/next/sim0.log '^APPLICATION' 30 || why="$why unit-b-no-application"
  kill -TERM $station
  wait $station; rc=$?
  [ $rc -eq 0 ] || why="$why exit=$rc"
  same_images $d 0 /tmp/img3 /tmp/img1
  same_images $d/next 0 /tmp/img3 /tmp/img1
  [ "$(grep -c '^START' $d/next/sim0.log)" = 2 ] || why="$why unit-b-started-$(grep -c '^START' $d/next/sim0.log)-times"
  [ "$(record_count $d/record.jsonl)" = 2 ] || why="$why records=$(record_count $d/record.jsonl)"
  for serial in FIN-A FIN-B; do
    record_of $d/record.jsonl $port $serial | grep -q '"result":"completed"' || why="$why record-$serial"
  done
  stop_units 0
  sed 's/^/RECORD final /' $d/record.jsonl
  verdict station_final_reboot "$why" $(unit_logs $d 0) $d/next/sim0.log $d/run.log
}

scenario_usb_bench() {   # figures on the gadget path, not a pass/fail test of their own
  d=/tmp/ubench
  rm -rf $d
  why=""
  mkdir -p $d
  head -c 1048576 /dev/urandom > $d/image
  # One unit: the engine's stage against a bare hidapi loop, both over usbhid.
  start_unit $d 0 --stages 18 --reboot-ms 500
  ready_units $d 0
  e2e-throughput $d/image > $d/throughput.log 2>&1 || why="$why throughput-exit=$?"
  end_units 10 0
  sed -n 's/^THROUGHPUT /THROUGHPUT usb: /p' $d/throughput.log
  # 1 to 4 units at once through a station, the same images and reboot times: the time of the
  # whole run, and halvex-flash's CPU time and peak memory (from wait4, all threads).
  echo "BENCH usb station: units  seconds  x1-unit  KiB/s-each  cpu-s  cpu-s/unit  peak-KiB"
  for k in 1 2 3 4; do
    units=""
    n=0
    while [ $n -lt $k ]; do
      start_unit $d/k$k $n --serial B$k$n --stages 2 --reboot-ms 500
      units="$units $n"; n=$((n + 1))
    done
    ready_units $d/k$k $units
    if [ $k = 1 ]; then
      p=$(usb_port 0)
      speed=$(cat /sys/bus/usb/devices/$p/speed)
      interval=$(cat /sys/bus/usb/devices/$p/$p:1.0/ep_*/interval | sort -u | tr '\n' ' ')
    fi
    busybox time -o $d/time$k -f '%e %U %S %M' halvex-flash --station --main $d/image --ui /tmp/img3 > $d/station$k.log 2>&1 \
      || why="$why station$k-exit=$?"
    end_units 10 $units
    for n in $units; do same_images $d/k$k $n $d/image /tmp/img3; done
    read -r secs user sys peak <<EOF
$(tail -n1 $d/time$k)
EOF
    [ $k = 1 ] && one=$secs
    awk -v k=$k -v t=$secs -v one=$one -v u=$user -v s=$sys -v m=$peak -v bytes=$((1048576 + 20000)) \
      'BEGIN { printf "BENCH usb station: %5d  %7.2f  %7.3f  %10.1f  %5.2f  %10.3f  %8d\n",
               k, t, t / one, bytes / 1024 / t, u + s, (u + s) / k, m }'
  done
  # What one full-speed interrupt pipe carries at most: a 64-byte report per 1 ms frame, each
  # way; 32 reports carry a frame of 2035 image bytes.
  echo "BENCH usb limit: one 64-byte report per 1 ms frame = 62.5 KiB/s of reports, $(awk 'BEGIN { printf "%.1f", 2035 / 32 * 1000 / 1024 }') KiB/s of image"
  echo "BENCH usb link: $speed Mbit/s, interrupt endpoints polled every $interval"
  verdict usb_bench "$why" $d/throughput.log $(unit_logs $d/k4 0 1 2 3) $d/station4.log
}

# The station as its service runs it, under systemd as PID 1 (see run_systemd_scenarios): the
# packages' unit, sysusers.d files and udev rule as they install them, with systemd-sysusers,
# systemd-udevd and the journal running; a configuration made from the example, systemctl to
# start and stop it, journalctl to read back what it told the journal.
scenario_station_service() {
  d=/tmp/service
  rm -rf $d
  mkdir -p $d
  why=""
  svc=halvex-station@line1
  record=/var/lib/halvex-station/units.jsonl
  grep -q " /sys/kernel/config " /proc/mounts || mount -t configfs configfs /sys/kernel/config
  # The users systemd-sysusers made at boot from the packages' files.
  uid=$(awk -F: '$1 == "halvex-station" { print $3 }' /etc/passwd)
  gid=$(awk -F: '$1 == "halvex-station" { print $4 }' /etc/passwd)
  iap=$(awk -F: '$1 == "halvex-iap" { print $3 }' /etc/group)
  [ -n "$uid" ] && [ "$uid" != 0 ] || why="$why no-user-halvex-station"
  [ -n "$iap" ] || why="$why no-group-halvex-iap"
  awk -F: '$1 == "halvex-iap" { print $4 }' /etc/group | tr , '\n' | grep -qx halvex-station || why="$why user-not-in-halvex-iap"
  # The images where the service sees them: its /tmp is its own.
  fw=/srv/halvex-firmware
  mkdir -p $fw
  head -c 20000 /dev/urandom > $fw/main.bin
  head -c 4070 /dev/urandom > $fw/voice.bin
  # Unit 0 is there when the station starts; unit 1 is plugged in while it runs, so that hot plug
  # reaches it through the sandbox.
  start_unit $d 0 --serial SVC0 --stages 2 --reboot-ms 900
  start_unit $d 1 --serial SVC1 --stages 2 --reboot-ms 600 --plug-on-signal
  ready_units $d 0
  # The rule's group and mode on the node, applied by udevd (devtmpfs makes it root's, 0600).
  i=0
  while [ "$(ls -ln /dev/$(port_hidraw $(usb_port 0)) 2>/dev/null | awk '{ print $1, $4 }')" != "crw-rw---- $iap" ]; do
    i=$((i + 1)); [ $i -gt 200 ] && { why="$why node-not-halvex-iap"; break; }; sleep 0.1
  done
  mkdir -p /etc/halvex-station
  sed -e "s|^MAIN=.*|MAIN=$fw/main.bin|" -e "s|^UI=.*|UI=|" -e "s|^VOICE=.*|VOICE=$fw/voice.bin|" \
    -e "s|^MAIN_SHA256=.*|MAIN_SHA256=$(sha256sum $fw/main.bin | cut -d' ' -f1)|" \
    -e "s|^PORTS=.*|PORTS=$(usb_port 0),$(usb_port 1)|" -e "s|^RECORD=.*|RECORD=$record|" \
    -e "s|^BOARD=.*|BOARD=8470|" -e "s|^PORT_NAMES=.*|PORT_NAMES=$(usb_port 0)=Slot A, left;$(usb_port 1)=Slot B|" \
    /usr/share/doc/halvex-flash/examples/halvex-station.conf > /etc/halvex-station/line1.conf
  # As the README says to.
  systemctl enable --now $svc > $d/systemctl.log 2>&1 || why="$why enable-exit=$?"
  main=$(systemctl show -p MainPID --value $svc)   # not $pid: end_units sets that
  if [ -n "$main" ] && [ "$main" != 0 ] && [ -r /proc/$main/status ]; then
    cp /proc/$main/status $d/status
    # Its own user, never root, with the udev rule's group; and the unit's sandbox around it.
    [ "$(awk '/^Uid:/ { print $2, $3, $4, $5 }' $d/status)" = "$uid $uid $uid $uid" ] || why="$why not-its-user"
    [ "$(awk '/^Gid:/ { print $2, $3, $4, $5 }' $d/status)" = "$gid $gid $gid $gid" ] || why="$why not-its-group"
    awk '/^Groups:/' $d/status | grep -qw "$iap" || why="$why not-in-halvex-iap"
    grep -q '^NoNewPrivs:[[:space:]]*1$' $d/status || why="$why new-privileges"
    grep -q '^Seccomp:[[:space:]]*2$' $d/status || why="$why no-system-call-filter"
    grep -q '^CapBnd:[[:space:]]*0*$' $d/status || why="$why capabilities"
    grep -q '^Umask:[[:space:]]*0027$' $d/status || why="$why umask"
    # Read-only but for its state directory, where its records go.
    awk '$5 == "/" { print $6 }' /proc/$main/mountinfo | grep -q '^ro' || why="$why root-writable"
  else
    why="$why not-running(pid=$main)"
  fi
  kill -USR1 $unit1
  ready_units $d 1
  wait_records $record 2 120 || why="$why not-2-records"
  # The web board answers on loopback, through the unit's address filter, with both slots passed.
  # (busybox's nc: Debian 12's busybox wget crashes, here and on the host alike.)
  i=0
  until printf 'GET /state.json HTTP/1.0\r\nHost: 127.0.0.1:8470\r\n\r\n' |
    busybox nc -w 3 127.0.0.1 8470 > $d/state.json 2>$d/wget.log && grep -q '"passed":2' $d/state.json; do
    i=$((i + 1)); [ $i -gt 20 ] && { why="$why board-not-answering"; break; }; sleep 0.5
  done
  grep -q '"name":"Slot A, left"' $d/state.json 2>/dev/null || why="$why board-slot-names"
  case $why in
    *board-*) { cat $d/wget.log; busybox ip addr; cat /proc/net/tcp /proc/net/tcp6; } >> $d/board.log 2>&1 ;;
  esac
  end_units 20 0 1
  # Stopped with no unit left: a clean stop, its exit status 0.
  systemctl stop $svc >> $d/systemctl.log 2>&1 || why="$why stop-exit=$?"
  systemctl show -p ExecMainPID -p ExecMainCode -p ExecMainStatus -p Result $svc > $d/show
  for want in "ExecMainPID=$main" ExecMainCode=1 ExecMainStatus=0 Result=success; do
    grep -qx "$want" $d/show || why="$why not-$want"
  done
  same_images $d 0 $fw/main.bin $fw/voice.bin
  same_images $d 1 $fw/main.bin $fw/voice.bin
  [ "$(record_count $record)" = 2 ] || why="$why records=$(record_count $record)"
  for n in 0 1; do
    record_of $record $(usb_port $n) SVC$n | grep -q '"result":"completed"' || why="$why record-unit$n"
  done
  [ "$(ls -ln $record | awk '{ print $3 }')" = "$uid" ] || why="$why record-not-its-user's"
  # The journal: each unit's start and completion, sent by the service's process as its user.
  for n in 0 1; do
    for id in aab2cf8bb419499780905d993900f0cd e125de60a67a45a9a492227ad384926c; do
      i=0
      while [ "$(journalctl --no-pager -o export MESSAGE_ID=$id _SYSTEMD_UNIT=$svc.service _UID=$uid \
                 HALVEX_STATION=line1 HALVEX_PORT=$(usb_port $n) HALVEX_SERIAL=SVC$n | grep -c '^MESSAGE_ID=')" != 1 ]; do
        i=$((i + 1)); [ $i -gt 30 ] && { why="$why unit$n-journal-$id"; break; }; sleep 1
      done
    done
  done
  journalctl --no-pager -o cat -u $svc > $d/service.log 2>&1
  case $why in *board-*) grep -i 'board' $d/service.log >> $d/board.log ;; esac
  grep -q 'cannot go to the journal' $d/service.log && why="$why journal-refused"
  # Nothing at warning or worse about the unit: systemd applied all of it, and the station erred nowhere.
  journalctl --no-pager -q -p warning -u $svc > $d/warnings 2>&1
  [ -s $d/warnings ] && why="$why warnings"
  [ -n "$why" ] && { ls -ln /dev/hidraw* $record; cat $d/show /etc/halvex-station/line1.conf; } >> $d/systemctl.log 2>&1
  touch $d/board.log
  verdict station_service "$why" $(unit_logs $d 0 1) $d/service.log $d/warnings $d/systemctl.log $d/board.log
}

# A station set up with a signed release (made on the host, see run-e2e.sh): one whose manifest
# was edited after signing keeps the service from starting, exit 2, which systemd does not restart,
# with the refusal in the journal and nothing sent; the good one, taken up by a restart, is
# flashed, and its record and journal entries name it.
scenario_station_release() {
  d=/tmp/release
  rm -rf $d
  mkdir -p $d
  why=""
  svc=halvex-station@line2
  record=/var/lib/halvex-station/release.jsonl
  releases=/srv/halvex-releases
  keys=/etc/halvex-station/keys
  grep -q " /sys/kernel/config " /proc/mounts || mount -t configfs configfs /sys/kernel/config
  [ -e $releases/good/release.json.minisig ] || why="$why no-release-from-the-host"
  key_id=$(cat $releases/key_id 2>/dev/null)
  iap=$(awk -F: '$1 == "halvex-iap" { print $3 }' /etc/group)
  start_unit $d 0 --serial REL0 --stages 2 --reboot-ms 900
  ready_units $d 0
  i=0
  while [ "$(ls -ln /dev/$(port_hidraw $(usb_port 0)) 2>/dev/null | awk '{ print $4 }')" != "$iap" ]; do
    i=$((i + 1)); [ $i -gt 200 ] && { why="$why node-not-halvex-iap"; break; }; sleep 0.1
  done
  mkdir -p /etc/halvex-station
  # The images' keys left empty, the release and its keys in their place.
  sed -e "s|^MAIN=.*|MAIN=|" -e "s|^UI=.*|UI=|" -e "s|^VOICE=.*|VOICE=|" \
    -e "s|^RELEASE=.*|RELEASE=$releases/edited/release.json|" \
    -e "s|^TRUST=.*|TRUST=$keys/development.pub;$keys/production.pub|" \
    -e "s|^PORTS=.*|PORTS=$(usb_port 0)|" -e "s|^RECORD=.*|RECORD=$record|" \
    /usr/share/doc/halvex-flash/examples/halvex-station.conf > /etc/halvex-station/line2.conf
  # Its process starts, then refuses the release.
  systemctl start $svc > $d/systemctl.log 2>&1
  i=0
  while [ "$(systemctl show -p ActiveState --value $svc)" != failed ]; do
    i=$((i + 1)); [ $i -gt 300 ] && { why="$why never-failed"; break; }; sleep 0.1
  done
  sleep 7   # past RestartSec=: a restart would have come by now
  systemctl show -p ExecMainCode -p ExecMainStatus -p Result -p NRestarts -p ActiveState $svc > $d/refused.show
  for want in ExecMainCode=1 ExecMainStatus=2 Result=exit-code NRestarts=0 ActiveState=failed; do
    grep -qx "$want" $d/refused.show || why="$why refused-not-$want"
  done
  journalctl --no-pager -o cat -u $svc > $d/refused.log 2>&1
  grep -qF "halvex-flash: $releases/edited/release.json.minisig: the signature does not verify with the key Production line 2026 ($key_id)" \
    $d/refused.log || why="$why refusal-not-in-journal"
  untouched $d 0
  # The good release, taken up by a restart.
  sed -i "s|^RELEASE=.*|RELEASE=$releases/good/release.json|" /etc/halvex-station/line2.conf
  systemctl restart $svc >> $d/systemctl.log 2>&1 || why="$why restart-exit=$?"
  wait_records $record 1 120 || why="$why no-record"
  end_units 20 0
  systemctl stop $svc >> $d/systemctl.log 2>&1 || why="$why stop-exit=$?"
  same_images $d 0 $releases/good/main.bin $releases/good/voice.bin
  sha=$(sha256sum $releases/good/release.json | cut -d' ' -f1)
  named="\"release\":{\"version\":\"2.4.1\",\"manifest_sha256\":\"$sha\",\"key\":\"Production line 2026\",\"key_id\":\"$key_id\"}"
  record_of $record $(usb_port 0) REL0 | grep -qF "$named" || why="$why record-release"
  i=0
  while [ "$(journalctl --no-pager -o export MESSAGE_ID=e125de60a67a45a9a492227ad384926c _SYSTEMD_UNIT=$svc.service \
             HALVEX_SERIAL=REL0 HALVEX_RELEASE_VERSION=2.4.1 "HALVEX_RELEASE_KEY=Production line 2026" \
             HALVEX_RELEASE_KEY_ID=$key_id HALVEX_RELEASE_MANIFEST_SHA256=$sha | grep -c '^MESSAGE_ID=')" != 1 ]; do
    i=$((i + 1)); [ $i -gt 30 ] && { why="$why journal-release"; break; }; sleep 1
  done
  journalctl --no-pager -o cat -u $svc > $d/service.log 2>&1
  grep -qF "Release 2.4.1, signed with the key Production line 2026 ($key_id)" $d/service.log || why="$why release-not-said"
  [ -n "$why" ] && { cat $d/refused.show /etc/halvex-station/line2.conf $record; ls -lnR $releases $keys; } >> $d/systemctl.log 2>&1
  verdict station_release "$why" $(unit_logs $d 0) $d/refused.log $d/service.log $d/systemctl.log
}

# Those that run under systemd, once the others are done (the guest's /init then boots it).
systemd_only=",station_service,station_release,"

timed() {   # SCENARIO: runs it, then says how long it took
  began=$(cut -d' ' -f1 /proc/uptime)
  # usb_NAME: scenario NAME on the gadget path, unless it exists in its own right.
  if type "scenario_$1" >/dev/null 2>&1; then
    usb=""; "scenario_$1"
  else
    usb=usb_; "scenario_${1#usb_}"
  fi
  usb=""
  echo "E2E TIME $1 $(awk -v a="$began" -v b="$(cut -d' ' -f1 /proc/uptime)" 'BEGIN { printf "%.1f s", b - a }')"
}

run_scenarios() {   # sets systemd_scenarios: those left for run_systemd_scenarios
  images
  single="three_stages,closed_stdout,cable_pulled,rejected_start,window"
  single="$single,cli_three_stages,cli_list,cli_json,cli_rejected,cli_never_back,cli_permission"
  all="$single,cli_no_device,usb_$(echo $single | sed 's/,/,usb_/g')"
  all="$all,usb_choose,usb_ambiguous,usb_port_lock,usb_unit_changed,usb_serial_less_changed"
  all="$all,station_parallel,station_refused,station_pulled,station_same_serial,station_continuous"
  all="$all,station_unit_changed,station_final_reboot,station_service,station_release"
  systemd_scenarios=""
  for s in $(echo "${E2E_SCENARIOS:-$all}" | tr , " "); do
    case $systemd_only in
      *",$s,"*)
        if [ -e /e2e/no-systemd ]; then
          echo "E2E $s FAIL cannot run without systemd in the guest: $(cat /e2e/no-systemd)"
        else
          systemd_scenarios="${systemd_scenarios:+$systemd_scenarios,}$s"
        fi ;;
      *) timed "$s" ;;
    esac
  done
}

run_systemd_scenarios() {   # in e2e-scenarios.service, under systemd
  echo "E2E SYSTEMD $(systemctl --version | head -n1)"
  for s in $(echo "$E2E_SCENARIOS" | tr , " "); do timed "$s"; done
  echo "E2E FINISHED"
}
