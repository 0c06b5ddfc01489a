#!/usr/bin/env bash
# Checks the station's service template with systemd's own verifier, as an instance of it:
#   check-station-unit.sh UNIT [HALVEX_FLASH]
# HALVEX_FLASH, when given, stands in for /usr/bin/halvex-flash (a build that is not installed).
# Any complaint fails, warnings (an unknown key, a bad value) included.
set -euo pipefail
unit=$1 flash=${2:+$(realpath "$2")}
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
instance=$dir/halvex-station@check.service
if [[ -n $flash ]]; then
  sed "s|/usr/bin/halvex-flash|$flash|" "$unit" > "$instance"
else
  cp "$unit" "$instance"
fi
# Manual pages are checked by the package's own test; a build tree has none installed.
said=$(systemd-analyze verify --man=no "$instance" 2>&1) || { echo "$said"; echo "$unit: systemd-analyze verify failed"; exit 1; }
if [[ -n $said ]]; then
  echo "$said"
  echo "$unit: systemd-analyze verify complained"
  exit 1
fi
# What the unit must keep: its user is not root, its hardening, and the stop that lets running
# units finish.
for line in 'User=halvex-station' 'ProtectSystem=strict' 'ProtectHome=yes' 'PrivateTmp=yes' 'NoNewPrivileges=yes' \
  'KillMode=mixed' 'Restart=on-failure' 'EnvironmentFile=/etc/halvex-station/%i.conf' 'DevicePolicy=closed' \
  'DeviceAllow=char-hidraw rw' 'SystemCallFilter=@system-service' 'CapabilityBoundingSet=' 'UMask=0027' \
  'RestrictAddressFamilies=AF_UNIX AF_NETLINK AF_INET AF_INET6' 'IPAddressDeny=any' 'IPAddressAllow=localhost' \
  'RestartPreventExitStatus=2 9'; do
  grep -qx "$line" "$unit" || { echo "$unit lacks $line"; exit 1; }
done
# Every key of the configuration file reaches halvex-flash, each as one argument.
for key in MAIN UI VOICE MAIN_SHA256 UI_SHA256 VOICE_SHA256 PORTS RECORD METRICS RETRIES BOARD PORT_NAMES BATCH \
  STOP_AFTER_FAILURES SET_ASIDE_PORT; do
  grep -q "=\${$key}" "$unit" || { echo "$unit: ExecStart does not take $key="; exit 1; }
done
# systemd's own rating of its exposure, which must stay at 2.0 or under (OK; 5.0 and up is MEDIUM).
score=$(systemd-analyze security --offline=yes --no-pager "$instance" 2>/dev/null | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
[[ -n $score ]] || { echo "$unit: systemd-analyze security gave no rating"; exit 1; }
echo "$unit: exposure $score (systemd-analyze security)"
awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || { echo "$unit: exposure $score is above 2.0"; exit 1; }
grep -q '^ExecStart=/usr/bin/halvex-flash --station --continuous --journal ' "$unit" || { echo "$unit: ExecStart"; exit 1; }
grep -q '^TimeoutStopSec=' "$unit" || { echo "$unit: no TimeoutStopSec"; exit 1; }
echo "$unit: verified"
