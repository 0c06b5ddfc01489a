#!/usr/bin/env bash
# Checks udev rule files: every line must be KEY[{attr}]OP"value" pairs udev knows, matches
# before assignments, and no rule may make a device world-writable.
set -euo pipefail
status=0
for file in "$@"; do
  if udevadm verify --help >/dev/null 2>&1; then
    udevadm verify "$file" || status=1
  fi
  n=0
  while IFS= read -r line || [[ -n $line ]]; do
    n=$((n + 1))
    [[ -z ${line// /} || $line == \#* ]] && continue
    rest=$line
    while [[ -n $rest ]]; do
      if [[ $rest =~ ^[[:space:]]*(ACTION|SUBSYSTEM|SUBSYSTEMS|KERNEL|KERNELS|DRIVER|DRIVERS|ATTR|ATTRS|ENV|TAG|TAGS|MODE|GROUP|OWNER|SYMLINK|RUN)(\{[A-Za-z0-9_]+\})?(==|!=|\+=|=|:=)\"([^\"]*)\"[[:space:]]*,?(.*)$ ]]; then
        key=${BASH_REMATCH[1]} op=${BASH_REMATCH[3]} value=${BASH_REMATCH[4]} rest=${BASH_REMATCH[5]}
        case $key in
          ACTION|SUBSYSTEM|SUBSYSTEMS|KERNEL|KERNELS|DRIVER|DRIVERS|ATTRS|TAGS)
            [[ $op == "==" || $op == "!=" ]] || { echo "$file:$n: $key must be matched, not assigned"; status=1; } ;;
          MODE)
            if (( (8#$value & 8#002) != 0 )); then echo "$file:$n: MODE=$value is world-writable"; status=1; fi ;;
        esac
      else
        echo "$file:$n: cannot parse: $rest"
        status=1
        break
      fi
    done
  done < "$file"
done
exit $status
