#!/bin/busybox sh
# The guest's /init: real kernel HID stack, the device emulator and the updater meet here.
/bin/busybox --install -s /bin
export PATH=/bin:/e2e
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp && mount -t tmpfs tmp /tmp
for m in hid hid-generic uhid; do insmod /modules/$m.ko || echo "E2E insmod $m failed"; done
echo "E2E BOOTED $(uname -r)"
. /e2e/scenarios.sh
run_scenarios
echo "E2E FINISHED"
sync
poweroff -f
