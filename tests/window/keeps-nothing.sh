#!/usr/bin/env bash
# The window keeps nothing, its file dialog included. The window is started as a user starts it,
# in a home of its own with a D-Bus session bus and no Qt platform theme; its first row's file
# dialog is opened, a file is chosen in it and the window is closed (keeps-nothing-window). Then
# nothing exists that was not there before, nothing has changed, in the home (the XDG folders
# at their defaults in it, or elsewhere of their own) or the working folder, but for the system
# libraries' own font and shader caches; the dialog opened with its own defaults. Each of those
# homes once fresh and once with a QtProject.conf of other Qt programs in it, which must stay
# byte for byte as it was, and whose folders and view the dialog must not take.
#   keeps-nothing.sh DRIVER WORK_DIR
# WORK_DIR keeps each pass's files and what the driver said.
set -uo pipefail

driver=$1
work=$2
mkdir -p "$work" && work=$(cd "$work" && pwd)
driver=$(cd "$(dirname "$driver")" && pwd)/$(basename "$driver")
failures=0
fail() {
  echo "FAILED ($pass): $*"
  failures=$((failures + 1))
}
for tool in dbus-run-session sha256sum timeout; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is not installed (scripts/ensure-packages.sh installs it)"; exit 1; }
done

# Every entry under the pass's folder but the session's runtime folder: a folder by its name, a file
# by its name, size, time and content.
snapshot() {
  (cd "$root" && find . -path ./runtime -prune -o -type d -printf 'folder %p\n' -o \
    -type f -printf 'file %p %s %T@ ' -exec sh -c 'sha256sum <"$1" | cut -d" " -f1' sh {} \; -o -printf 'other %p\n') |
    sort
}
# What the system's own libraries may add: fontconfig's cache, Mesa's and Qt's shader caches.
platform_caches='^(folder|file) \./(home/\.cache|cache)(/(fontconfig|mesa_shader_cache[^/ ]*|qtshadercache[^/ ]*)(/[^ ]*)?)?( |$)'

# A QtProject.conf as another Qt program leaves it: its dialog's last folder, history, sidebar and view.
placed_conf() {   # FOLDER
  cat <<EOF
[FileDialog]
history=file://$1, file:///usr/share
lastVisited=file://$1
qtVersion=6.4.2
shortcuts=file:, file:///usr/share/doc
sidebarWidth=190
viewMode=List
EOF
}

said_lists() {   # WHAT ITEM: whether the driver's line WHAT lists ITEM among its items
  grep "^$1: " "$root.said" | cut -d' ' -f3- | tr ' ' '\n' | grep -qxF "$2"
}

run_pass() {   # NAME XDG(defaults|own) CONF(fresh|placed)
  pass=$1
  root=$work/$1
  rm -rf "$root" && mkdir -p "$root"/{home,work,images,runtime,tmp} && chmod 700 "$root/runtime"
  printf '\x5a\x00\x30' >"$root/images/main.bin"
  local env=(PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime"
             TMPDIR="$root/tmp" QT_QPA_PLATFORM=offscreen)
  local var
  for var in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do  # a sanitizer build's, as CTest has them
    [[ -n ${!var:-} ]] && env+=("$var=${!var}")
  done
  local config=$root/home/.config
  if [[ $2 == own ]]; then
    config=$root/config
    mkdir -p "$root"/{config,data,state,cache}
    env+=(XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$root/data" XDG_STATE_HOME="$root/state"
          XDG_CACHE_HOME="$root/cache")
  fi
  if [[ $3 == placed ]]; then
    mkdir -p "$config"
    placed_conf "$root/images" >"$config/QtProject.conf"
    touch -d '2026-01-02 03:04:05' "$config/QtProject.conf"
  fi
  snapshot >"$root.before"
  # Only what is set here reaches the window: no desktop, no platform theme, a bus of its own.
  (cd "$root/work" && timeout --kill-after=5 90 env -i "${env[@]}" dbus-run-session -- "$driver" "$root/images/main.bin") \
    >"$root.said" 2>"$root.stderr"
  local status=$?
  snapshot >"$root.after"

  [[ $status -eq 0 ]] || fail "the window ended with status $status: $(tail -3 "$root.stderr")"
  grep -qxF "row file: $root/images/main.bin" "$root.said" || fail "the file was not chosen: $(cat "$root.said")"
  grep -qxF "row ticked: yes" "$root.said" || fail "the row was not ticked"
  # The dialog's own defaults: the working folder, which is not the last folder of the file placed,
  # no folders visited before, its own sidebar, its detail view.
  grep -qxF "dialog folder: $root/work" "$root.said" || fail "the dialog did not open in the working folder: $(grep '^dialog folder' "$root.said")"
  local item
  for item in "$root/images" /usr/share; do
    said_lists "dialog history" "$item" && fail "the dialog took its history from QtProject.conf: $item"
  done
  said_lists "dialog sidebar" file:///usr/share/doc && fail "the dialog took its sidebar from QtProject.conf"
  grep -qxF "dialog view: detail" "$root.said" || fail "the dialog took its view from QtProject.conf"
  local changed
  changed=$(diff "$root.before" "$root.after" | grep '^[<>]' | sed 's/^[<>] //' | grep -Ev "$platform_caches")
  [[ -z $changed ]] || fail "written or changed: $(sort -u <<<"$changed" | tr '\n' ';')"
  echo "$pass: $(grep -c . "$root.said") lines from the window; $(comm -13 "$root.before" "$root.after" | grep -cE "$platform_caches") entries of the system's caches added"
}

run_pass defaults-fresh defaults fresh
run_pass defaults-placed defaults placed
run_pass own-fresh own fresh
run_pass own-placed own placed
if ((failures)); then
  echo "FAILED: $failures checks"
  exit 1
fi
echo "the window kept nothing, in four homes"
