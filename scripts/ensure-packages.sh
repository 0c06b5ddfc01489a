# Installs the Debian 12 packages the build and the tests need, when any is missing.
# Sourced by test.sh and run.sh.

HALVEX_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libhidapi-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev
  qemu-system-x86 busybox-static
)

# The quality gates of test.sh.
HALVEX_CHECK_PACKAGES=(
  clang-format clang-tidy dpkg-dev desktop-file-utils appstream fonts-dejavu-core git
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
