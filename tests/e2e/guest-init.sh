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
if [ -z "$systemd_scenarios" ]; then
  echo "E2E FINISHED"
  sync
  poweroff -f
fi

# Then those that need systemd: this root is copied to a file system of its own, as a machine's
# root is, and systemd takes over as PID 1. e2e-scenarios.service runs them and powers off.
mkdir -p /sysroot && mount -t tmpfs -o mode=0755 sysroot /sysroot
for f in /*; do
  case $f in /proc|/sys|/dev|/tmp|/sysroot) ;; *) cp -a "$f" /sysroot/ ;; esac
done
mkdir -p /sysroot/proc /sysroot/sys /sysroot/dev /sysroot/run /sysroot/tmp /sysroot/var/tmp /sysroot/var/lib
chmod 1777 /sysroot/tmp /sysroot/var/tmp
# What a machine has before its packages' users are made: root, and its machine id.
echo 'root:x:0:0:root:/root:/bin/sh' > /sysroot/etc/passwd
echo 'root:x:0:' > /sysroot/etc/group
tr -d - < /proc/sys/kernel/random/uuid > /sysroot/etc/machine-id
printf 'E2E_SCENARIOS=%s\nE2E_VERBOSE=%s\n' "$systemd_scenarios" "$E2E_VERBOSE" > /sysroot/etc/e2e.env
umount /sys/kernel/config /tmp
for m in dev proc sys; do mount --move /$m /sysroot/$m; done
exec switch_root /sysroot /lib/systemd/systemd
