#!/usr/bin/env bash
# Tests the Windows build under Wine, in a Wine prefix of its own made afresh:
#   scripts/test-windows.sh [BUILD_DIR]          (default build/windows, made by build-windows.sh)
# - the engine, texts and halvex-flash unit tests, cross-built against the fake device;
# - halvex-flash.exe from the portable zip: --help, --version, a file name beyond ASCII, and a
#   release signed with Debian's minisign checked, flashed as far as there is a device, and
#   refused once edited;
# - the window from the portable zip, on an X server: it appears, titled and sized; a file chosen
#   in its dialog leaves no registry key of Qt's or of its own;
# - the installer: a silent install, the installed window starts, a silent uninstall leaves
#   nothing of what the installer made.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build/windows}")
version=$(sed -n 's/^project(halvex_firmware_updater VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
step() { printf '\n==== Windows: %s\n' "$*"; }
fail() { echo "FAIL: $*"; exit 1; }

export WINEPREFIX=$build/wine-prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
display=:$(( $$ % 300 + 400 ))
Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
export DISPLAY=$display
timeout 300 wineboot -i >/dev/null 2>&1 || true
# A program that crashes prints its backtrace and ends at once: Wine's crash dialog, on the X
# server the window needs, would wait for a click until the test's time-out.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
wineserver -w

step "a crash ends its program at once, with a backtrace"
# Its exit status says nothing: Wine's debugger ends a crashed program, which then exits 0 as often
# as not. The backtrace is what fails a unit test that crashes (tests/CMakeLists.txt).
set +e
crash=$(timeout 120 wine "$build/tests/crash_probe.exe" 2>&1); crashed=$?
set -e
[[ $crashed -ne 124 ]] || fail "the crash probe did not end: it waits for someone"
grep -q '^Backtrace:' <<<"$crash" || fail "no backtrace from the crash probe (exit $crashed): $crash"
echo "the crash probe ended with exit $crashed and its backtrace"

step "unit tests"
# The soak runs fewer rounds here than on Linux: Wine makes each file operation slow.
HALVEX_SOAK_RUNS=400 ctest --test-dir "$build" --output-on-failure --timeout 600

step "units' and the window's workers end cleanly, ten rounds"
# A thread-local object with a destructor crashed detached workers as they ended, in some runs
# only: the run service's and the update run's tests, again and again.
for round in $(seq 10); do
  set +e
  said=$(timeout 600 wine "$build/tests/engine_tests.exe" --gtest_filter='*RunService*:*UpdateRun*' 2>&1); status=$?
  set -e
  grep -q '^Backtrace:' <<<"$said" && fail "round $round crashed: $(grep -m1 -A8 '^Backtrace:' <<<"$said")"
  [[ $status -eq 0 ]] || fail "round $round failed (exit $status): $(tail -20 <<<"$said")"
  grep -q '\[  PASSED  \]' <<<"$said" || fail "round $round ran no test: $(tail -5 <<<"$said")"
done
echo "10 rounds, no crash"

step "halvex-flash.exe from the portable zip"
portable=$build/portable
rm -rf "$portable" && mkdir -p "$portable"
(cd "$portable" && cmake -E tar xf "$build/halvex-firmware-updater-$version-windows-x64.zip")
app=$portable/halvex-firmware-updater-$version-windows-x64
"$top/scripts/check-windows-dlls.sh" "$app"
flash() { timeout 120 wine "$app/halvex-flash.exe" "$@"; }
# Taken whole before grep reads them: grep -q leaves at its first match, and the rest would then
# meet a closed pipe.
said=$(flash --version | tr -d '\r')
grep -qx "halvex-flash $version" <<<"$said" || fail "--version"
said=$(flash --help | tr -d '\r')
grep -q '^Exit status:' <<<"$said" || fail "--help"
printf '\r\n\x1a\x00' >"$portable/fïrmwäre-ü.bin"
set +e
(cd "$portable" && flash --main "fïrmwäre-ü.bin" >/dev/null 2>&1); found=$?
(cd "$portable" && flash --main "fïrmwäre-ö.bin" >/dev/null 2>&1); missing=$?
set -e
# No device under Wine: 3 means the file was found and read as named, 2 that it was not.
[[ $found -eq 3 ]] || fail "halvex-flash did not find fïrmwäre-ü.bin (exit $found)"
[[ $missing -eq 2 ]] || fail "halvex-flash found a file that is not there (exit $missing)"

step "halvex-flash.exe checks a signed release and flashes it"
# A release as a release maker makes one, signed here with Debian's minisign, in a folder whose
# name is beyond ASCII; its key file with Windows line ends, as one saved on Windows is.
release=$portable/rélease-2.4.1
mkdir -p "$release"
head -c 6105 /dev/urandom >"$release/main.bin"
head -c 407 /dev/urandom >"$release/voice.bin"
printf '{"schema": 1, "product": "halvex", "version": "2.4.1", "images": {"main": {"file": "main.bin", "bytes": 6105, "sha256": "%s"}, "voice": {"file": "voice.bin", "bytes": 407, "sha256": "%s"}}}\n' \
  "$(sha256sum "$release/main.bin" | cut -d' ' -f1)" "$(sha256sum "$release/voice.bin" | cut -d' ' -f1)" >"$release/release.json"
rm -f "$portable/production.key" "$portable/production.pub"
minisign -G -W -p "$portable/production.pub" -s "$portable/production.key" </dev/null >/dev/null
sed -e '1s/.*/untrusted comment: Production line 2026/' -e 's/$/\r/' "$portable/production.pub" >"$portable/production-crlf.pub"
minisign -S -s "$portable/production.key" -m "$release/release.json" -t "halvex 2.4.1" </dev/null >/dev/null
touch -d '1 minute ago' "$release"/*.bin
set +e
said=$(cd "$portable" && flash --check-release "rélease-2.4.1/release.json" --trust production-crlf.pub 2>&1 | tr -d '\r'); checked=$?
(cd "$portable" && flash --release "rélease-2.4.1/release.json" --trust production-crlf.pub >/dev/null 2>&1); flashed=$?
(cd "$portable" && flash --release "rélease-2.4.1/release.json" >/dev/null 2>&1); untrusted=$?
sed -i 's/"2.4.1"/"2.4.2"/' "$release/release.json"
edited=$(cd "$portable" && flash --check-release "rélease-2.4.1/release.json" --trust production-crlf.pub 2>&1 | tr -d '\r'); refused=$?
set -e
[[ $checked -eq 0 ]] || fail "--check-release refused the release (exit $checked): $said"
grep -q '^Release 2.4.1, signed with the key Production line 2026 ([0-9A-F]\{16\})$' <<<"$said" ||
  fail "--check-release did not name the release and its key: $said"
grep -q '^voice: rélease-2.4.1.voice.bin, 407 bytes, SHA-256 ' <<<"$said" || fail "--check-release did not name the voice image: $said"
# No device under Wine: 3 means the release verified and a device was looked for.
[[ $flashed -eq 3 ]] || fail "halvex-flash --release did not verify the release (exit $flashed)"
[[ $untrusted -eq 2 ]] || fail "halvex-flash took a release with no key to trust (exit $untrusted)"
[[ $refused -eq 2 ]] || fail "--check-release took a manifest edited after signing (exit $refused)"
grep -q 'the signature does not verify with the key Production line 2026' <<<"$edited" ||
  fail "--check-release did not say why it refused the edited release: $edited"
echo "the release verified, flashed as far as there is a device, and refused once edited"

window_appears() {   # EXE: the window shows its title at 840 x 820
  wine "$1" >/dev/null 2>&1 &
  disown  # ended by wineserver -k below
  local shown=""
  for _ in $(seq 120); do
    shown=$(xwininfo -root -tree 2>/dev/null | grep "\"Halvex Firmware Updater v$version\"" || true)
    [[ -n $shown ]] && break
    sleep 0.5
  done
  wineserver -k 2>/dev/null || true
  wineserver -w
  [[ -n $shown ]] || fail "no window titled Halvex Firmware Updater v$version"
  grep -q ' 840x820+' <<<"$shown" || fail "the window is not 840 x 820: $shown"
  echo "window: $(sed 's/^ *//' <<<"$shown")"
}

step "the window from the portable zip"
window_appears "$app/halvex-firmware-updater.exe"

step "the window keeps nothing: a file chosen in its dialog leaves no registry key of Qt's or of its own"
visible_windows() { xdotool search --onlyvisible --class halvex-firmware-updater.exe 2>/dev/null | wc -l; }
wait_for_windows() {   # COUNT FAILURE: until the window shows COUNT windows (itself, its dialog), 60 s at most
  for _ in $(seq 120); do
    [[ $(visible_windows) -eq $1 ]] && return
    sleep 0.5
  done
  fail "$2"
}
registry_keys() {   # FILE: every key of the registry, exported to FILE
  wine regedit /E "$1" >/dev/null 2>&1 && iconv -f UTF-16LE -t UTF-8 "$1" | tr -d '\r' | grep '^\[' | sort
}
# The dialog opens in the folder the window starts in, where the file waits.
chooser=$portable/chooser
mkdir -p "$chooser" && printf '\x5a\x00\x30' >"$chooser/main.bin"
trace=$build/keeps-nothing.trace
before=$(registry_keys "$build/registry-before.reg")
(cd "$chooser" && exec wine "$app/halvex-firmware-updater.exe") >"$trace" 2>/dev/null &
disown  # it ends itself below, or wineserver -k at the exit
wait_for_windows 1 "no window"
# With no window manager the keys go to the window under the pointer: it rests on the logo's
# margin, which the dialog covers too when it opens, and where no tooltip comes up.
xdotool mousemove --window "$(xdotool search --onlyvisible --name "^Halvex Firmware Updater v$version\$" | head -1)" 40 100
xdotool key space  # the first row's Select Firmware has the keyboard as the window opens
wait_for_windows 2 "the file dialog did not open"
xdotool type --delay 50 main.bin
xdotool key Return
wait_for_windows 1 "the file dialog did not close"
# A file chosen ticks its row: Start Update (six Tabs on) starts a run, which finds no device.
for _ in 1 2 3 4 5 6; do xdotool key Tab; done
xdotool key space
for _ in $(seq 60); do
  said=$(tr -d '\r' <"$trace")
  grep -qx 'No usable HID IAP device found.' <<<"$said" && break
  sleep 0.5
done
grep -qx 'Flashing firmware' <<<"$said" || fail "no update started, so no file was chosen: ${said:0:300}"
xdotool key ctrl+q
wait_for_windows 0 "the window did not close"
wineserver -w
after=$(registry_keys "$build/registry-after.reg")
added=$(comm -13 <(echo "$before") <(echo "$after"))
kept=$(grep -iE '\\Software\\QtProject|halvex' <<<"$added" || true)
[[ -z $kept ]] || fail "the window left registry keys: $kept"
echo "a file chosen in the dialog and its update started; keys the system added meanwhile: ${added:-none}"

step "the installer"
installer=$build/halvex-firmware-updater-$version-windows-x64.exe
installed="$WINEPREFIX/drive_c/Program Files/Halvex Firmware Updater"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Halvex Firmware Updater'
timeout 300 wine "$installer" /S
wineserver -w
for file in halvex-firmware-updater.exe halvex-flash.exe Uninstall.exe Qt6Widgets.dll platforms/qwindows.dll; do
  [[ -e $installed/$file ]] || fail "the installer did not install $file"
done
ls "$menu"/Halvex*/*.lnk >/dev/null 2>&1 || fail "no Start-menu entry"
wine reg query "$uninstall_key" >/dev/null 2>&1 || fail "no uninstall entry"
window_appears "$installed/halvex-firmware-updater.exe"
timeout 300 wine "$installed/Uninstall.exe" /S
wineserver -w
for _ in $(seq 60); do [[ -e $installed ]] || break; sleep 0.5; done  # the uninstaller runs from a copy
[[ -e $installed ]] && fail "the uninstaller left $(find "$installed" | head -5)"
compgen -G "$menu/Halvex*" >/dev/null && fail "the uninstaller left the Start-menu entry"
wine reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstaller left its registry entry"
echo "installed silently, started, and uninstalled without a trace"
