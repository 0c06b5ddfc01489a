#!/usr/bin/env bash
# Builds the Debian package from BUILD_DIR, validates what it installs and, as root, installs
# it, starts the installed program and removes the package again.
set -euo pipefail
build=$1
top=$(cd "$(dirname "$0")/.." && pwd)

desktop-file-validate "$top/packaging/halvex-firmware-updater.desktop"
appstreamcli validate --no-net --explain "$build/packaging/com.halvex.FirmwareUpdater.metainfo.xml"
"$top/scripts/check-udev-rules.sh" "$top/packaging/70-halvex-hid-iap.rules"

(cd "$build" && rm -f halvex-firmware-updater_*.deb && cpack -G DEB >/dev/null)
deb=$(realpath "$(ls "$build"/halvex-firmware-updater_*.deb)")
echo "package: $deb"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep -q 'fonts-liberation2' <<<"$depends" || { echo "the package does not depend on the window's face"; exit 1; }
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/halvex-firmware-updater ./usr/share/applications/halvex-firmware-updater.desktop \
            ./usr/share/icons/hicolor/256x256/apps/halvex-firmware-updater.png \
            ./usr/share/metainfo/com.halvex.FirmwareUpdater.metainfo.xml ./usr/lib/udev/rules.d/70-halvex-hid-iap.rules; do
  grep -q " $path\$" <<<"$contents" || { echo "the package lacks $path"; exit 1; }
done

if [[ $(id -u) -ne 0 ]]; then
  echo "not root: the install check is left out"
  exit 0
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null 2>&1
set +e
QT_QPA_PLATFORM=offscreen timeout 5 /usr/bin/halvex-firmware-updater >/dev/null 2>&1
started=$?
set -e
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq halvex-firmware-updater >/dev/null
if [[ $started -ne 124 ]]; then
  echo "the installed program did not keep running (exit $started)"
  exit 1
fi
if [[ -e /usr/bin/halvex-firmware-updater || -e /usr/lib/udev/rules.d/70-halvex-hid-iap.rules ]]; then
  echo "removing the package left files behind"
  exit 1
fi
echo "installed, started and removed cleanly"
