#!/usr/bin/env bash
# Boots a small virtual machine with Debian's kernel, the device emulator and the updater's
# end-to-end programs, and checks the verdicts the guest prints on its serial console. The guest
# runs its scenarios from a busybox /init, then boots systemd for those that need it.
#   run-e2e.sh WORK_DIR SIM UPDATE WINDOW FLASH [SCENARIO...]
# Exit status: 0 all passed, 1 a scenario failed, 77 QEMU cannot start here (skipped).
set -euo pipefail

work=$1 sim=$2 update=$3 window=$4 flash=$5
shift 5
scenarios="$*"
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)

qemu=$(command -v qemu-system-x86_64 || true)
if [[ -z $qemu ]]; then
  echo "qemu-system-x86_64 is not installed: skipping"
  exit 77
fi

# Debian's own kernel and modules, unpacked into the build tree; nothing is installed on the host.
kernel_dir=$work/kernel
if [[ ! -f $kernel_dir/ready ]]; then
  rm -rf "$kernel_dir" && mkdir -p "$kernel_dir/debs"
  (cd "$kernel_dir/debs" && apt-get download linux-image-amd64 >/dev/null)
  versioned=$(dpkg-deb -f "$kernel_dir"/debs/linux-image-amd64_*.deb Depends | grep -o 'linux-image-[0-9][^ ,]*' | head -n1)
  (cd "$kernel_dir/debs" && apt-get download "$versioned" >/dev/null)
  dpkg-deb -x "$kernel_dir"/debs/"$versioned"_*.deb "$kernel_dir/x"
  rm -rf "$kernel_dir/debs"
  touch "$kernel_dir/ready"
fi
vmlinuz=$(ls "$kernel_dir"/x/boot/vmlinuz-* | head -n1)
modules=$(ls -d "$kernel_dir"/x/lib/modules/* | head -n1)

# The kernel modules the guest loads, each after those it needs (modules.dep, made here once:
# the package leaves that to its installer). uhid for the emulated device, and the USB path:
# dummy_hcd's virtual controllers, configfs HID gadgets, and usbhid on the host side.
[[ -f $modules/modules.dep ]] || busybox depmod -b "$kernel_dir/x" "$(basename "$modules")"
declare -A module_seen=()
module_order=()
add_module() {   # NAME: its dependencies first, then itself
  local name=$1 line dep
  [[ -n ${module_seen[$name]:-} ]] && return
  module_seen[$name]=1
  line=$(grep -E "(^|/)$name\.ko(\.[a-z]+)?:" "$modules/modules.dep" | head -n1)
  [[ -n $line ]] || { echo "module $name is not in $modules/modules.dep" >&2; exit 1; }
  for dep in ${line#*:}; do
    dep=${dep##*/}
    add_module "${dep%%.ko*}"
  done
  module_order+=("$name:${line%%:*}")
}
for m in hid hid-generic uhid usbhid dummy_hcd libcomposite usb_f_hid; do add_module "$m"; done

# The guest's root: busybox, the modules, the programs and every library they load.
root=$work/root
rm -rf "$root" && mkdir -p "$root"/{bin,e2e,modules,etc,proc,sys,dev,tmp}
cp /bin/busybox "$root/bin/busybox"
for entry in "${module_order[@]}"; do
  m=${entry%%:*} src=$modules/${entry#*:}
  case $src in
    *.xz) xz -dc "$src" > "$root/modules/$m.ko" ;;
    *.zst) zstd -qdc "$src" > "$root/modules/$m.ko" ;;
    *) cp "$src" "$root/modules/$m.ko" ;;
  esac
  echo "$m" >> "$root/modules/order"
done
cp "$sim" "$root/e2e/hid-iap-sim"
cp "$update" "$root/e2e/e2e-update"
cp "$window" "$root/e2e/e2e-window"
cp "$flash" "$root/e2e/halvex-flash"
[[ -n ${E2E_THROUGHPUT:-} ]] && cp "$E2E_THROUGHPUT" "$root/e2e/e2e-throughput"
cp "$here/guest-init.sh" "$root/init" && chmod +x "$root/init"
cp "$here/scenarios.sh" "$root/e2e/scenarios.sh"

copy_with_libraries() {
  local f lib
  for f in "$@"; do
    { ldd "$f" 2>/dev/null || true; } | { grep -o '/[^ ]*' || true; } | while read -r lib; do
      [[ -e $root$lib ]] && continue
      mkdir -p "$root$(dirname "$lib")"
      cp -L "$lib" "$root$lib"
    done
  done
}
# systemd, for the station's service: PID 1 with the journal, udevd and sysusers, the host's own
# units for them and nothing else, so that the guest boots to multi-user.target with the few
# services the station meets on a real line. The packages' files go where they install them.
packaging=$here/../../packaging
systemd_files="/lib/systemd/systemd /lib/systemd/systemd-journald /bin/udevadm /bin/systemctl /bin/journalctl
  /bin/systemd-sysusers"
systemd_units="sysinit.target basic.target multi-user.target sockets.target paths.target timers.target slices.target
  local-fs.target swap.target shutdown.target systemd-journald.service systemd-journald.socket
  systemd-journald-dev-log.socket systemd-journald-audit.socket systemd-sysusers.service systemd-udevd.service
  systemd-udevd-control.socket systemd-udevd-kernel.socket"
missing=""
for f in $systemd_files; do [[ -x $f ]] || missing="$missing $f"; done
for u in $systemd_units; do [[ -f /lib/systemd/system/$u ]] || missing="$missing /lib/systemd/system/$u"; done
if [[ -n $missing ]]; then
  # The guest's systemd scenarios say so: scripts/ensure-packages.sh installs systemd and udev.
  echo "not on this host:$missing" > "$root/e2e/no-systemd"
else
  mkdir -p "$root/lib/systemd/system/sysinit.target.wants" "$root/lib/systemd/system/sockets.target.wants" \
    "$root/etc/systemd/system/multi-user.target.wants" "$root/usr/bin" "$root/usr/lib/systemd/system" \
    "$root/usr/lib/sysusers.d" "$root/usr/lib/udev/rules.d" "$root/usr/share/doc/halvex-flash/examples"
  for f in $systemd_files; do cp "$f" "$root$f"; done
  ln -s /bin/udevadm "$root/lib/systemd/systemd-udevd"   # as the udev package has it
  for u in $systemd_units; do cp "/lib/systemd/system/$u" "$root/lib/systemd/system/"; done
  for u in systemd-journald.service systemd-sysusers.service systemd-udevd.service; do
    ln -s "../$u" "$root/lib/systemd/system/sysinit.target.wants/$u"
  done
  for u in systemd-journald.socket systemd-journald-dev-log.socket systemd-journald-audit.socket \
    systemd-udevd-control.socket systemd-udevd-kernel.socket; do
    ln -s "../$u" "$root/lib/systemd/system/sockets.target.wants/$u"
  done
  cp /usr/lib/os-release "$root/usr/lib/os-release" && ln -s ../usr/lib/os-release "$root/etc/os-release"
  printf 'passwd: files\ngroup: files\nshadow: files\ngshadow: files\n' > "$root/etc/nsswitch.conf"
  ln -s /lib/systemd/system/multi-user.target "$root/etc/systemd/system/default.target"
  cp "$here/e2e-scenarios.service" "$root/etc/systemd/system/"
  ln -s ../e2e-scenarios.service "$root/etc/systemd/system/multi-user.target.wants/e2e-scenarios.service"
  # halvex-flash's package: the program, the unit, its sysusers file and the example configuration;
  # the udev rule's package: the rule and the group's sysusers file.
  ln -s /e2e/halvex-flash "$root/usr/bin/halvex-flash"
  cp "$packaging/station/halvex-station@.service" "$root/usr/lib/systemd/system/"
  cp "$packaging/station/halvex-station.sysusers" "$root/usr/lib/sysusers.d/halvex-station.conf"
  cp "$packaging/station/example.conf" "$root/usr/share/doc/halvex-flash/examples/halvex-station.conf"
  cp "$packaging/70-halvex-hid-iap.rules" "$root/usr/lib/udev/rules.d/"
  cp "$packaging/halvex-hid-iap.sysusers" "$root/usr/lib/sysusers.d/halvex-hid-iap.conf"
  copy_with_libraries $systemd_files
  # Two releases for the release station, made here as a release maker makes one, with Debian's
  # minisign (the guest needs none: halvex-flash verifies a release itself): a good one, and a copy
  # whose manifest was edited after signing. The station trusts the production key.
  if command -v minisign >/dev/null; then
    releases=$root/srv/halvex-releases keys=$root/etc/halvex-station/keys
    mkdir -p "$releases/good" "$keys"
    head -c 20000 /dev/urandom > "$releases/good/main.bin"
    head -c 4070 /dev/urandom > "$releases/good/voice.bin"
    manifest='{"schema": 1, "product": "halvex", "version": "2.4.1", "images": {' separator=
    for kind in main voice; do
      image=$releases/good/$kind.bin
      manifest+="$separator\"$kind\": {\"file\": \"$kind.bin\", \"bytes\": $(stat -c %s "$image"),"
      manifest+=" \"sha256\": \"$(sha256sum "$image" | cut -d' ' -f1)\"}"
      separator=', '
    done
    printf '%s}}\n' "$manifest" > "$releases/good/release.json"
    rm -f "$work/production.pub" "$work/production.key"
    minisign -G -W -p "$work/production.pub" -s "$work/production.key" </dev/null >/dev/null
    id=$(sed -n '1s/^untrusted comment: minisign public key //p' "$work/production.pub")
    printf '%016s\n' "$id" | tr ' ' 0 > "$releases/key_id"
    sed '1s/.*/untrusted comment: Production line 2026/' "$work/production.pub" > "$keys/production.pub"
    minisign -G -W -p "$keys/development.pub" -s "$work/development.key" -f </dev/null >/dev/null
    minisign -S -s "$work/production.key" -m "$releases/good/release.json" -t "halvex 2.4.1, e2e" </dev/null >/dev/null
    cp -r "$releases/good" "$releases/edited"
    sed -i 's/"2.4.1"/"2.4.2"/' "$releases/edited/release.json"
  fi
fi

qt_plugins=$(dirname "$(find /usr/lib -path '*qt6/plugins/platforms/libqoffscreen.so' | head -n1)")
mkdir -p "$root$qt_plugins"
cp "$qt_plugins/libqoffscreen.so" "$root$qt_plugins/"
copy_with_libraries "$root"/e2e/* "$qt_plugins/libqoffscreen.so"
# The window's text needs a font and fontconfig's configuration.
mkdir -p "$root/usr/share/fonts" "$root/etc/fonts"
cp -r /etc/fonts/. "$root/etc/fonts/"
cp /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf /usr/share/fonts/truetype/liberation2/LiberationSans-*.ttf \
  "$root/usr/share/fonts/" 2>/dev/null || true

initrd=$work/initramfs.cpio.gz
(cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1 > "$initrd")

log=$work/console.log
append="console=ttyS0 panic=-1 quiet rdinit=/init"
[[ -n $scenarios ]] && append="$append E2E_SCENARIOS=${scenarios// /,}"
[[ -n ${E2E_VERBOSE:-} ]] && append="$append E2E_VERBOSE=1"
# Software emulation: a guest that hangs under an unreliable KVM would hang CI. One CPU, so
# that the real-time emulator runs the moment a report is queued. A hard limit
# ends any run that goes wrong. E2E_ACCEL replaces the accelerator options (the throughput
# benchmark counts time in guest instructions, so that the host's load cannot sway it).
set +e
timeout --kill-after=10 1500 "$qemu" -machine q35 ${E2E_ACCEL:--accel tcg} -cpu max -smp 1 -m 1536 \
  -kernel "$vmlinuz" -initrd "$initrd" -append "$append" \
  -display none -monitor none -serial "file:$log" -no-reboot
qemu_status=$?
set -e
if ! grep -q '^E2E BOOTED' "$log"; then
  echo "The guest did not boot (QEMU exit $qemu_status):"
  tail -n 40 "$log"
  [[ $qemu_status -eq 127 || $qemu_status -eq 126 ]] && exit 77
  exit 1
fi

tr -d '\r' < "$log" > "$log.txt"
failed=0
# The same list as the guest's run_scenarios: the single-device scenarios on uhid and again on
# the gadget path (usb_NAME), then those that need several USB devices.
single="three_stages closed_stdout cable_pulled rejected_start window"
single="$single cli_three_stages cli_list cli_json cli_rejected cli_never_back cli_permission"
all="$single cli_no_device $(printf 'usb_%s ' $single)"
all="$all usb_choose usb_ambiguous usb_port_lock usb_unit_changed"
all="$all station_parallel station_refused station_pulled station_same_serial station_continuous"
all="$all station_unit_changed station_final_reboot station_service station_release"
grep -E '^(ROUND|THROUGHPUT|BENCH)' "$log.txt" || true
for s in ${scenarios:-$all}; do
  if grep -q "^E2E $s PASS" "$log.txt"; then
    echo "PASS $s"
  else
    echo "FAIL $s"
    failed=1
  fi
done

json_check() {   # NAME PREFIX JQ-FILTER [JQ OPTIONS...]: the guest's lines after PREFIX, as one JSON array
  local name=$1 prefix=$2 filter=$3 file
  shift 3
  grep -q "^E2E $name PASS" "$log.txt" || return 0
  file=$work/$name.json
  grep "^$prefix " "$log.txt" | cut -c$((${#prefix} + 2))- > "$file"
  if jq -e -s "$@" "$filter" "$file" >/dev/null; then
    echo "PASS $name (parsed)"
  else
    echo "FAIL $name: the JSON output is not what the run did"
    cat "$file"
    failed=1
  fi
}

# halvex-flash's --json output, parsed here: every line must be JSON, and the run must say what
# the device saw. On the USB path each event of the device names its port and serial number.
time_format='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$'
cli_json='(.[-1].event == "run_end") and (.[-1].exit_code == 0)
  and ([.[] | select(.event == "stage_start")] | map(.firmware)) == ["main", "voice"]
  and ([.[] | select(.event == "stage_end" and .outcome == "complete")] | length) == 2
  and ([.[] | select(.event == "progress" and .percent == 100)] | length) == 2
  and ([.[] | select(.event == "status" and .key == "update_completed")] | length) == 1
  and (.[0].event == "start") and (.[0].schema == 1)
  and ([.[] | select(.event == "image")] | length) == 2
  and ([.[] | select(.event == "image") | .sha256 | test("^[0-9a-f]{64}$")] | all)
  and ([.[] | .time | test($time)] | all)
  and ((.[-1].stages | map(.outcome)) == ["complete", "complete"])'
device_events='[.[] | select(.event == "device_chosen" or .event == "stage_start" or .event == "progress"
  or .event == "stage_end")]'
json_check cli_json CLIJSON "$cli_json and ($device_events | length > 0 and all(.port == null and .serial == \"SN-json\"))" \
  --arg time "$time_format"
json_check usb_cli_json usb_CLIJSON "$cli_json
  and ($device_events | length > 0 and all(.port == \"1-1\" and .serial == \"SN-usb_json\"))" --arg time "$time_format"
json_check cli_list CLILIST '[.[] | select(.event == "device" and .hid_iap and .port == null and .serial == "SN-list")]
  | length == 1'
json_check usb_cli_list usb_CLILIST '[.[] | select(.event == "device" and .hid_iap and .port == "1-1"
  and .serial == "SN-usb_list")] | length == 1'

# The station's records: one line per unit, complete and consistent, as the scenario expects.
record='(.start | test($utc)) and (.end | test($utc)) and (.duration_ms | type == "number" and . >= 0)
  and (.port | type == "string") and (.serial | type == "string")
  and ([.images[] | (.firmware | type == "string") and (.file | type == "string") and (.bytes | type == "number")
        and (.sha256 | test("^[0-9a-f]{64}$"))] | all)
  and (.stages | map(.firmware)) == (.images | map(.firmware))
  and ((.result == "completed" and .reason == null and (.stages | all(.outcome == "complete")))
       or (.result == "failed" and (.reason | type == "string") and (.stages | any(.outcome != "complete"))))'
utc='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}([.][0-9]+)?Z$'
failed_one='([.[] | select(.result == "failed")] | length == 1 and (.[0].reason == $why)
             and (.[0].stages[1].outcome == "not_run"))'
json_check station_parallel "RECORD parallel" "all($record) and length == 4 and (map(.port) | unique | length) == 4
  and all(.images | map(.bytes) == [20000, 4070, 307200]) and all(.result == \"completed\")" --arg utc "$utc"
json_check station_refused "RECORD refused" "all($record) and length == 4 and $failed_one" \
  --arg utc "$utc" --arg why start_refused
json_check station_pulled "RECORD pulled" "all($record) and length == 4 and $failed_one" \
  --arg utc "$utc" --arg why device_lost
json_check station_continuous "RECORD continuous" "all($record) and length == 5 and (map(.port) | unique | length) == 4
  and $failed_one and (map(.serial) | sort) == [\"CON0\", \"CON1\", \"CON2\", \"CON3\", \"CON3-NEW\"]" \
  --arg utc "$utc" --arg why start_refused
# A unit in another's place on its port: the flasher's events are of the first unit alone, and a
# continuous station takes the newcomer as a unit of its own once the first one's end is recorded.
json_check usb_unit_changed CHANGED '(.[-1].event == "run_end") and (.[-1].exit_code == 1)
  and (.[-1].reason == "unit_changed") and ((.[-1].stages | map(.outcome)) == ["complete", "failed"])
  and (.[-1].stages[1].reason == "unit_changed")
  and ([.[] | select(.event == "stage_start") | .stage] == [1])
  and ([.[] | select(has("serial")) | .serial] | unique) == ["CHG-A"]
  and ([.[] | select(.event == "unit_end")] | length == 1 and all('"$record"')
       and (.[0].reason == "unit_changed") and (.[0].stages[1].reason == "unit_changed"))' --arg utc "$utc"
# The same with a first unit that has no serial number and a newcomer that has one.
json_check usb_serial_less_changed NBCHANGED '(.[-1].event == "run_end") and (.[-1].exit_code == 1)
  and (.[-1].reason == "unit_changed") and ((.[-1].stages | map(.outcome)) == ["complete", "failed"])
  and ([.[] | select(.event == "stage_start") | .stage] == [1])
  and ([.[] | select(has("serial")) | .serial] | unique) == [null]'
json_check usb_serial_less_changed "RECORD nbchanged" 'length == 1 and (.[0].serial == null)
  and (.[0].result == "failed") and (.[0].reason == "unit_changed")
  and ((.[0].stages | map(.outcome)) == ["complete", "failed"])'
json_check station_unit_changed "RECORD schanged" "all($record) and length == 2 and (map(.port) | unique | length) == 1
  and (.[0].serial == \"SWP-A\") and (.[0].reason == \"unit_changed\") and (.[0].stages[1].reason == \"unit_changed\")
  and (.[1].serial == \"SWP-B\") and (.[1].result == \"completed\") and (.[1].start >= .[0].end)" --arg utc "$utc"
json_check station_final_reboot "RECORD final" "all($record) and length == 2 and (map(.port) | unique | length) == 1
  and map(.serial) == [\"FIN-A\", \"FIN-B\"] and all(.result == \"completed\") and (.[1].start >= .[0].end)" \
  --arg utc "$utc"
if ((failed)) || ! grep -q '^E2E FINISHED' "$log.txt"; then
  echo "---- guest console ----"
  grep -v 'RX DATA_ACK\|RX POST_TRANSFER_STATUS: timeout' "$log.txt" | tail -n 200
  exit 1
fi
