# Installs the Debian 12 packages a command needs, when any is missing. Sourced by run.sh, test.sh
# and the benchmarks; each passes the lists it needs.

# Building and running the updater.
HALVEX_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libhidapi-dev libudev-dev  # libudev: the USB port a device sits on
  libsystemd-dev  # sd-bus: halvex-flash's hold on sleep
  nlohmann-json3-dev  # halvex-flash's JSON; header-only, so the Windows build uses it too
  libcli11-dev  # halvex-flash's command line; header-only, so the Windows build uses it too
  libcpp-httplib-dev  # the web board's HTTP server; the Windows build makes it from Debian's source
  libgcrypt20-dev  # SHA-256 of the images
  libutfcpp-dev  # UTF-32 wide text as UTF-8
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-liberation2  # the face that stands in for Helvetica
  qt6-translations-l10n qt6-l10n-tools  # Qt's own words in the window's languages, and lrelease for ours
)

# The tests: unit and GUI tests with the faces they measure, the end-to-end virtual machine, and
# the quality gates of test.sh.
HALVEX_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev help2man bash-completion jq
  fonts-dejavu-core
  qemu-system-x86 busybox-static
  dbus-daemon  # a private bus for the sleep inhibitor's test; dbus-run-session for the window's keeps-nothing test
  minisign  # makes keys and signs the releases the release check's tests check
  systemd  # systemd-analyze verifies the station's service, systemd-sysusers makes its user; the VM boots it
  udev  # systemd-udevd in the VM applies the udev rule the station's devices get their group from
  qt6-base-private-dev  # the window tests switch Qt's accessibility on to hear its events
  # What a screen reader user hears: Orca in a desktop of the test's own, speaking into a file.
  orca speech-dispatcher at-spi2-core xvfb openbox xdotool procps
  clang-format clang-tidy dpkg-dev file desktop-file-utils appstream git
  chromium chromium-driver python3-selenium  # the web board's page in a real browser
)

ensure_packages() {
  local missing=()
  local p
  for p in "${HALVEX_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The Windows build and its tests under Wine: mingw-w64 with posix threads, NSIS for the installer,
# the source packages' tools, GoogleTest's sources, and Wine with an X server for the window.
HALVEX_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev  # SHA-256 for the Windows build
  nsis dpkg-dev googletest qt6-base-dev-tools
  wine wine64 xvfb x11-utils
  minisign  # the release check's tests run it through Wine to sign their releases
  xdotool  # the window's file dialog is used by keys under Wine
)

# Programs the tests run as a collector would, unpacked from their Debian 12 packages rather than
# installed: installing them would start their daemons on the machine. promtool checks the
# metrics file's format; the node exporter reads it as a station's would.
HALVEX_UNPACKED_PACKAGES=(prometheus prometheus-node-exporter)
HALVEX_UNPACKED_DIR=${HALVEX_UNPACKED_DIR:-/var/cache/halvex-unpacked}

ensure_unpacked() {
  local p work sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  for p in "$@"; do
    [[ -e $HALVEX_UNPACKED_DIR/$p/.unpacked ]] && continue
    echo "Unpacking $p into $HALVEX_UNPACKED_DIR/$p"
    work=$(mktemp -d)
    chmod 777 "$work"  # apt-get download writes as its own user where it can
    (cd "$work" && apt-get download -qq "$p" 2>/dev/null) ||
      { "${sudo[@]}" apt-get update -qq && (cd "$work" && apt-get download -qq "$p"); }
    "${sudo[@]}" mkdir -p "$HALVEX_UNPACKED_DIR/$p"
    "${sudo[@]}" dpkg-deb -x "$work"/"$p"_*.deb "$HALVEX_UNPACKED_DIR/$p"
    "${sudo[@]}" touch "$HALVEX_UNPACKED_DIR/$p/.unpacked"
    rm -rf "$work"
  done
}
