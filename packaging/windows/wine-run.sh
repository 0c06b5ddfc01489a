#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly and without prompts: the emulator of the Windows
# build's tests. WINEPREFIX comes from the caller (scripts/test-windows.sh makes a fresh one).
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec wine "$@"
