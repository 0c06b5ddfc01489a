#!/bin/busybox sh
# The guest's /init: real kernel HID and USB stacks, the device emulator and the updater meet here.
/bin/busybox --install -s /bin
export PATH=/bin:/e2e
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp && mount -t tmpfs tmp /tmp
# In the order run-e2e.sh found: each module after those it needs. Four virtual USB
# controllers, each with its gadget-side controller (dummy_udc.0 ... dummy_udc.3).
while read -r m; do
  args=""
  [ "$m" = dummy_hcd ] && args="num=4"
  insmod /modules/$m.ko $args || echo "E2E insmod $m failed"
done < /modules/order
grep -q " /sys/kernel/config " /proc/mounts || mount -t configfs configfs /sys/kernel/config
echo "E2E BOOTED $(uname -r)"
. /e2e/scenarios.sh
run_scenarios
echo "E2E FINISHED"
sync
poweroff -f
