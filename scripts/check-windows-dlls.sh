#!/usr/bin/env bash
# Checks a Windows install folder: every DLL a program or library there imports is either shipped
# beside it or part of Windows, and every DLL shipped is imported by something (the Qt plugins in
# their folders are loaded by Qt itself).
#   check-windows-dlls.sh FOLDER
set -euo pipefail
dir=$1
objdump=x86_64-w64-mingw32-objdump
# Part of Windows (and of Wine): the system's own DLLs and its API sets.
system='^(kernel32|msvcrt|shell32|advapi32|authz|mpr|netapi32|ole32|oleaut32|user32|userenv|version|winmm|ws2_32|d3d9|d3d11|dwrite|dxgi|gdi32|dwmapi|uxtheme|comdlg32|imm32|shcore|shlwapi|wtsapi32|setupapi|cfgmgr32|hid|api-ms-win-.*)\.dll$'
status=0
declare -A imported
while IFS= read -r -d '' binary; do
  while read -r dll; do
    imported[${dll,,}]=1
    if [[ ! ${dll,,} =~ $system ]] && [[ ! -e $dir/$dll ]]; then
      echo "${binary#"$dir"/} needs $dll, which is not shipped"
      status=1
    fi
  done < <("$objdump" -p "$binary" | awk '/DLL Name:/ { print $3 }')
done < <(find "$dir" -name '*.exe' -print0 -o -name '*.dll' -print0)
for shipped in "$dir"/*.dll; do
  name=$(basename "$shipped")
  [[ -n ${imported[${name,,}]:-} ]] || { echo "$name is shipped but nothing loads it"; status=1; }
done
((status == 0)) && echo "DLLs: $(cd "$dir" && find . -name '*.dll' | sort | tr '\n' ' ')"
exit $status
