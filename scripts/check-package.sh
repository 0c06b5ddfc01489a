#!/usr/bin/env bash
# Builds the Debian packages from BUILD_DIR and checks what they hold and depend on; as root, it
# also installs them, starts the installed programs and removes them again: halvex-flash with the
# udev rule alone first, as a user who wants no window would, then the window.
set -euo pipefail
build=$1
top=$(cd "$(dirname "$0")/.." && pwd)

desktop-file-validate "$top/packaging/halvex-firmware-updater.desktop"
appstreamcli validate --no-net --explain "$build/packaging/com.halvex.FirmwareUpdater.metainfo.xml"
"$top/scripts/check-udev-rules.sh" "$top/packaging/70-halvex-hid-iap.rules"

(cd "$build" && rm -f ./*.deb && cpack -G DEB >/dev/null)
gui=$(realpath "$build"/halvex-firmware-updater_*.deb)
cli=$(realpath "$build"/halvex-flash_*.deb)
udev=$(realpath "$build"/halvex-hid-iap-udev_*.deb)
fail() { echo "$*"; exit 1; }

holds() {   # DEB PATH...
  local deb=$1 contents path
  shift
  contents=$(dpkg-deb -c "$deb")
  for path in "$@"; do grep -q " $path\$" <<<"$contents" || fail "$(basename "$deb") lacks $path"; done
}
holds "$gui" ./usr/bin/halvex-firmware-updater ./usr/share/applications/halvex-firmware-updater.desktop \
  ./usr/share/icons/hicolor/256x256/apps/halvex-firmware-updater.png \
  ./usr/share/metainfo/com.halvex.FirmwareUpdater.metainfo.xml
holds "$cli" ./usr/bin/halvex-flash ./usr/share/man/man1/halvex-flash.1.gz \
  ./usr/share/bash-completion/completions/halvex-flash
holds "$udev" ./usr/lib/udev/rules.d/70-halvex-hid-iap.rules

for deb in "$gui" "$cli" "$udev"; do
  echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
done
gui_depends=$(dpkg-deb -f "$gui" Depends)
cli_depends=$(dpkg-deb -f "$cli" Depends)
grep -q 'fonts-liberation2' <<<"$gui_depends" || fail "the window's package does not depend on its face"
for depends in "$gui_depends" "$cli_depends"; do
  grep -q 'halvex-hid-iap-udev (= ' <<<"$depends" || fail "a package does not depend on the udev rule's"
done
grep -qi 'qt' <<<"$cli_depends" && fail "halvex-flash depends on Qt: $cli_depends"
zcat "$build/packaging/halvex-flash.1.gz" | grep -q '^\.SH "EXIT STATUS"' || fail "the manual page has no exit status"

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
apt_get remove halvex-flash halvex-hid-iap-udev
[[ -e /usr/bin/halvex-flash || -e /usr/lib/udev/rules.d/70-halvex-hid-iap.rules ]] &&
  fail "removing halvex-flash left files behind"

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
