#!/usr/bin/env bash
# Boots a small virtual machine with Debian's kernel, the device emulator and the updater's
# end-to-end programs, and checks the verdicts the guest prints on its serial console.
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

# The guest's root: busybox, three kernel modules, the programs and every library they load.
root=$work/root
rm -rf "$root" && mkdir -p "$root"/{bin,e2e,modules,etc,proc,sys,dev,tmp}
cp /bin/busybox "$root/bin/busybox"
for m in hid hid-generic uhid; do
  src=$(find "$modules" -name "$m.ko*" | head -n1)
  case $src in
    *.xz) xz -dc "$src" > "$root/modules/$m.ko" ;;
    *.zst) zstd -qdc "$src" > "$root/modules/$m.ko" ;;
    *) cp "$src" "$root/modules/$m.ko" ;;
  esac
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
timeout --kill-after=10 900 "$qemu" -machine q35 ${E2E_ACCEL:--accel tcg} -cpu max -smp 1 -m 1536 \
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
all="three_stages closed_stdout cable_pulled rejected_start window"
all="$all cli_three_stages cli_list cli_json cli_no_device cli_rejected cli_never_back cli_permission"
for s in ${scenarios:-$all}; do
  grep -E '^(ROUND|THROUGHPUT)' "$log.txt" || true
  if grep -q "^E2E $s PASS" "$log.txt"; then
    echo "PASS $s"
  else
    echo "FAIL $s"
    failed=1
  fi
done
# halvex-flash's --json output, parsed here: every line must be JSON, and the run must say what
# the device saw.
if grep -q '^E2E cli_json PASS' "$log.txt"; then
  grep '^CLIJSON ' "$log.txt" | cut -c9- > "$work/cli.json"
  if jq -e -s '(.[-1].event == "run_end") and (.[-1].exit_code == 0)
      and ([.[] | select(.event == "stage_start")] | map(.firmware)) == ["main", "voice"]
      and ([.[] | select(.event == "stage_end" and .outcome == "complete")] | length) == 2
      and ([.[] | select(.event == "progress" and .percent == 100)] | length) == 2
      and ([.[] | select(.event == "status" and .key == "update_completed")] | length) == 1
      and (.[0].event == "start") and (.[0].schema == 1)
      and ([.[] | select(.event == "image")] | length) == 2
      and ([.[] | select(.event == "image") | .sha256 | test("^[0-9a-f]{64}$")] | all)
      and ([.[] | .time | test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$")] | all)
      and ((.[-1].stages | map(.outcome)) == ["complete", "complete"])' \
      "$work/cli.json" >/dev/null; then
    echo "PASS cli_json (parsed)"
  else
    echo "FAIL cli_json: the JSON output is not what the run did"
    cat "$work/cli.json"
    failed=1
  fi
fi
if ((failed)) || ! grep -q '^E2E FINISHED' "$log.txt"; then
  echo "---- guest console ----"
  grep -v 'RX DATA_ACK\|RX POST_TRANSFER_STATUS: timeout' "$log.txt" | tail -n 200
  exit 1
fi
