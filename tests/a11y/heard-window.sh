#!/usr/bin/env bash
# What a screen reader user hears of the window. Debian's own screen reader, Orca, runs in a
# desktop of the test's own: Xvfb, a private D-Bus session bus (the accessibility bus starts from
# it), openbox, and speech-dispatcher with one module, which writes every string it is given to
# speak, with its language, to a file. The window is driven by key presses, as a blind user
# drives it, and what the user must hear is listened for in that file: once with Orca speaking
# English, once with Orca speaking German and the window switched to Deutsch.
#   heard-window.sh DRIVER WORK_DIR
# DRIVER is heard-window (heard_window.cpp): the window over the fake device. WORK_DIR keeps each
# pass's logs. Exit status: 0 everything was heard, 1 something was not, 77 Orca or its desktop
# cannot run here (skipped, and why is said).
set -uo pipefail

LIMIT=420     # seconds for the whole test; CTest's own limit is longer
WAIT=30       # seconds to wait for each thing to be heard
START_WAIT=45 # seconds for Orca to come up and for the window to be first heard

# One process group for everything started here, the services the buses start on their own
# included: timeout leads it, and ends all of it if the test outlives its limit.
if [[ -z ${HEARD_WINDOW_GROUP:-} ]]; then
  HEARD_WINDOW_GROUP=1 exec timeout --kill-after=15 "$LIMIT" "$0" "$@"
fi
group=$(ps -o pgid= -p $$ | tr -d ' ')

driver=$1
work=$2
mkdir -p "$work" && work=$(cd "$work" && pwd)
driver=$(cd "$(dirname "$driver")" && pwd)/$(basename "$driver")

skip() { echo "SKIPPED: $*"; exit 77; }
began=${EPOCHREALTIME/[.,]/}
elapsed() {   # seconds since the start, to a tenth
  local tenths=$(((${EPOCHREALTIME/[.,]/} - began) / 100000))
  echo "$((tenths / 10)).$((tenths % 10))"
}
for tool in Xvfb dbus-daemon openbox speech-dispatcher orca xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/ensure-packages.sh installs it)"
done
[[ -x /usr/lib/speech-dispatcher-modules/sd_generic ]] || skip "speech-dispatcher's generic module is missing"
# Orca refuses to start while another Orca of the same user runs, in any session.
others=$(pgrep -u "$(id -u)" -x orca | tr '\n' ' ')
[[ -z $others ]] || skip "another Orca of this user is running (process $others); Orca allows one per user"

started=()   # the processes of the pass going on, in the order they were started
stop_pass() {
  local i pid
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do kill -TERM "${started[i]}" 2>/dev/null; done
  for pid in "${started[@]}"; do
    for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
  done
  started=()
  exec 7>&-
  # What the buses started on their own (the accessibility bus, its registry) is in the group too;
  # the group's leader is timeout, which waits for this script.
  local pids
  pids=$(ps -o pid= -g "$group" | tr -d ' ' | grep -vx -e "$group" -e "$$" -e "$BASHPID")
  for pid in $pids; do kill -KILL "$pid" 2>/dev/null; done
  for _ in $(seq 20); do pgrep -u "$(id -u)" -x orca >/dev/null || break; sleep 0.1; done
}
finish() {
  local status=$?
  trap - EXIT
  stop_pass
  exit "$status"
}
trap finish EXIT
trap 'echo "FAILED: gave up after ${LIMIT}s"; exit 1' TERM

# ---- The desktop of one pass --------------------------------------------------------------------

# Only what is set here reaches the programs: a clean environment, the system's own programs.
desktop_env=()
start_desktop() {   # CODE LOCALE
  local locale=$2
  dir=$work/$1
  rm -rf "$dir" && mkdir -p "$dir"/{home,runtime,config/speech-dispatcher/modules,orca,speech-logs}
  chmod 700 "$dir/runtime"
  log=$dir/spoken.log
  : >"$log"
  desktop_env=(PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime"
               XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/home/.local/share"
               XDG_CACHE_HOME="$dir/home/.cache" TMPDIR="$dir")

  # speech-dispatcher as Debian sets it up (its symbol dictionaries say punctuation the way a
  # user hears it), with the one module: each text it is to speak becomes a line "LANG<TAB>TEXT".
  local conf=$dir/config/speech-dispatcher
  cat >"$conf/speechd.conf" <<EOF
LogLevel 3
LogDir "$dir/speech-logs"
DisableAutoSpawn
AudioOutputMethod "alsa"
AudioALSADevice "null"
SymbolsPreproc "char"
SymbolsPreprocFile "gender-neutral.dic"
SymbolsPreprocFile "font-variants.dic"
SymbolsPreprocFile "symbols.dic"
SymbolsPreprocFile "emojis.dic"
SymbolsPreprocFile "orca.dic"
SymbolsPreprocFile "orca-chars.dic"
AddModule "filelog" "sd_generic" "filelog.conf"
DefaultModule filelog
EOF
  # One line a string, written at once (a string cut short by the next leaves nothing): no chunks
  # at full stops (the delimiter is a character no text has), the line breaks of a text made spaces.
  cat >"$conf/modules/filelog.conf" <<EOF
GenericExecuteSynth "printf '%s\\\\t%s\\\\n' '\$LANGUAGE' \"\$(printf '%s' '\$DATA' | tr '\\\\n' ' ')\" >> '$log'"
GenericCmdDependency "printf"
GenericDelimiters "$(printf '\001')"
GenericMaxChunkLength 100000
GenericPunctNone "-"
GenericPunctSome "-"
GenericPunctMost "-"
GenericPunctAll "-"
GenericLanguage "en" "en" "utf-8"
GenericLanguage "de" "de" "utf-8"
AddVoice "en" "MALE1" "en"
AddVoice "de" "MALE1" "de"
DefaultVoice "en"
EOF

  env -i "${desktop_env[@]}" Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    5>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  started+=("$!")
  for _ in $(seq 100); do [[ -s $dir/display ]] && break; sleep 0.1; done
  [[ -s $dir/display ]] || skip "Xvfb cannot start here: $(tail -n 3 "$dir/xvfb.log" | tr '\n' ' ')"
  desktop_env+=(DISPLAY=":$(cat "$dir/display")")

  env -i "${desktop_env[@]}" dbus-daemon --session --nofork --print-address=6 \
    6>"$dir/bus" >"$dir/dbus.log" 2>&1 &
  started+=("$!")
  for _ in $(seq 100); do [[ -s $dir/bus ]] && break; sleep 0.1; done
  [[ -s $dir/bus ]] || skip "no D-Bus session bus can run here: $(tail -n 3 "$dir/dbus.log" | tr '\n' ' ')"
  desktop_env+=(DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus")")

  env -i "${desktop_env[@]}" openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  started+=("$!")
  env -i "${desktop_env[@]}" speech-dispatcher --run-single --timeout 0 >"$dir/speechd.out" 2>&1 &
  started+=("$!")
  for _ in $(seq 100); do [[ -S $dir/runtime/speech-dispatcher/speechd.sock ]] && break; sleep 0.1; done
  [[ -S $dir/runtime/speech-dispatcher/speechd.sock ]] ||
    skip "speech-dispatcher cannot start here: $(tail -n 3 "$dir/speechd.out" | tr '\n' ' ')"

  # Orca with its default settings. It speaks the language of the locale its Python finds, and
  # says its own words in the language of LANGUAGE; the role names it takes from the
  # accessibility library stay English (LC_MESSAGES=C), whichever locales the machine has. Python
  # is kept from trading a locale the machine lacks for C.UTF-8, which would make Orca speak
  # English.
  env -i "${desktop_env[@]}" LC_CTYPE="$locale" LC_MESSAGES=C LANGUAGE="$1" PYTHONCOERCECLOCALE=0 PYTHONUTF8=1 \
    orca --user-prefs "$dir/orca" --debug-file "$dir/orca-debug.log" >"$dir/orca.out" 2>&1 &
  local orca=$!
  started+=("$orca")
  mark=0
  if ! hear_within "$START_WAIT" "${said[orca_on]}"; then
    kill -0 "$orca" 2>/dev/null || skip "Orca cannot run here: $(tail -n 5 "$dir/orca.out" | tr '\n' ' ')"
    problem "Orca runs, but speech-dispatcher's module wrote nothing it said"
    exit 1
  fi
}

# The window, with Qt's accessibility on (as a desktop with a screen reader turns it on), its
# commands through a FIFO.
start_window() {
  exec 7>&-
  mkfifo "$dir/commands"
  (cd "$dir" && exec env -i "${desktop_env[@]}" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    "$driver" <"$dir/commands" >"$dir/window.out" 2>&1) &
  window=$!
  started+=("$window")
  exec 7>"$dir/commands"
}

# ---- Listening ---------------------------------------------------------------------------------

mark=0      # lines of the speech log before the last key press
tab=$'\t'    # between a line's language and its text
failed=0    # of the pass going on
any_failed=0
problem() {
  echo "FAILED ($code): $*"
  echo "  heard since the last key press:"
  tail -n +$((mark + 1)) "$log" | sed 's/^/    /'
  failed=1
  any_failed=1
}

# hear_within SECONDS LINE...: true once each LINE has been spoken, in order, since the last key
# press, in the pass's language; a line is the whole of one string spoken.
hear_within() {
  local limit=$1 deadline
  shift
  deadline=$((SECONDS + limit))
  while ((SECONDS < deadline)); do
    if heard_in_order "$@"; then return 0; fi
    sleep 0.2
  done
  return 1
}
heard_in_order() {
  local -a lines
  mapfile -t lines < <(tail -n +$((mark + 1)) "$log")
  local i=0 line
  for line in "$@"; do
    while ((i < ${#lines[@]})) && [[ ${lines[i]} != "$speech_language$tab$line" ]]; do ((i++)); done
    ((i < ${#lines[@]})) || return 1
    ((i++))
  done
  return 0
}
hear() {
  hear_within "$WAIT" "$@" && return 0
  problem "not heard: $(printf '"%s" ' "$@")"
  return 1
}

press() {   # KEY...: pressed one after another, as xdotool names them
  mark=$(wc -l <"$log")
  printf '%7ss %s: %s\n' "$(elapsed)" "$code" "$*"
  env -i "${desktop_env[@]}" xdotool key --clearmodifiers --delay 120 "$@"
}
type_text() { env -i "${desktop_env[@]}" xdotool type --delay 25 "$1"; }

# ---- What is heard, in each language -----------------------------------------------------------

# Each line as speech-dispatcher is given it: Orca's words around the window's, punctuation as
# Debian's symbol dictionaries say it at Orca's default level (a file name's "." is "dot").
declare -A said
english() {
  said=(
    [orca_on]="Screen reader on."
    [first_focus]="Main Firmware, Select Firmware push button."
    [first_description]="No file selected, not ticked."
    [dropdown]="English combo box."
    [dropdown_label]="Language."
    [other_key]=Down
    [other_language]="Dansk combo box."
    [other_language_label]="Sprog."
    [back_key]=Up
    [start]="Start Update push button."
    [please_select]="Please select a firmware file first."
    [main_button]="Main Firmware, Select Firmware push button."
    [ui_button]="UI Firmware, Select Firmware push button."
    [file_name_field]="File name colon: text."
    [main_chosen]="Selected main dot bin, ticked."
    [ui_chosen]="Selected ui dot bin, ticked."
    [failed]="Update failed. Check the device and try again."
    [reason]="No device in HID IAP mode was found."
    [status_bar]="statusbar."
    [countdown]="Waiting for the device to reboot and reconnect as HID IAP dot dot dot  {s}s remaining."
    [completed]="Update completed."
    [about]="alert About Halvex Firmware Updater."
    [about_text]="Version 1 .0 .3  copyright  Halvex Devices Ltd. This tool updates Halvex device firmware using HID IAP mode. Do not disconnect the device during an update."
    [close]="Close push button."
  )
}
# Orca in German (its role names stay English: they come from the accessibility library, whose
# translations need the locale installed). The window opens in English and is switched to
# Deutsch with the arrow keys.
german() {
  said=(
    [orca_on]="Bildschirmleser an."
    [first_focus]="Main Firmware, Select Firmware push button."
    [first_description]="No file selected, not ticked."
    # Down from English to Deutsch: each language, then the label in it.
    [switch_through]="Dansk/Sprog Nederlands/Taal Suomi/Kieli Français/Langue Deutsch/Sprache"
    [dropdown]="Deutsch combo box."
    [dropdown_label]="Sprache."
    [other_key]=Up
    [other_language]="Français combo box."
    [other_language_label]="Langue."
    [back_key]=Down
    [start]="Aktualisierung starten push button."
    [please_select]="Bitte wählen Sie zuerst eine Firmware-Datei aus."
    [main_button]="Haupt-Firmware, Firmware auswählen push button."
    [ui_button]="UI-Firmware, Firmware auswählen push button."
    [file_name_field]="Dateiname Doppelpunkt: text."
    [main_chosen]="Ausgewählt main Punkt bin, angehakt."
    [ui_chosen]="Ausgewählt ui Punkt bin, angehakt."
    [failed]="Aktualisierung fehlgeschlagen. Prüfen Sie das Gerät und versuchen Sie es erneut."
    [reason]="Es wurde kein Gerät im HID-IAP-Modus gefunden."
    [status_bar]="statusbar."
    [countdown]="Warten, bis das Gerät neu startet und sich wieder als HID IAP verbindet Punkt Punkt Punkt  noch {s}s."
    [completed]="Aktualisierung abgeschlossen."
    [about]="alert Über Halvex Firmware Updater."
    [about_text]="Version 1 .0 .3  Urheberrecht  Halvex Devices Ltd. Dieses Programm aktualisiert die Firmware von Halvex-Geräten im HID-IAP-Modus. Trennen Sie das Gerät während einer Aktualisierung nicht."
    [close]="Schließen push button."
  )
}

# ---- One pass ----------------------------------------------------------------------------------

pass() {   # CODE LOCALE
  code=$1
  failed=0
  speech_language=$code
  start_desktop "$1" "$2"
  head -c 5000 /dev/zero >"$dir/main.bin"
  head -c 3000 /dev/zero >"$dir/ui.bin"
  start_window
  hear_within "$START_WAIT" "${said[first_focus]}" "${said[first_description]}" ||
    problem "the window was not heard opening"
  ((failed)) || steps
  ((failed)) && echo "($code: all that was said is in $log; Orca's reasons in $dir/orca-debug.log)"
  ((failed)) || echo "$code: every row heard"
}

# choose_file BUTTON_LINE NAME HEARD_KEY: Return on a focused Select Firmware, the file's path typed
# into Qt's file dialog (in quotes, which its completion leaves alone: a completion list popping
# up can take the focus from the dialog under openbox), Return.
choose_file() {
  press Return
  hear "${said[file_name_field]}" || return
  type_text "\"$dir/$2\""
  press Return
  hear "$1" "${said[$3]}"
}

steps() {
  # The drop-down's value, then its label; in another language once it is chosen.
  press shift+Tab shift+Tab
  if [[ -n ${said[switch_through]:-} ]]; then
    hear "English combo box." "Language." || return
    # One key at a time, each heard before the next, as a user goes: Orca, flooded with the
    # renamed window of every key at once, can lose a label.
    local language
    for language in ${said[switch_through]}; do
      press Down
      hear "${language%/*} combo box." "${language#*/}." || return
    done
  else
    hear "${said[dropdown]}" "${said[dropdown_label]}" || return
  fi
  # Start Update with nothing chosen.
  press shift+Tab
  hear "${said[start]}" || return
  press Return
  hear "${said[please_select]}" || return
  # A chosen file, with its row's tick; the row's name said without punctuation.
  press Tab Tab Tab
  hear "${said[main_button]}" || return
  choose_file "${said[main_button]}" main.bin main_chosen || return
  press Tab Tab
  hear "${said[ui_button]}" || return
  choose_file "${said[ui_button]}" ui.bin ui_chosen || return
  # Start Update with no device: the failure and its reason, at once and on request (Orca's
  # status-bar command, Insert+KP_Enter twice).
  press Tab Tab Tab Tab
  hear "${said[start]}" || return
  press Return
  hear "${said[failed]}" "${said[reason]}" || return
  sleep 1.5  # else Orca takes KP_Enter for a second press of the Return before it
  press KP_Insert+KP_Enter KP_Insert+KP_Enter
  hear "${said[status_bar]}" "${said[failed]}" "${said[reason]}" || return
  # Qt 6.4 gives a screen reader 100 ms to take a key, hands the keys on when it is late, and then
  # takes its late answer for the next key: Orca, which took these two keys and answers once it
  # has read the status bar, would take the next key from the window too.
  sleep 1.5
  # A language chosen with the arrow keys.
  press Tab
  hear "${said[dropdown]}" || return
  press "${said[other_key]}"
  hear "${said[other_language]}" "${said[other_language_label]}" || return
  press "${said[back_key]}"
  hear "${said[dropdown]}" "${said[dropdown_label]}" || return
  # With a device: the wait for its reboot counts down every second, told once in ten of them;
  # the next device plugged ends the wait, and the run ends.
  echo plug >&7
  press shift+Tab
  hear "${said[start]}" || return
  press Return
  local first=${said[countdown]/"{s}"/180} second=${said[countdown]/"{s}"/170}
  hear "$first" "$second" || return
  echo plug >&7
  hear "$first" "$second" "${said[completed]}" || return
  local told=0 line before=${said[countdown]%%"{s}"*} after=${said[countdown]#*"{s}"}
  while IFS= read -r line; do
    line=${line#"$speech_language$tab"}
    [[ $line == "$before"* && $line == *"$after" ]] && ((told++))
  done < <(tail -n +$((mark + 1)) "$log")
  ((told == 2)) || { problem "the countdown was told $told times, not twice"; return; }
  # About, by F1: its texts as it opens; F1 and Ctrl+Q work inside it as in the main window.
  press F1
  hear "${said[about]}" "${said[about_text]}" "${said[close]}" || return
  press F1
  hear "${said[about]}" "${said[about_text]}" "${said[close]}" || return
  press ctrl+q
  local deadline=$((SECONDS + WAIT))
  while kill -0 "$window" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
  if kill -0 "$window" 2>/dev/null; then
    problem "Ctrl+Q in About did not quit"
    return
  fi
  local status=0
  wait "$window" || status=$?
  ((status == 0)) || problem "the window ended with status $status"
}

english
pass en en_US.UTF-8
stop_pass
german
pass de de_DE.UTF-8
stop_pass
exit "$any_failed"
