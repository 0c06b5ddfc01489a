#!/usr/bin/env bash
# Builds the Debian packages from BUILD_DIR and checks what they hold and depend on; as root, it
# also installs them, starts the installed programs and removes them again: halvex-flash with the
# udev rule alone first, as a user who wants no window would, then the window. A build without the
# window (-DHALVEX_BUILD_WINDOW=OFF) makes no window package, and its checks are left out.
set -euo pipefail
build=$1
top=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "$*"; exit 1; }
window=$(sed -n 's/^HALVEX_BUILD_WINDOW:BOOL=//p' "$build/CMakeCache.txt")
[[ -n $window ]] || fail "$build is not a configured build"

if [[ $window == ON ]]; then
  desktop-file-validate "$top/packaging/halvex-firmware-updater.desktop"
  appstreamcli validate --no-net --explain "$build/packaging/com.halvex.FirmwareUpdater.metainfo.xml"
fi
"$top/scripts/check-udev-rules.sh" "$top/packaging/70-halvex-hid-iap.rules"

(cd "$build" && rm -f ./*.deb && cpack -G DEB >/dev/null)
cli=$(realpath "$build"/halvex-flash_*.deb)
udev=$(realpath "$build"/halvex-hid-iap-udev_*.deb)
gui=
if [[ $window == ON ]]; then
  gui=$(realpath "$build"/halvex-firmware-updater_*.deb)
elif compgen -G "$build/halvex-firmware-updater_*.deb" >/dev/null; then
  fail "a build without the window made the window's package"
fi

holds() {   # DEB PATH...
  local deb=$1 contents path
  shift
  contents=$(dpkg-deb -c "$deb")
  for path in "$@"; do grep -q " $path\$" <<<"$contents" || fail "$(basename "$deb") lacks $path"; done
}
if [[ -n $gui ]]; then
  holds "$gui" ./usr/bin/halvex-firmware-updater ./usr/share/applications/halvex-firmware-updater.desktop \
    ./usr/share/icons/hicolor/256x256/apps/halvex-firmware-updater.png \
    ./usr/share/metainfo/com.halvex.FirmwareUpdater.metainfo.xml
fi
holds "$cli" ./usr/bin/halvex-flash ./usr/share/man/man1/halvex-flash.1.gz \
  ./usr/share/bash-completion/completions/halvex-flash ./usr/lib/systemd/system/halvex-station@.service \
  ./usr/lib/sysusers.d/halvex-station.conf ./usr/share/doc/halvex-flash/examples/halvex-station.conf \
  ./usr/share/doc/halvex-flash/station.md
holds "$udev" ./usr/lib/udev/rules.d/70-halvex-hid-iap.rules ./usr/lib/sysusers.d/halvex-hid-iap.conf
# Every file root's, none writable by others; the maintainer scripts executable.
for deb in "$cli" "$udev"; do
  dpkg-deb -c "$deb" | awk '$2 != "root/root" || substr($1, 9, 1) == "w" { print; bad = 1 } END { exit bad }' ||
    fail "$(basename "$deb") holds a file not root's or writable by all"
done
dpkg-deb --ctrl-tarfile "$cli" | tar -tv | grep -q '^-rwxr-xr-x .* ./postinst$' || fail "halvex-flash's postinst is not executable"
"$top/scripts/check-station-unit.sh" "$top/packaging/station/halvex-station@.service" "$build/cli/halvex-flash"
# The station's configuration and its unit name the same keys: each ${KEY} the unit hands to
# halvex-flash is in the example configuration, and each key there is handed on.
unit_keys=$(grep -o '\${[A-Z0-9_]*}' "$top/packaging/station/halvex-station@.service" | tr -d '${}' | sort -u)
conf_keys=$(sed -n 's/^\([A-Z0-9_]*\)=.*/\1/p' "$top/packaging/station/example.conf" | sort -u)
[[ $unit_keys == "$conf_keys" ]] ||
  fail "the station's unit hands on $(echo $unit_keys), its example configuration has $(echo $conf_keys)"

programs=()
[[ -n $gui ]] && programs+=("$gui")
programs+=("$cli")
for deb in "${programs[@]}" "$udev"; do
  echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
done
for deb in "${programs[@]}"; do
  depends=$(dpkg-deb -f "$deb" Depends)
  grep -q 'halvex-hid-iap-udev (= ' <<<"$depends" || fail "$(basename "$deb") does not depend on the udev rule's"
done
if [[ -n $gui ]]; then
  gui_depends=$(dpkg-deb -f "$gui" Depends)
  grep -q 'fonts-liberation2' <<<"$gui_depends" || fail "the window's package does not depend on its face"
fi
cli_depends=$(dpkg-deb -f "$cli" Depends)
grep -qi 'qt' <<<"$cli_depends" && fail "halvex-flash depends on Qt: $cli_depends"
# The web board's HTTP server is Debian's shared library.
grep -q 'libcpp-httplib0.11' <<<"$cli_depends" || fail "halvex-flash does not depend on libcpp-httplib0.11: $cli_depends"
page=$(zcat "$build/packaging/halvex-flash.1.gz")
grep -q '^\.SH "EXIT STATUS"' <<<"$page" || fail "the manual page has no exit status"
# The examples one command a line: kept out of fill mode, not run together into one paragraph.
[[ $page == *$'.SH EXAMPLES\n.IP\n.nf\n'* ]] || fail "the manual page runs its examples together"

if [[ $(id -u) -ne 0 ]]; then
  echo "not root: the install check is left out"
  exit 0
fi
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get "$@" -y -qq >/dev/null 2>&1; }

apt_get install "$cli" "$udev"
[[ -e /usr/lib/udev/rules.d/70-halvex-hid-iap.rules ]] || fail "halvex-flash came without the udev rule"
[[ -e /usr/bin/halvex-firmware-updater ]] && fail "halvex-flash brought the window along"
/usr/bin/halvex-flash --version | grep -q "^halvex-flash $(dpkg-deb -f "$cli" Version)$" ||
  fail "the installed halvex-flash does not start"
completion=$(bash -c 'source /usr/share/bash-completion/completions/halvex-flash
  COMP_WORDS=(halvex-flash --lang); COMP_CWORD=1; _halvex_flash; echo "${COMPREPLY[*]}"')
[[ $completion == --language ]] || fail "bash completion offers '$completion' for --lang"
# The journal's catalogue, where systemd's trigger takes it in: journalctl -x explains the entries.
[[ -e /usr/lib/systemd/catalog/halvex-flash.catalog ]] || fail "halvex-flash came without its journal catalogue"
if command -v journalctl >/dev/null; then
  journalctl --update-catalog
  catalogue=$(journalctl --list-catalog a26c4bd4315d40cea6fc8119cd06a3f0)
  grep -q 'halvex-flash: ' <<<"$catalogue" ||
    fail "the installed catalogue does not explain a failed unit"
  # Every MESSAGE_ID halvex-flash writes, the line's rules' among them, is explained.
  for id in $(sed -n 's/.*= "\([0-9a-f]\{32\}\)";$/\1/p' "$top/cli/report/journal_ids.h"); do
    journalctl --list-catalog "$id" | grep -q "^$id halvex-flash: " || fail "the installed catalogue does not explain $id"
  done
fi
# The station's service as installed, its user made by the package, in the device rule's group.
"$top/scripts/check-station-unit.sh" /usr/lib/systemd/system/halvex-station@.service
if command -v systemd-sysusers >/dev/null; then
  getent passwd halvex-station >/dev/null || fail "installing halvex-flash made no user halvex-station"
  id -nG halvex-station | tr ' ' '\n' | grep -qx halvex-iap || fail "halvex-station is not in the group halvex-iap"
fi
apt_get remove halvex-flash halvex-hid-iap-udev
[[ -e /usr/bin/halvex-flash || -e /usr/lib/udev/rules.d/70-halvex-hid-iap.rules ]] &&
  fail "removing halvex-flash left files behind"

if [[ -z $gui ]]; then
  echo "installed, started and removed cleanly (no window in this build)"
  exit 0
fi
apt_get install "$gui" "$udev"
set +e
QT_QPA_PLATFORM=offscreen timeout 5 /usr/bin/halvex-firmware-updater >/dev/null 2>&1
started=$?
set -e
apt_get remove halvex-firmware-updater halvex-hid-iap-udev
[[ $started -eq 124 ]] || fail "the installed window did not keep running (exit $started)"
[[ -e /usr/bin/halvex-firmware-updater || -e /usr/lib/udev/rules.d/70-halvex-hid-iap.rules ]] &&
  fail "removing the window left files behind"
echo "installed, started and removed cleanly"
