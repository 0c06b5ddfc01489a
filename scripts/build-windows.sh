#!/usr/bin/env bash
# Cross-builds halvex-firmware-updater.exe and halvex-flash.exe for 64-bit Windows with
# mingw-w64, with the engine, texts and command-line tests against the fake device, and makes
# the NSIS installer and the portable zip:
#   scripts/build-windows.sh [BUILD_DIR]          (default build/windows)
# Qt for Windows (Core, Gui, Widgets), hidapi's Windows backend and cpp-httplib are built once from
# Debian's own source packages, GoogleTest from Debian's sources of it, and kept outside the clone in
# $HALVEX_WINDOWS_CACHE (default /var/cache/halvex-windows, or ~/.cache/halvex-windows when that
# cannot be written). Installs what is missing on Debian 12.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build/windows}")
source "$top/scripts/ensure-packages.sh"
ensure_packages "${HALVEX_WINDOWS_PACKAGES[@]}"

cache=${HALVEX_WINDOWS_CACHE:-/var/cache/halvex-windows}
if ! mkdir -p "$cache" 2>/dev/null || [[ ! -w $cache ]]; then cache=$HOME/.cache/halvex-windows; fi
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9  # one build of the cache at a time
jobs=$(nproc)
toolchain=$top/packaging/windows/mingw-w64-toolchain.cmake
host_cmake=/usr/lib/x86_64-linux-gnu/cmake
step() { printf '\n==== %s\n' "$*"; }

# Debian's source packages, through apt lists of our own: the machine's apt set-up is left alone.
apt_source() {   # PACKAGE VERSION: unpacks PACKAGE's source, patches applied, into $cache/src/PACKAGE-VERSION
  local package=$1 version=$2 apt=$cache/apt
  [[ -d $cache/src/$package-$version ]] && return
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$cache/src"
  local mirror
  mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  [[ -n $mirror ]] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
  [[ -n $mirror ]] || mirror=http://deb.debian.org/debian
  printf 'deb-src %s bookworm main\ndeb-src %s bookworm-updates main\ndeb-src %s-security bookworm-security main\n' \
    "$mirror" "$mirror" "${mirror%/debian}/debian" >"$apt/sources.list"
  local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o APT::Sandbox::User=root)
  apt-get "${options[@]}" -qq update
  local work=$cache/src/download-$package
  rm -rf "$work" && mkdir -p "$work"
  # apt checks each file against the signed index before it hands it over.
  (cd "$work" && apt-get "${options[@]}" -qq source --download-only "$package=$version" >/dev/null)
  (cd "$work" && dpkg-source --no-check -x ./*.dsc "$cache/src/$package-$version" >/dev/null)
  rm -rf "$work"
}

source_version() { dpkg-query -W -f='${source:Version}' "$1"; }

# Qt 6 for Windows from the qt6-base source of the host's own Qt, whose tools (moc, rcc, uic) it
# uses. Only Core, Gui and Widgets; tablet events off (Debian's source has no wintab), OpenGL
# dynamic (the windows platform plugin of 6.4 needs OpenGL), the bundled third-party libraries.
qt_version=$(source_version qt6-base-dev-tools)
qt_options=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=$host_cmake -DQT_QMAKE_TARGET_MKSPEC=win32-g++
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_testlib=OFF -DFEATURE_tabletevent=OFF -DFEATURE_opengl_dynamic=ON
  -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_doubleconversion=OFF
)
qt=$cache/qt-$qt_version-$(printf '%s\n' "${qt_options[@]}" | sha1sum | cut -c1-8)
if [[ ! -f $qt/.built ]]; then
  step "Qt $qt_version for Windows, from Debian's qt6-base source (once)"
  apt_source qt6-base "$qt_version"
  rm -rf "$qt" "$cache/build-qt"
  cmake -S "$cache/src/qt6-base-$qt_version" -B "$cache/build-qt" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$qt" "${qt_options[@]}" >"$cache/build-qt.log"
  cmake --build "$cache/build-qt" --parallel "$jobs" >>"$cache/build-qt.log"
  cmake --install "$cache/build-qt" >>"$cache/build-qt.log"
  rm -rf "$cache/build-qt"
  touch "$qt/.built"
fi

hidapi_version=$(source_version libhidapi-dev)
hidapi=$cache/hidapi-$hidapi_version
if [[ ! -f $hidapi/.built ]]; then
  step "hidapi $hidapi_version for Windows, from Debian's hidapi source (once)"
  apt_source hidapi "$hidapi_version"
  rm -rf "$hidapi" "$cache/build-hidapi"
  cmake -S "$cache/src/hidapi-$hidapi_version" -B "$cache/build-hidapi" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX="$hidapi" >"$cache/build-hidapi.log"
  cmake --build "$cache/build-hidapi" --parallel "$jobs" >>"$cache/build-hidapi.log"
  cmake --install "$cache/build-hidapi" >>"$cache/build-hidapi.log"
  rm -rf "$cache/build-hidapi"
  touch "$hidapi/.built"
fi

# cpp-httplib, the web board's HTTP server, as one static library from Debian's cpp-httplib source:
# without TLS or compression, which the board uses none of, so that no DLL of it ships.
httplib_version=$(source_version libcpp-httplib-dev)
httplib=$cache/cpp-httplib-$httplib_version
if [[ ! -f $httplib/.built ]]; then
  step "cpp-httplib $httplib_version for Windows, from Debian's cpp-httplib source (once)"
  apt_source cpp-httplib "$httplib_version"
  rm -rf "$httplib" "$cache/build-httplib"
  cmake -S "$cache/src/cpp-httplib-$httplib_version" -B "$cache/build-httplib" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DHTTPLIB_COMPILE=ON \
    -DHTTPLIB_USE_OPENSSL_IF_AVAILABLE=OFF -DHTTPLIB_USE_ZLIB_IF_AVAILABLE=OFF -DHTTPLIB_USE_BROTLI_IF_AVAILABLE=OFF \
    -DCMAKE_INSTALL_PREFIX="$httplib" >"$cache/build-httplib.log"
  cmake --build "$cache/build-httplib" --parallel "$jobs" >>"$cache/build-httplib.log"
  cmake --install "$cache/build-httplib" >>"$cache/build-httplib.log"
  rm -rf "$cache/build-httplib"
  touch "$httplib/.built"
fi

gtest_version=$(dpkg-query -W -f='${Version}' googletest)
gtest=$cache/googletest-$gtest_version
if [[ ! -f $gtest/.built ]]; then
  step "GoogleTest $gtest_version for Windows, from Debian's googletest sources (once)"
  rm -rf "$gtest" "$cache/build-gtest"
  cmake -S /usr/src/googletest -B "$cache/build-gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest" >"$cache/build-gtest.log"
  cmake --build "$cache/build-gtest" --parallel "$jobs" >>"$cache/build-gtest.log"
  cmake --install "$cache/build-gtest" >>"$cache/build-gtest.log"
  rm -rf "$cache/build-gtest"
  touch "$gtest/.built"
fi

step "the updater and halvex-flash for Windows"
# -O2: mingw-w64's GCC 12 warns falsely of overlapping copies inside std::string at -O3.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_PREFIX_PATH="$qt;$hidapi;$gtest;$httplib" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=$host_cmake \
  -DHALVEX_BUILD_E2E=OFF -DHALVEX_BUILD_WINDOW_TESTS=OFF -DHALVEX_WERROR=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$top/packaging/windows/wine-run.sh" >/dev/null
cmake --build "$build" --parallel "$jobs"
(cd "$build" && rm -f ./*.exe ./*.zip && cpack >/dev/null)
ls -l "$build"/halvex-firmware-updater-*-windows-x64.{exe,zip}
